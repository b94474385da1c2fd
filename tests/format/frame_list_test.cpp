#include "format/frame_list.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "format/frame_store.h"
#include "tests/support/test_data.h"

namespace zaq {
namespace {

namespace fs = std::filesystem;
using test::bytesOf;
using test::randomBytes;
using test::TemporaryFolder;

// Points the stores at a folder of the test's own.
class FrameStoreTest : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_CACHE_HOME", cache_.path().c_str(), 1); }
    std::string storeFolder() const { return cache_.file("zaq"); }
    std::vector<std::string> filesInStoreFolder() const
    {
        std::vector<std::string> names;
        std::error_code missing;
        for (const auto& entry : fs::directory_iterator(storeFolder(), missing)) {
            names.push_back(entry.path().filename().string());
        }
        return names;
    }

    TemporaryFolder cache_;
};

struct ListKind {
    const char* name;
    FrameStoreMaker (*maker)();
};
const ListKind kinds[] = {
    {"in memory", [] { return FrameStoreMaker(); }},
    {"journal", journalStores},
    {"unlinked store", unlinkedStores},
};

TEST_F(FrameStoreTest, EveryKindOfListKeepsPositionsCopiesAndSnapshots)
{
    for (const ListKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        FrameList list(kind.maker());
        EXPECT_EQ(list.count(), 0u);
        Bytes first = bytesOf("one");
        list.append(ByteView(first));
        first[0] = 'X';  // append copied it
        list.append(Bytes());
        list.append(randomBytes(100000, 3));
        ASSERT_EQ(list.count(), 3u);
        EXPECT_EQ(list.item(1), bytesOf("one"));
        EXPECT_TRUE(list.item(2).empty());
        EXPECT_EQ(list.item(3), randomBytes(100000, 3));
        EXPECT_EQ(list.itemLength(3), 100000u);
        for (const std::size_t outside : {std::size_t(0), std::size_t(4), std::size_t(-1)}) {
            EXPECT_TRUE(list.item(outside).empty()) << outside;
            EXPECT_EQ(list.itemLength(outside), 0u) << outside;
        }

        // A snapshot keeps its frames across appends and a clear of the original, and the
        // original goes on after the clear.
        const FrameList snapshot = list;
        list.append(bytesOf("four"));
        list.clear();
        EXPECT_EQ(list.count(), 0u);
        list.append(bytesOf("new"));
        ASSERT_EQ(snapshot.count(), 3u);
        EXPECT_EQ(snapshot.item(1), bytesOf("one"));
        EXPECT_EQ(snapshot.item(3), randomBytes(100000, 3));
        EXPECT_EQ(list.item(1), bytesOf("new"));

        // Frames handed over from another list (as a reader hands out its batches) stay when that
        // list is cleared.
        FrameList batch(kind.maker());
        batch.append(bytesOf("handed"));
        list.appendList(batch);
        batch.clear();
        ASSERT_EQ(list.count(), 2u);
        EXPECT_EQ(list.item(2), bytesOf("handed"));
    }
}

TEST_F(FrameStoreTest, AJournalIsPrivateInTheCacheFolderAndGoesWithItsLastHolder)
{
    FrameList list(journalStores());
    EXPECT_TRUE(filesInStoreFolder().empty());  // made at the first frame, not before
    list.append(bytesOf("frame"));
    const std::vector<std::string> names = filesInStoreFolder();
    ASSERT_EQ(names.size(), 1u);
    EXPECT_TRUE(names[0].ends_with(".journal")) << names[0];
    struct stat status {};
    ASSERT_EQ(::stat((storeFolder() + "/" + names[0]).c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    {
        const FrameList snapshot = list;
        list.clear();
        list.append(bytesOf("second recording"));
        EXPECT_EQ(filesInStoreFolder().size(), 2u);  // the snapshot keeps the first journal
    }
    EXPECT_EQ(filesInStoreFolder().size(), 1u);
    list.clear();
    EXPECT_TRUE(filesInStoreFolder().empty());
}

TEST_F(FrameStoreTest, AnUnlinkedStoreLeavesNothingInTheFolder)
{
    FrameList list(unlinkedStores());
    list.append(randomBytes(5000, 1));
    EXPECT_TRUE(filesInStoreFolder().empty());
    EXPECT_EQ(list.item(1), randomBytes(5000, 1));
}

TEST_F(FrameStoreTest, WithoutAStoreTheFramesStayInMemory)
{
    // The cache folder's place is taken by a file: no store can be made.
    std::ofstream(cache_.file("zaq")) << "not a folder";
    FrameList list(journalStores());
    list.append(bytesOf("a"));
    list.append(bytesOf("b"));
    ASSERT_EQ(list.count(), 2u);
    EXPECT_EQ(list.item(2), bytesOf("b"));
}

TEST_F(FrameStoreTest, AFullDiskCostsNoFrame)
{
    // In a child whose file size limit stops the journal after a few frames (EFBIG, as ENOSPC).
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);
        const rlimit fileSize{50000, 50000};
        if (::setrlimit(RLIMIT_FSIZE, &fileSize) != 0) ::_exit(2);
        FrameList list(journalStores());
        for (std::uint32_t i = 0; i < 10; ++i) list.append(randomBytes(20000, i));
        bool all = list.count() == 10;
        for (std::uint32_t i = 0; i < 10; ++i) all = all && list.item(i + 1) == randomBytes(20000, i);
        // The journal ends with its last whole frame.
        std::string problem;
        const std::optional<OpenedJournal> journal = [&]() -> std::optional<OpenedJournal> {
            const std::vector<std::string> journals = journalsIn(storeFolder());
            if (journals.size() != 1) return std::nullopt;
            // Read from another process's point of view: the lock is ours, so copy the file.
            fs::copy_file(journals[0], cache_.file("copy.journal"));
            return openJournal(cache_.file("copy.journal"), problem);
        }();
        all = all && journal && journal->frames.count() == 2 && journal->droppedBytes == 0;
        ::_exit(all ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

TEST(FrameList, SlicesKeepTheirBufferAlive)
{
    auto buffer = std::make_shared<const Bytes>(bytesOf("0123456789"));
    std::weak_ptr<const Bytes> watch = buffer;
    FrameList list;
    list.appendSlice(buffer, 2, 3);
    list.appendSlice(buffer, 10, 0);
    EXPECT_THROW(list.appendSlice(buffer, 8, 3), std::out_of_range);
    EXPECT_THROW(list.appendSlice(buffer, 11, 0), std::out_of_range);
    EXPECT_THROW(list.appendSlice(nullptr, 0, 1), std::out_of_range);
    buffer.reset();
    ASSERT_EQ(list.count(), 2u);
    EXPECT_EQ(list.item(1), bytesOf("234"));
    EXPECT_TRUE(list.item(2).empty());
    list.clear();
    EXPECT_TRUE(watch.expired());
}

// The journal read back, as a table: cut at every byte, it gives exactly the whole frames before
// the cut.
TEST_F(FrameStoreTest, AJournalCutAnywhereGivesItsWholeFramesBeforeTheCut)
{
    const std::vector<Bytes> frames = {bytesOf("first"), Bytes(), randomBytes(300, 7), bytesOf("z")};
    std::string path;
    Bytes content;
    {
        FrameList list(journalStores());
        for (const Bytes& f : frames) list.append(ByteView(f));
        path = journalsIn(storeFolder()).at(0);
        std::ifstream in(path, std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Where each frame's record ends: a 16-byte header, then 8 bytes before each frame.
    std::vector<std::size_t> ends;
    std::size_t end = 16;
    for (const Bytes& f : frames) ends.push_back(end += 8 + f.size());
    ASSERT_EQ(content.size(), ends.back());

    const std::string copy = cache_.file("cut.journal");
    for (std::size_t cut = 0; cut <= content.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        {
            std::ofstream out(copy, std::ios::binary | std::ios::trunc);
            out.write(reinterpret_cast<const char*>(content.data()), std::streamsize(cut));
        }
        std::string problem;
        const std::optional<OpenedJournal> journal = openJournal(copy, problem);
        if (cut < 16) {
            EXPECT_FALSE(journal);
            EXPECT_EQ(problem, "not a zaq journal");
            continue;
        }
        ASSERT_TRUE(journal) << problem;
        const std::size_t whole = std::size_t(std::upper_bound(ends.begin(), ends.end(), cut) - ends.begin());
        ASSERT_EQ(journal->frames.count(), whole);
        for (std::size_t i = 0; i < whole; ++i) EXPECT_EQ(journal->frames.item(i + 1), frames[i]);
        EXPECT_EQ(journal->droppedBytes, cut - (whole ? ends[whole - 1] : 16));
        EXPECT_LE(std::abs(journal->started - std::time(nullptr)), 60);
    }
}

TEST_F(FrameStoreTest, DamageOrZerosAfterTheLastWholeFrameAreDropped)
{
    std::string path;
    Bytes content;
    {
        FrameList list(journalStores());
        list.append(bytesOf("kept"));
        list.append(bytesOf("flipped"));
        path = journalsIn(storeFolder()).at(0);
        std::ifstream in(path, std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), {});
    }
    const std::size_t firstEnd = 16 + 8 + 4;
    struct Case {
        const char* name;
        Bytes bytes;
    };
    Bytes flipped = content;
    flipped.back() ^= 1;
    Bytes zeros(content.begin(), content.begin() + firstEnd);
    zeros.resize(zeros.size() + 4096);  // a power loss can leave zeroed blocks at the end
    for (const Case& c : {Case{"a flipped byte in the last frame", flipped}, Case{"zeros", zeros}}) {
        SCOPED_TRACE(c.name);
        std::ofstream(cache_.file("x.journal"), std::ios::binary)
            .write(reinterpret_cast<const char*>(c.bytes.data()), std::streamsize(c.bytes.size()));
        std::string problem;
        const std::optional<OpenedJournal> journal = openJournal(cache_.file("x.journal"), problem);
        ASSERT_TRUE(journal) << problem;
        ASSERT_EQ(journal->frames.count(), 1u);
        EXPECT_EQ(journal->frames.item(1), bytesOf("kept"));
        EXPECT_EQ(journal->droppedBytes, c.bytes.size() - firstEnd);
    }
}

TEST_F(FrameStoreTest, OnlyJournalsOfRecordersThatNoLongerRunAreOpened)
{
    FrameList list(journalStores());
    list.append(bytesOf("live"));
    const std::vector<std::string> journals = journalsIn(storeFolder());
    ASSERT_EQ(journals.size(), 1u);
    std::string problem;
    EXPECT_FALSE(openJournal(journals[0], problem));
    EXPECT_EQ(problem, "in use by a running recorder");

    const std::string foreign = cache_.file("foreign.journal");
    std::ofstream(foreign) << "some text that is long enough to hold a header";
    EXPECT_FALSE(openJournal(foreign, problem));
    EXPECT_EQ(problem, "not a zaq journal");
    EXPECT_FALSE(openJournal(cache_.file("missing.journal"), problem));
    EXPECT_FALSE(problem.empty());
}

}  // namespace
}  // namespace zaq

#include "format/frame_list.h"

#include <gtest/gtest.h>
#include <zlib.h>
#ifndef _WIN32
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "allocation_probe.h"
#include "format/file_bytes.h"
#include "format/frame_store.h"
#include "format/platform_files.h"
#include "tests/support/test_data.h"

namespace zaq {
namespace {

namespace fs = std::filesystem;
using test::bytesOf;
using test::randomBytes;
using test::TemporaryFolder;

// Points the stores at a folder of the test's own, in a folder named as a Chinese user's might be.
class FrameStoreTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        fs::create_directory(cachePath());
#ifdef _WIN32
        ::_wputenv_s(L"LOCALAPPDATA", cachePath().c_str());
#else
        ::setenv("XDG_CACHE_HOME", cachePath().c_str(), 1);
#endif
    }
    fs::path cachePath() const { return cache_.path() / u8"用户 缓存"; }
    std::string storeFolder() const { return platform::textOf(cachePath() / "zaq"); }
    std::vector<std::string> filesInStoreFolder() const
    {
        std::vector<std::string> names;
        std::error_code missing;
        for (const auto& entry : fs::directory_iterator(cachePath() / "zaq", missing)) {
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

// Runs of empty frames cost one element however long, in every kind of list and when handed
// over from another list; frames with bytes cost 32 bytes each, and keep their positions.
TEST_F(FrameStoreTest, RunsOfEmptyFramesCostNothingAndFramesLittle)
{
    for (const ListKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        std::size_t largest = 0;
        FrameList list(kind.maker());
        FrameList batch(kind.maker());
        {
            test::AllocationProbe probe;
            for (int i = 0; i < 200'000; ++i) {
                list.append(Bytes());
            }
            list.append(bytesOf("a"));
            for (int i = 0; i < 3; ++i) {
                batch.append(Bytes());
            }
            batch.append(bytesOf("b"));
            batch.append(Bytes());
            list.appendList(batch);
            list.appendList(batch);
            largest = probe.largest();
        }
        EXPECT_LT(largest, std::size_t(1) << 10);
        ASSERT_EQ(list.count(), 200'011u);
        for (const std::size_t empty : {1ul, 100'000ul, 200'000ul, 200'002ul, 200'006ul, 200'007ul, 200'011ul}) {
            EXPECT_TRUE(list.item(empty).empty()) << empty;
            EXPECT_EQ(list.itemLength(empty), 0u) << empty;
        }
        EXPECT_EQ(list.item(200'001), bytesOf("a"));
        EXPECT_EQ(list.item(200'005), bytesOf("b"));
        EXPECT_EQ(list.item(200'010), bytesOf("b"));
        EXPECT_TRUE(list.item(200'012).empty());

        FrameList frames(kind.maker());
        {
            test::AllocationProbe probe;
            for (int i = 0; i < 100'000; ++i) {
                frames.append(Bytes{std::uint8_t(i), std::uint8_t(i >> 8)});
            }
            largest = probe.largest();
        }
        // The element array, which grows by doubling; in memory each frame has its own buffer.
        EXPECT_LE(largest, 2 * 32 * std::size_t(100'000));
        EXPECT_EQ(frames.item(54321), (Bytes{std::uint8_t(54320), std::uint8_t(54320 >> 8)}));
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
    platform::FileInfo status;
    ASSERT_TRUE(platform::pathInfo(storeFolder() + "/" + names[0], true, status));
    EXPECT_EQ(status.permissions, 0600u);
    ASSERT_TRUE(platform::pathInfo(storeFolder(), true, status));
    EXPECT_EQ(status.permissions, 0700u);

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
    {
        FrameList list(unlinkedStores());
        list.append(randomBytes(5000, 1));
#ifndef _WIN32
        // Gone from the folder at once (on Windows, at its close).
        EXPECT_TRUE(filesInStoreFolder().empty());
#endif
        EXPECT_EQ(list.item(1), randomBytes(5000, 1));
    }
    EXPECT_TRUE(filesInStoreFolder().empty());
}

// The store folder's place taken by anything but the user's own folder: no store is made there,
// nothing is written where it leads, and the frames stay in memory.
TEST_F(FrameStoreTest, WithoutAStoreTheFramesStayInMemory)
{
    const TemporaryFolder elsewhere;
    struct Case {
        const char* name;
        std::function<bool()> plant;
        std::errc problem;
    };
    const Case cases[] = {
        {"a file", [&] { return writeFileBytes(storeFolder(), bytesOf("not a folder")); }, std::errc::not_a_directory},
#ifndef _WIN32  // links and owners
        {"a link to a folder",
         [&] {
             fs::create_directory_symlink(elsewhere.path(), storeFolder());
             return true;
         },
         std::errc::too_many_symbolic_link_levels},
        {"a link to nowhere",
         [&] {
             fs::create_directory_symlink(elsewhere.file("gone"), storeFolder());
             return true;
         },
         std::errc::too_many_symbolic_link_levels},
        // Only a privileged user can give a folder to another.
        {"another user's folder",
         [&] { return fs::create_directory(storeFolder()) && ::chown(storeFolder().c_str(), 65534, 65534) == 0; },
         std::errc::operation_not_permitted},
#endif
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cachePath() / "zaq");
        if (!c.plant()) {
            std::cerr << c.name << ": not made (an unprivileged user)\n";
            continue;
        }
        std::error_code error;
        EXPECT_EQ(frameStoreFolder(error), "");
        EXPECT_EQ(error, c.problem);
        for (const ListKind& kind : kinds) {
            SCOPED_TRACE(kind.name);
            FrameList list(kind.maker());
            list.append(bytesOf("a"));
            list.append(bytesOf("b"));
            ASSERT_EQ(list.count(), 2u);
            EXPECT_EQ(list.item(2), bytesOf("b"));
        }
        EXPECT_TRUE(fs::is_empty(elsewhere.path()));
    }
}

#ifndef _WIN32  // child processes: a resource limit, another user, a mount namespace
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
        all = all && journal && journal->frames.count() == 2 && journal->dropped.empty();
        ::_exit(all ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// Frames that cannot go to the journal (a cache folder the user may not write, a disk that fills)
// stay in memory, and the list says where and why until the journal takes frames again; then the
// journal goes on, and holds every frame appended while it could. Each part in a child process:
// one as an ordinary user (root may write anywhere), one with a small disk of its own (a tmpfs in a
// mount namespace, which only root can make; skipped otherwise).
TEST_F(FrameStoreTest, FramesNotSafeOnDiskAreSaidAndTheJournalGoesOnOnceItCan)
{
    // In a child: 0 when every check held, 77 when the part cannot be made here.
    const auto inChild = [](const std::function<void()>& part) {
        const pid_t child = ::fork();
        if (child == 0) {
            part();
            ::_exit(0);
        }
        int status = 0;
        return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    };
#define CHILD_CHECK(condition)                                                        \
    if (!(condition)) {                                                               \
        std::fprintf(stderr, "%s:%d: %s does not hold\n", __FILE__, __LINE__, #condition); \
        ::_exit(1);                                                                   \
    }
    // Appends frames (every third a repeat of the frame before) until the list says `untilProblem`,
    // giving up after a long while; the frames the journal should hold are added to `inJournal`.
    const auto appendUntil = [](FrameList& list, bool untilProblem, std::vector<Bytes>& all, std::vector<Bytes>& inJournal) {
        for (int i = 0; i < 2400 && list.storeProblem().has_value() != untilProblem; ++i) {
            if (all.size() % 3 == 2) {
                list.appendRepeat(all.size());
                all.push_back(all.back());
            } else {
                all.push_back(randomBytes(150000, std::uint32_t(all.size())));
                list.append(ByteView(all.back()));
            }
            if (!list.storeProblem()) inJournal.push_back(all.back());
            if (list.storeProblem()) std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        CHILD_CHECK(list.storeProblem().has_value() == untilProblem);
    };
    // The list keeps every frame; a copy of its journal read back holds those the journal took.
    const auto check = [&](FrameList& list, const std::vector<Bytes>& all, const std::vector<Bytes>& inJournal) {
        CHILD_CHECK(list.count() == all.size());
        for (std::size_t i = 0; i < all.size(); ++i) CHILD_CHECK(list.item(i + 1) == all[i]);
        const std::vector<std::string> journals = journalsIn(storeFolder());
        CHILD_CHECK(journals.size() == 1);
        const std::string copy = cache_.file("copy.journal");
        CHILD_CHECK(writeFileBytes(copy, readFileBytes(journals[0])));
        std::string problem;
        const std::optional<OpenedJournal> journal = openJournal(copy, problem);
        CHILD_CHECK(journal && journal->dropped.empty() && journal->frames.count() == inJournal.size());
        for (std::size_t i = 0; i < inJournal.size(); ++i) CHILD_CHECK(journal->frames.item(i + 1) == inJournal[i]);
    };

    const int readOnly = inChild([&] {
        if (::getuid() == 0) {
            for (const fs::path& p : {cache_.path(), cachePath()}) CHILD_CHECK(::chown(p.c_str(), 65534, 65534) == 0);
            CHILD_CHECK(::setgid(65534) == 0 && ::setuid(65534) == 0);
        }
        std::error_code error;
        CHILD_CHECK(frameStoreFolder(error) == storeFolder());
        CHILD_CHECK(::chmod(storeFolder().c_str(), 0500) == 0);
        FrameList list(journalStores());
        std::vector<Bytes> all, inJournal;
        appendUntil(list, true, all, inJournal);
        CHILD_CHECK(all.size() == 1 && list.storeProblem()->folder == storeFolder());
        CHILD_CHECK(list.storeProblem()->error == std::errc::permission_denied);
        // More frames, all in memory, a repeat sharing the first's bytes among them.
        all.push_back(bytesOf("second"));
        list.append(ByteView(all.back()));
        list.appendRepeat(1);
        all.push_back(all[0]);
        CHILD_CHECK(list.storeProblem().has_value());
        CHILD_CHECK(::chmod(storeFolder().c_str(), 0700) == 0);
        appendUntil(list, false, all, inJournal);
        // A repeat of a frame kept in memory is written whole: the journal has no picture to name.
        list.appendRepeat(1);
        all.push_back(all[0]);
        inJournal.push_back(all[0]);
        check(list, all, inJournal);
    });
    EXPECT_EQ(readOnly, 0) << "read-only cache folder";

    const int full = inChild([&] {
        fs::remove_all(cachePath() / "zaq");  // the ordinary user's
        std::error_code error;
        CHILD_CHECK(frameStoreFolder(error) == storeFolder());
        if (::unshare(CLONE_NEWNS) != 0 || ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", storeFolder().c_str(), "tmpfs", 0, "size=1m,mode=0700") != 0) {
            ::_exit(77);
        }
        // Room taken by another file, given back later.
        const std::string other = storeFolder() + "/other";
        CHILD_CHECK(writeFileBytes(other, Bytes(400000, 1)));
        FrameList list(journalStores());
        std::vector<Bytes> all, inJournal;
        appendUntil(list, true, all, inJournal);
        CHILD_CHECK(all.size() > 1 && list.storeProblem()->folder == storeFolder());
        CHILD_CHECK(list.storeProblem()->error == std::errc::no_space_on_device);
        fs::remove(other);
        appendUntil(list, false, all, inJournal);
        check(list, all, inJournal);
    });
    if (full == 77) {
        std::cerr << "a small disk of its own cannot be made here (not root): full disk not tried\n";
    } else {
        EXPECT_EQ(full, 0) << "full disk";
    }
#undef CHILD_CHECK
}
#endif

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
// A journal's header, and before each frame in it: its record's length and check, the journal's
// identity, the record's number, its kind and the frame's time.
constexpr std::size_t kHeaderSize = 24;
constexpr std::size_t kRecordOverhead = 25;

TEST_F(FrameStoreTest, AJournalCutAnywhereGivesItsWholeFramesBeforeTheCut)
{
    const std::vector<Bytes> frames = {bytesOf("first"), Bytes(), randomBytes(300, 7), bytesOf("z")};
    const std::vector<std::uint32_t> times = {0, 52, 4000000000u, 4000000051u};
    std::string path;
    Bytes content;
    {
        FrameList list(journalStores());
        for (std::size_t i = 0; i < frames.size(); ++i) list.append(ByteView(frames[i]), times[i]);
        path = journalsIn(storeFolder()).at(0);
        std::ifstream in(platform::pathOf(path), std::ios::binary);
        content.assign(std::istreambuf_iterator<char>(in), {});
    }
    // Where each frame's record ends: the header, then the record's overhead before each frame.
    std::vector<std::size_t> ends;
    std::size_t end = kHeaderSize;
    for (const Bytes& f : frames) ends.push_back(end += kRecordOverhead + f.size());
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
        if (cut == 0) {
            // Emptied by a power loss before its header reached the disk: no frame, and it goes.
            ASSERT_TRUE(journal) << problem;
            EXPECT_EQ(journal->frames.count(), 0u);
            EXPECT_TRUE(journal->dropped.empty());
            EXPECT_TRUE(journal->onlyCutOffEnd);
            continue;
        }
        if (cut < kHeaderSize) {
            EXPECT_FALSE(journal);
            EXPECT_EQ(problem, "not a zaq journal");
            continue;
        }
        ASSERT_TRUE(journal) << problem;
        const std::size_t whole = std::size_t(std::upper_bound(ends.begin(), ends.end(), cut) - ends.begin());
        ASSERT_EQ(journal->frames.count(), whole);
        for (std::size_t i = 0; i < whole; ++i) EXPECT_EQ(journal->frames.item(i + 1), frames[i]);
        EXPECT_EQ(journal->times, std::vector<std::uint32_t>(times.begin(), times.begin() + std::ptrdiff_t(whole)));
        const std::size_t kept = whole ? ends[whole - 1] : kHeaderSize;
        if (cut == kept) {
            EXPECT_TRUE(journal->dropped.empty());
        } else {
            ASSERT_EQ(journal->dropped.size(), 1u);
            EXPECT_EQ(journal->dropped[0].offset, kept);
            EXPECT_EQ(journal->dropped[0].length, cut - kept);
        }
        EXPECT_TRUE(journal->onlyCutOffEnd);
        EXPECT_LE(std::abs(journal->started - std::time(nullptr)), 60);
    }
}

// The records of a journal's file: where each starts (the last entry is the end of the file).
std::vector<std::size_t> recordStarts(const Bytes& content)
{
    std::vector<std::size_t> starts;
    for (std::size_t at = kHeaderSize; at + 8 <= content.size(); at += 8 + littleEndian32(&content[at])) {
        starts.push_back(at);
    }
    starts.push_back(content.size());
    return starts;
}

// A record as a recorder writes it: its length and check, then `body` (what the record holds in
// the journal's layout).
Bytes recordOf(const Bytes& body)
{
    Bytes record(8);
    for (int i = 0; i < 4; ++i) record[std::size_t(i)] = std::uint8_t(body.size() >> (8 * i));
    uLong check = crc32(crc32(0, nullptr, 0), record.data(), 4);
    if (!body.empty()) check = crc32(check, body.data(), uInt(body.size()));  // a null buffer restarts it
    for (int i = 0; i < 4; ++i) record[std::size_t(4 + i)] = std::uint8_t(check >> (8 * i));
    record.insert(record.end(), body.begin(), body.end());
    return record;
}

void putNumber(Bytes& to, std::uint64_t value, int bytes)
{
    for (int i = 0; i < bytes; ++i) to.push_back(std::uint8_t(value >> (8 * i)));
}

// A journal left by a recorder that kept no times (records of a frame alone) is read back whole,
// its frames without times.
TEST_F(FrameStoreTest, AJournalWithoutTimesIsReadBackWhole)
{
    const std::vector<Bytes> frames = {bytesOf("first"), Bytes(), randomBytes(300, 7)};
    Bytes content = {'Z', 'A', 'Q', 'J', 'R', 'N', 'L', 0x01, 0x00, 0xE1, 0xF5, 0x05, 0, 0, 0, 0};
    for (const Bytes& f : frames) {
        const Bytes record = recordOf(f);
        content.insert(content.end(), record.begin(), record.end());
    }
    const std::string path = cache_.file("old.journal");
    ASSERT_TRUE(writeFileBytes(path, content));
    std::string problem;
    const std::optional<OpenedJournal> journal = openJournal(path, problem);
    ASSERT_TRUE(journal) << problem;
    ASSERT_EQ(journal->frames.count(), frames.size());
    for (std::size_t i = 0; i < frames.size(); ++i) EXPECT_EQ(journal->frames.item(i + 1), frames[i]);
    EXPECT_TRUE(journal->times.empty());
    EXPECT_TRUE(journal->dropped.empty());
    EXPECT_EQ(journal->started, std::time_t(100000000));
}

// Damage anywhere costs only the records it touches: every whole frame after it is read back, in
// order, each stretch passed over is named, and the journal goes only when nothing but a cut-off
// end or zeros there was dropped (else it is kept beside, private, where start-up no longer looks).
TEST_F(FrameStoreTest, DamageCostsOnlyTheRecordsItTouches)
{
    // Small frames, an empty one, and frames longer than the search's window and steps, so that
    // every way of checking a record is taken.
    const std::vector<Bytes> frames = {randomBytes(40, 1),    Bytes(),           randomBytes(5000, 3),
                                       randomBytes(4500000, 4), randomBytes(9, 5), randomBytes(70000, 6),
                                       randomBytes(300, 7)};
    Bytes content;
    {
        FrameList list(journalStores());
        for (const Bytes& f : frames) list.append(ByteView(f));
        content = readFileBytes(journalsIn(storeFolder()).at(0));
    }
    std::vector<std::size_t> starts;  // of each record; the last entry is the end of the file
    for (std::size_t at = kHeaderSize; const Bytes& f : frames) {
        starts.push_back(at);
        at += kRecordOverhead + f.size();
    }
    starts.push_back(content.size());
    ASSERT_EQ(starts.back(), content.size());
    const auto flip = [](Bytes& b, std::size_t at) { b.at(at) ^= 0x40; };
    const auto fill = [](Bytes& b, std::size_t from, std::size_t to, const Bytes& with) {
        std::copy(with.begin(), with.begin() + std::ptrdiff_t(to - from), b.begin() + std::ptrdiff_t(from));
    };
    const auto record = [&](std::size_t i) { return DroppedRange{starts[i], starts[i + 1] - starts[i]}; };

    struct Case {
        const char* name;
        std::function<void(Bytes&)> damage;
        std::vector<std::size_t> kept;  // the frames read back, from 0
        std::vector<DroppedRange> dropped;
        bool journalStays;
    };
    const Case cases[] = {
        {"nothing", [](Bytes&) {}, {0, 1, 2, 3, 4, 5, 6}, {}, false},
        {"a byte of the first frame", [&](Bytes& b) { flip(b, starts[0] + 20); },
         {1, 2, 3, 4, 5, 6}, {record(0)}, true},
        {"the check of the second frame", [&](Bytes& b) { flip(b, starts[1] + 5); },
         {0, 2, 3, 4, 5, 6}, {record(1)}, true},
        {"the check of the third frame", [&](Bytes& b) { flip(b, starts[2] + 7); },
         {0, 1, 3, 4, 5, 6}, {record(2)}, true},
        {"the length of the fourth frame", [&](Bytes& b) { flip(b, starts[3] + 2); },
         {0, 1, 2, 4, 5, 6}, {record(3)}, true},
        {"a byte of the last frame", [&](Bytes& b) { flip(b, starts[7] - 1); },
         {0, 1, 2, 3, 4, 5}, {record(6)}, true},
        {"the last frame cut off", [&](Bytes& b) { b.resize(starts[6] + 100); },
         {0, 1, 2, 3, 4, 5}, {{starts[6], 100}}, false},
        {"zeros after the last frame", [&](Bytes& b) { b.resize(b.size() + 8192); },
         {0, 1, 2, 3, 4, 5, 6}, {{starts[7], 8192}}, false},
        // A power loss leaves a zeroed page across the end of one record and the start of the next.
        {"zeros in the middle", [&](Bytes& b) { fill(b, starts[2] + 4000, starts[2] + 8096, Bytes(4096)); },
         {0, 1, 4, 5, 6}, {{starts[2], starts[4] - starts[2]}}, true},
        // Stale bytes: lengths that fit the file are everywhere in them.
        {"stale bytes in the middle",
         [&](Bytes& b) { fill(b, starts[4], starts[5] + 30000, randomBytes(starts[5] + 30000 - starts[4], 8)); },
         {0, 1, 2, 3, 6}, {{starts[4], starts[6] - starts[4]}}, true},
        {"several damaged runs",
         [&](Bytes& b) {
             flip(b, starts[0] + 9);
             flip(b, starts[3] + 1000000);
             flip(b, starts[4] + 10);
             b.resize(starts[6] + 7);
         },
         {1, 2, 5}, {record(0), {starts[3], starts[5] - starts[3]}, {starts[6], 7}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes damaged = content;
        c.damage(damaged);
        const std::string path = cache_.file("left.journal");
        ASSERT_TRUE(writeFileBytes(path, damaged));
        std::optional<OpenedJournal> journal;
        {
            std::string problem;
            journal = openJournal(path, problem);
            ASSERT_TRUE(journal) << problem;
        }
        ASSERT_EQ(journal->frames.count(), c.kept.size());
        for (std::size_t i = 0; i < c.kept.size(); ++i) {
            EXPECT_EQ(journal->frames.item(i + 1), frames[c.kept[i]]) << "frame " << i + 1;
        }
        ASSERT_EQ(journal->dropped.size(), c.dropped.size());
        for (std::size_t i = 0; i < c.dropped.size(); ++i) {
            EXPECT_EQ(journal->dropped[i].offset, c.dropped[i].offset) << "range " << i;
            EXPECT_EQ(journal->dropped[i].length, c.dropped[i].length) << "range " << i;
        }
        EXPECT_EQ(journal->onlyCutOffEnd, !c.journalStays);

        std::error_code error;
        const std::string kept = retireJournal(*journal, error);
        EXPECT_FALSE(error) << error.message();
        journal.reset();  // (Windows takes a removed file from its folder when it is closed)
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(kept.empty(), !c.journalStays);
        if (c.journalStays) {
            EXPECT_EQ(kept, path + ".damaged");
            EXPECT_EQ(readFileBytes(kept), damaged);
            platform::FileInfo info;
            ASSERT_TRUE(platform::pathInfo(kept, true, info));
            EXPECT_EQ(info.permissions, 0600u);
            EXPECT_TRUE(journalsIn(cache_.path().string()).empty());
            fs::remove(kept);
        }
    }
}

// A journal of today's layout, as read back: which frames come out (by content, with their times),
// what is dropped, and whether the journal stays.
struct Dropped {
    std::size_t offset;
    std::size_t length;
    DropReason reason;
    bool operator==(const Dropped&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Dropped& d)
{
    return out << '{' << d.offset << ", " << d.length << ", " << int(d.reason) << '}';
}

// Every shape a journal is left in: its frames come out in the order they were recorded, each
// picture whole, and whatever is left out is named; the journal goes only when nothing was.
TEST_F(FrameStoreTest, AJournalGivesThisRecordingsFramesInSequence)
{
    const Bytes a = randomBytes(3000, 1), b = randomBytes(70000, 2), c = bytesOf("c");
    // Records 1: a, 2: b, 3 and 4: repeats of b (the second named from the first repeat's place),
    // 5: an empty frame, 6: c.
    Bytes content, other;
    {
        FrameList list(journalStores());
        list.append(ByteView(a), 0);
        list.append(ByteView(b), 40);
        list.appendRepeat(2, 80);
        list.appendRepeat(3, 120);
        list.append(Bytes(), 160);
        list.append(ByteView(c), 200);
        content = readFileBytes(journalsIn(storeFolder()).at(0));
        FrameList another(journalStores());
        another.append(ByteView(c), 0);
        for (const std::string& path : journalsIn(storeFolder())) {
            if (readFileBytes(path) != content) other = readFileBytes(path);
        }
    }
    const std::vector<std::size_t> at = recordStarts(content);
    ASSERT_EQ(at.size(), 7u);
    const auto span = [&](std::size_t i) { return Bytes(content.begin() + long(at[i]), content.begin() + long(at[i + 1])); };
    const auto record = [&](std::size_t i, DropReason why) { return Dropped{at[i], at[i + 1] - at[i], why}; };
    const Bytes identity(content.begin() + 16, content.begin() + 24);
    // A record of this journal made by hand: its number, kind and time, then what it holds.
    const auto made = [&](std::uint32_t number, std::uint8_t kind, std::uint32_t time, std::optional<std::uint32_t> named) {
        Bytes body = identity;
        putNumber(body, number, 4);
        body.push_back(kind);
        putNumber(body, time, 4);
        if (named) putNumber(body, *named, 4);
        return recordOf(body);
    };
    const std::vector<Bytes> all = {a, b, b, b, Bytes(), c};
    const std::vector<std::uint32_t> allTimes = {0, 40, 80, 120, 160, 200};
    const auto append = [](Bytes& to, const Bytes& more) { to.insert(to.end(), more.begin(), more.end()); };

    struct Case {
        const char* name;
        std::function<Bytes()> shape;
        std::vector<Bytes> frames;
        std::vector<std::uint32_t> times;
        std::vector<Dropped> dropped;
        bool journalStays;
    };
    const Case cases[] = {
        {"whole", [&] { return content; }, all, allTimes, {}, false},
        {"stale records appended", [&] {
             Bytes f = content;
             for (std::size_t i = 0; i < 3; ++i) append(f, span(i));
             return f;
         },
         all, allTimes,
         {{at[6], at[3] - at[0], DropReason::repeated}},  // one range for the records in a row
         true},
        {"a record twice", [&] {
             Bytes f(content.begin(), content.begin() + long(at[2]));
             append(f, span(1));
             f.insert(f.end(), content.begin() + long(at[2]), content.end());
             return f;
         },
         all, allTimes, {{at[2], at[2] - at[1], DropReason::repeated}}, true},
        {"a record of another journal", [&] {
             Bytes f = content;
             f.insert(f.end(), other.begin() + kHeaderSize, other.end());
             return f;
         },
         all, allTimes, {{at[6], other.size() - kHeaderSize, DropReason::otherJournal}}, true},
        // The picture of the repeats lost: they go with it, and a stale copy of it that comes later
        // is out of order.
        {"a repeat whose picture record is damaged", [&] {
             Bytes f = content;
             f[at[1] + 100] ^= 0x10;
             append(f, span(1));
             return f;
         },
         {a, Bytes(), c}, {0, 160, 200},
         {record(1, DropReason::damaged), {at[2], at[4] - at[2], DropReason::pictureLost},
          {at[6], at[2] - at[1], DropReason::outOfOrder}},
         true},
        // A repeat naming a repeat resolves to the picture, even when a record between was damaged.
        {"a repeat of a repeat after damage", [&] {
             Bytes f = content;
             f[at[4] + 9] ^= 0x01;
             append(f, made(7, 1, 240, 3));
             return f;
         },
         {a, b, b, b, c, b}, {0, 40, 80, 120, 200, 240}, {record(4, DropReason::damaged)}, true},
        {"the last length damaged", [&] {
             Bytes f = content;
             f[at[5] + 1] ^= 0x20;
             return f;
         },
         all, allTimes, {}, false},
        {"the last length damaged, zeros after", [&] {
             Bytes f = content;
             f[at[5]] ^= 0x02;
             f.resize(f.size() + 5000);
             return f;
         },
         all, allTimes, {{at[6], 5000, DropReason::damaged}}, false},
        {"a record of a kind no recorder writes", [&] {
             Bytes f = content;
             append(f, made(7, 9, 240, std::nullopt));
             return f;
         },
         all, allTimes, {{at[6], 25, DropReason::damaged}}, true},
        {"0 bytes", [] { return Bytes(); }, {}, {}, {}, false},
        {"the layout before, with times", [&] {
             Bytes f = {'Z', 'A', 'Q', 'J', 'R', 'N', 'L', 0x02, 0, 0, 0, 0, 0, 0, 0, 0};
             for (std::size_t i = 0; i < 2; ++i) {
                 Bytes body = {std::uint8_t(7 + i), 0, 0, 0};  // the time, then the frame
                 append(body, i == 0 ? a : c);
                 append(f, recordOf(body));
             }
             return f;
         },
         {a, c}, {7, 8}, {}, false},
    };
    const std::string path = cache_.file("left.journal");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes shaped = c.shape();
        ASSERT_TRUE(writeFileBytes(path, shaped));
        std::optional<OpenedJournal> journal;
        {
            std::string problem;
            journal = openJournal(path, problem);
            ASSERT_TRUE(journal) << problem;
        }
        ASSERT_EQ(journal->frames.count(), c.frames.size());
        for (std::size_t i = 0; i < c.frames.size(); ++i) {
            EXPECT_EQ(journal->frames.item(i + 1), c.frames[i]) << "frame " << i + 1;
        }
        EXPECT_EQ(journal->times, c.times);
        std::vector<Dropped> dropped;
        for (const DroppedRange& d : journal->dropped) dropped.push_back({d.offset, d.length, d.reason});
        EXPECT_EQ(dropped, c.dropped);
        EXPECT_FALSE(journal->leftAtClose);
        EXPECT_EQ(journal->savedCount, 0u);

        std::error_code error;
        const std::string kept = retireJournal(*journal, error);
        EXPECT_FALSE(error) << error.message();
        journal.reset();
        EXPECT_FALSE(fs::exists(path));
        EXPECT_EQ(kept.empty(), !c.journalStays);
        if (c.journalStays) {
            EXPECT_EQ(readFileBytes(kept), shaped);
            fs::remove(kept);
        }
    }
}

// A repeated frame shares the bytes of the one it repeats: in memory nothing is copied, and a
// journal holds the picture once, the repeat as a small record.
TEST_F(FrameStoreTest, ARepeatSharesItsPicture)
{
    const Bytes picture = randomBytes(1 << 20, 4);
    for (const ListKind& kind : kinds) {
        SCOPED_TRACE(kind.name);
        FrameList list(kind.maker());
        list.append(bytesOf("before"));
        list.append(ByteView(picture), 10);
        std::size_t largest = 0;
        {
            test::AllocationProbe probe;
            for (std::uint32_t i = 0; i < 1000; ++i) list.appendRepeat(i % 2 == 0 ? 2 : list.count(), 20 + i);
            largest = probe.largest();
        }
        EXPECT_LT(largest, std::size_t(1) << 10);  // a run of repeats is one element, however long
        ASSERT_EQ(list.count(), 1002u);
        for (const std::size_t position : {2ul, 3ul, 500ul, 1002ul}) {
            EXPECT_EQ(list.itemLength(position), picture.size()) << position;
            EXPECT_EQ(list.item(position), picture) << position;
        }
        list.appendRepeat(1);
        list.appendRepeat(2);
        EXPECT_EQ(list.item(1003), bytesOf("before"));
        EXPECT_EQ(list.item(1004), picture);
        // Handed over, the runs keep their positions.
        FrameList copy;
        copy.appendList(list);
        copy.appendList(list);
        ASSERT_EQ(copy.count(), 2008u);
        EXPECT_EQ(copy.item(1004), picture);
        EXPECT_EQ(copy.item(1005), bytesOf("before"));
        EXPECT_EQ(copy.item(2000), picture);
        EXPECT_EQ(copy.item(2007), bytesOf("before"));
        for (const std::size_t outside : {std::size_t(0), std::size_t(1005)}) {
            EXPECT_THROW(list.appendRepeat(outside), std::out_of_range) << outside;
        }
        if (kind.maker == journalStores) {
            const std::string journal = journalsIn(storeFolder()).at(0);
            EXPECT_LT(fs::file_size(platform::pathOf(journal)), picture.size() + 1002 * 64);
            fs::copy_file(platform::pathOf(journal), cache_.path() / "copy.journal");
            std::string problem;
            const std::optional<OpenedJournal> back = openJournal(cache_.file("copy.journal"), problem);
            ASSERT_TRUE(back) << problem;
            ASSERT_EQ(back->frames.count(), 1004u);
            EXPECT_EQ(back->frames.item(777), picture);
            EXPECT_EQ(back->frames.item(1003), bytesOf("before"));
            EXPECT_EQ(back->frames.item(1004), picture);
            EXPECT_EQ(back->times.at(777 - 1), 20u + 774);
            EXPECT_TRUE(back->dropped.empty());
        }
    }
}

// What a save has written is marked in the journal: at a close it goes when every frame was
// saved, else it stays for the next start, which reads how many were saved and that the program
// closed with the rest unsaved.
TEST_F(FrameStoreTest, AJournalKnowsWhatWasSavedAndStaysAtACloseWithUnsavedFrames)
{
    struct Case {
        const char* name;
        std::function<void(FrameList&)> record;  // three frames are there already
        bool close;
        bool journalStays;
        std::size_t frames;
        std::size_t savedCount;
    };
    const Case cases[] = {
        {"everything saved, then closed", [](FrameList& l) { l.markSaved(3); }, true, false, 0, 0},
        {"saved twice, the second everything", [](FrameList& l) { l.markSaved(2); l.appendRepeat(1); l.markSaved(4); }, true, false, 0, 0},
        {"nothing saved, then closed", [](FrameList&) {}, true, true, 3, 0},
        {"a save, then more frames, then closed", [](FrameList& l) { l.markSaved(2); l.append(bytesOf("d")); l.appendRepeat(4); }, true, true, 5, 2},
        {"a save of everything, then a crash", [](FrameList& l) { l.markSaved(3); }, false, true, 3, 3},
        {"a save of more frames than the list holds", [](FrameList& l) { l.markSaved(9); }, false, true, 3, 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(cachePath() / "zaq");
        std::string path;
        {
            FrameList list(journalStores());
            list.append(bytesOf("a"));
            list.append(Bytes());
            list.append(bytesOf("c"));
            c.record(list);
            path = journalsIn(storeFolder()).at(0);
            if (c.close) {
                list.endAtClose();
                EXPECT_EQ(list.count(), 0u);
            } else {
                // A crash: the journal as it was left, read by the next start.
                fs::copy_file(platform::pathOf(path), cache_.path() / "crashed.journal");
                path = cache_.file("crashed.journal");
            }
        }
        ASSERT_EQ(fs::exists(platform::pathOf(path)), c.journalStays);
        if (!c.journalStays) {
            continue;
        }
        std::string problem;
        const std::optional<OpenedJournal> journal = openJournal(path, problem);
        ASSERT_TRUE(journal) << problem;
        EXPECT_EQ(journal->frames.count(), c.frames);
        EXPECT_EQ(journal->savedCount, c.savedCount);
        EXPECT_EQ(journal->leftAtClose, c.close);
        EXPECT_TRUE(journal->dropped.empty());
        EXPECT_TRUE(journal->onlyCutOffEnd);
        fs::remove(platform::pathOf(path));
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
#ifndef _WIN32
    const std::string pipe = cache_.file("pipe.journal");
    ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
    EXPECT_FALSE(openJournal(pipe, problem));
    EXPECT_EQ(problem, "not a regular file");
#endif
    EXPECT_FALSE(openJournal(cache_.file(""), problem));
    EXPECT_EQ(problem, "Is a directory");
    EXPECT_FALSE(openJournal(cache_.file("missing.journal"), problem));
    EXPECT_FALSE(problem.empty());
}

}  // namespace
}  // namespace zaq

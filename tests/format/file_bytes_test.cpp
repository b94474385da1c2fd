#include "format/file_bytes.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <csignal>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "format/platform_files.h"
#include "tests/support/test_data.h"
#ifndef _WIN32
#include "tests/support/small_disk.h"
#endif

namespace zaq {
namespace {

namespace fs = std::filesystem;
using test::bytesOf;
using test::randomBytes;
using test::TemporaryFolder;

Bytes contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    Bytes bytes(std::size_t(std::max<std::streamoff>(in.tellg(), 0)));
    in.seekg(0);
    in.read(reinterpret_cast<char*>(bytes.data()), std::streamsize(bytes.size()));
    return bytes;
}

std::vector<std::string> namesIn(const fs::path& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) {
        names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
}

std::uint64_t inodeOf(const std::string& path)
{
    platform::FileInfo info;
    EXPECT_TRUE(platform::pathInfo(path, true, info));
    return info.identity;
}

unsigned permissionsOf(const std::string& path)
{
    platform::FileInfo info;
    EXPECT_TRUE(platform::pathInfo(path, true, info));
    return info.permissions;
}

TEST(FileBytes, WriteThenReadGivesTheSameBytes)
{
    TemporaryFolder folder;
    const std::string path = folder.file("data.zaq");
    // Past the first room, so reading must grow it.
    const Bytes piece = randomBytes((1u << 20) + 1, 4);
    Bytes large;
    while (large.size() < (64u << 20)) {
        large.insert(large.end(), piece.begin(), piece.end());
    }
    for (const Bytes& bytes : {Bytes(), bytesOf("abc"), randomBytes(3 << 20), large}) {
        EXPECT_TRUE(writeFileBytes(path, bytes)) << bytes.size();
        EXPECT_EQ(contentOf(path), bytes) << bytes.size();
        EXPECT_EQ(readFileBytes(path), bytes) << bytes.size();
    }
    // A shorter write cuts the old content.
    ASSERT_TRUE(writeFileBytes(path, randomBytes(1000)));
    ASSERT_TRUE(writeFileBytes(path, bytesOf("xy")));
    EXPECT_EQ(readFileBytes(path), bytesOf("xy"));
}

TEST(FileBytes, FailuresGiveFalseOrNothingAndSayWhy)
{
    TemporaryFolder folder;
    const std::string missingFolder = folder.file("no/such/file");
    std::error_code error;

    EXPECT_FALSE(writeFileBytes("", bytesOf("a"), error));
    EXPECT_TRUE(error);
    EXPECT_FALSE(writeFileBytes(missingFolder, bytesOf("a"), error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(writeFileBytes(folder.path().string(), bytesOf("a"), error));
    EXPECT_EQ(error, std::errc::is_a_directory);

    const struct {
        const char* name;
        std::string path;
        std::error_code why;
    } unreadable[] = {
        {"empty path", "", noFileName()},
        {"missing", missingFolder, std::make_error_code(std::errc::no_such_file_or_directory)},
        {"folder", folder.path().string(), std::make_error_code(std::errc::is_a_directory)},
#ifndef _WIN32
        // Endless or waiting: neither may hang the reader or fill memory.
        {"endless device", "/dev/zero", notRegularFile()},
        {"pipe without a writer", folder.file("pipe"), notRegularFile()},
#endif
    };
#ifndef _WIN32
    ASSERT_EQ(::mkfifo(folder.file("pipe").c_str(), 0600), 0);
#endif
    for (const auto& c : unreadable) {
        EXPECT_TRUE(readFileBytes(c.path, error).empty()) << c.name;
        EXPECT_EQ(error, c.why) << c.name;
        EXPECT_TRUE(readFileBytes(c.path).empty()) << c.name;
    }

    const std::string empty = folder.file("empty");
    ASSERT_TRUE(writeFileBytes(empty, {}));
    EXPECT_TRUE(readFileBytes(empty, error).empty());
    EXPECT_FALSE(error);
}

#ifndef _WIN32  // /proc
TEST(FileBytes, ReadsFilesThatClaimNoSize)
{
    // Such files report a size of 0 but have content: reading goes on until the end.
    const Bytes status = readFileBytes("/proc/self/status");
    const std::string text(status.begin(), status.end());
    EXPECT_NE(text.find("Name:"), std::string::npos);
    EXPECT_NE(text.find("VmRSS:"), std::string::npos);
}
#endif

TEST(FileBytes, RewriteWritesInPlaceAndTrims)
{
    TemporaryFolder folder;
    const std::string path = folder.file("capture.tmp");
    ASSERT_TRUE(rewriteFileBytes(path, randomBytes(5000)));
    EXPECT_EQ(permissionsOf(path), 0600u);
    const std::uint64_t inode = inodeOf(path);

    for (const Bytes& bytes : {bytesOf("short"), randomBytes(9000, 2), Bytes()}) {
        ASSERT_TRUE(rewriteFileBytes(path, bytes)) << bytes.size();
        EXPECT_EQ(contentOf(path), bytes) << bytes.size();
        EXPECT_EQ(inodeOf(path), inode);
    }
    EXPECT_FALSE(rewriteFileBytes("", bytesOf("a")));
}

#ifndef _WIN32  // resource limits, links and permission bits
// A write that fails part way (here at a file size limit) leaves the part written and nothing of
// the old content behind it: never a mix of two files.
TEST(FileBytes, FailedRewriteKeepsOnlyWhatWasWritten)
{
    TemporaryFolder folder;
    const std::string path = folder.file("capture.tmp");
    constexpr std::size_t limit = 100000;
    ASSERT_TRUE(rewriteFileBytes(path, Bytes(2 * limit, 0xAB)));
    const Bytes longer(3 * limit, 0x11);

    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit then fails with EFBIG
        const rlimit fileSize{limit, limit};
        const bool limited = ::setrlimit(RLIMIT_FSIZE, &fileSize) == 0;
        ::_exit(limited && !rewriteFileBytes(path, longer) ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the rewrite must report failure";
    EXPECT_EQ(contentOf(path), Bytes(limit, 0x11));
}

TEST(FileBytes, RewriteDoesNotFollowALink)
{
    TemporaryFolder folder;
    const std::string target = folder.file("target");
    const std::string link = folder.file("link");
    ASSERT_TRUE(writeFileBytes(target, bytesOf("keep")));
    fs::create_symlink(target, link);
    EXPECT_FALSE(rewriteFileBytes(link, bytesOf("overwritten")));
    EXPECT_EQ(contentOf(target), bytesOf("keep"));
}
#endif

TEST(FileBytes, ReplaceSwapsInACompleteFile)
{
    TemporaryFolder folder;
    const std::string path = folder.file("recording.zaq");
    ASSERT_TRUE(replaceFileBytes(path, bytesOf("first")));
    EXPECT_EQ(contentOf(path), bytesOf("first"));
    ASSERT_TRUE(writeFileBytes(path, randomBytes(100000)));
    const std::uint64_t before = inodeOf(path);
    ASSERT_TRUE(replaceFileBytes(path, bytesOf("second")));
    EXPECT_EQ(contentOf(path), bytesOf("second"));
    EXPECT_NE(inodeOf(path), before);  // a new file, never the old one rewritten
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"recording.zaq"});
}

// Any name the user gives works, whatever its script (on Windows the names go as UTF-16).
TEST(FileBytes, NamesInAnyScriptWork)
{
    TemporaryFolder folder;
    const fs::path chinese = folder.path() / u8"我的 录像";
    fs::create_directory(chinese);
    const std::string path = (chinese / u8"第一次.zaq").string();
    ASSERT_TRUE(writeFileBytes(path, bytesOf("first")));
    EXPECT_EQ(readFileBytes(path), bytesOf("first"));
    ASSERT_TRUE(replaceFileBytes(path, bytesOf("second")));
    ASSERT_TRUE(rewriteFileBytes((chinese / u8"画面.tmp").string(), bytesOf("frame")));
    EXPECT_EQ(readFileBytes(path), bytesOf("second"));
    EXPECT_EQ(namesIn(chinese), (std::vector<std::string>{"画面.tmp", "第一次.zaq"}));
}

#ifndef _WIN32  // permission bits and links
// What the user set on the replaced file stays: its permission bits (a private recording stays
// private), and a link to it stays a link whose target gets the new content.
TEST(FileBytes, ReplaceKeepsThePermissionsAndLinksOfTheOldFile)
{
    TemporaryFolder folder;
    const std::string path = folder.file("private.zaq");
    ASSERT_TRUE(writeFileBytes(path, bytesOf("old")));
    ASSERT_EQ(::chmod(path.c_str(), 0604), 0);
    ASSERT_TRUE(replaceFileBytes(path, bytesOf("new")));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, 0604u);
    EXPECT_EQ(contentOf(path), bytesOf("new"));

    const std::string link = folder.file("latest.zaq");
    fs::create_symlink(path, link);
    ASSERT_TRUE(replaceFileBytes(link, bytesOf("newer")));
    EXPECT_TRUE(fs::is_symlink(link));
    EXPECT_EQ(contentOf(path), bytesOf("newer"));
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"latest.zaq", "private.zaq"}));
}
#endif

TEST(FileBytes, FailedReplaceLeavesTargetAndNoLeftovers)
{
    TemporaryFolder folder;
    // The target is a non-empty folder: the rename over it fails after the new file is written.
    const std::string target = folder.file("occupied");
    fs::create_directory(target);
    ASSERT_TRUE(writeFileBytes(target + "/inside", bytesOf("kept")));
    std::error_code error;
    EXPECT_FALSE(replaceFileBytes(target, bytesOf("new"), error));
    EXPECT_TRUE(error);
    EXPECT_EQ(readFileBytes(target + "/inside"), bytesOf("kept"));
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"occupied"});

    EXPECT_FALSE(replaceFileBytes(folder.file("missing/recording.zaq"), bytesOf("x"), error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);
    EXPECT_FALSE(replaceFileBytes("", bytesOf("x")));
}

// The streaming form: nothing shows at the target before commit, an uncommitted file leaves no
// trace, and a commit that must not replace keeps a file that appeared meanwhile.
TEST(FileBytes, FileReplacementShowsOnlyWhenCommitted)
{
    TemporaryFolder folder;
    const std::string path = folder.file("video.mkv");
    ASSERT_TRUE(writeFileBytes(path, bytesOf("old")));
    {
        FileReplacement abandoned(path);
        ASSERT_TRUE(abandoned.valid());
        ASSERT_EQ(platform::writeSome(abandoned.fd(), "half", 4), 4);
        EXPECT_EQ(contentOf(path), bytesOf("old"));
    }
    EXPECT_EQ(contentOf(path), bytesOf("old"));
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"video.mkv"});

    FileReplacement kept(path);
    ASSERT_TRUE(kept.valid());
    ASSERT_EQ(platform::writeSome(kept.fd(), "new", 3), 3);
    EXPECT_FALSE(kept.commit(false));
    EXPECT_EQ(kept.error(), std::errc::file_exists);
    EXPECT_EQ(contentOf(path), bytesOf("old"));
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"video.mkv"});

    const std::string fresh = folder.file("fresh.mkv");
    FileReplacement made(fresh);
    ASSERT_TRUE(made.valid());
    ASSERT_EQ(platform::writeSome(made.fd(), "made", 4), 4);
    EXPECT_TRUE(made.commit(false));
    EXPECT_EQ(contentOf(fresh), bytesOf("made"));

    FileReplacement replacing(path);
    ASSERT_TRUE(replacing.valid());
    ASSERT_EQ(platform::writeSome(replacing.fd(), "new", 3), 3);
    EXPECT_TRUE(replacing.commit());
    EXPECT_EQ(contentOf(path), bytesOf("new"));
    EXPECT_EQ(namesIn(folder.path()), (std::vector<std::string>{"fresh.mkv", "video.mkv"}));
}

#ifndef _WIN32  // users and permission bits
// Runs `check` in a child as an ordinary user (as root, permission bits would not stop it): 0
// from the child is success.
template <typename Check>
void expectAsUser(const fs::path& folder, Check check)
{
    // The user's cache folder, where a file rewritten in place is made first, is the test's own.
    const fs::path cache = folder / "cache";
    fs::create_directories(cache);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::setenv("XDG_CACHE_HOME", cache.c_str(), 1);
        if (::geteuid() == 0) {
            constexpr uid_t nobody = 65534;
            for (const auto& entry : fs::recursive_directory_iterator(folder)) {
                if (::lchown(entry.path().c_str(), nobody, nobody) != 0) ::_exit(3);
            }
            if (::chown(folder.c_str(), nobody, nobody) != 0 || ::setgid(nobody) != 0 ||
                ::setuid(nobody) != 0) {
                ::_exit(3);
            }
        }
        ::_exit(check());
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// A folder the user cannot write, holding a file the user can: only a writer that allows it
// writes the file in place, as nothing can be created beside it; a new file there still fails.
TEST(FileBytes, ReplacementInPlaceOnlyWhenTheFolderTakesNoNewFile)
{
    TemporaryFolder folder;
    const fs::path locked = folder.path() / "locked";
    fs::create_directory(locked);
    const std::string path = (locked / "open.zaq").string();
    ASSERT_TRUE(writeFileBytes(path, randomBytes(5000)));
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    const std::uint64_t before = inodeOf(path);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    expectAsUser(folder.path(), [&] {
        std::error_code error;
        const bool refused = !replaceFileBytes(path, bytesOf("x"), error) &&
                             error == std::errc::permission_denied;
        FileReplacement inPlace(path, FileReplacement::Link::ReplaceTarget,
                                FileReplacement::InPlace::WhenFolderIsLocked);
        const bool replaced = inPlace.write(bytesOf("new")) && inPlace.commit();
        FileReplacement fresh((locked / "new.zaq").string(), FileReplacement::Link::ReplaceTarget,
                              FileReplacement::InPlace::WhenFolderIsLocked);
        const bool noNewFile = !fresh.valid() && fresh.error() == std::errc::permission_denied;
        return refused && replaced && noNewFile ? 0 : 1;
    });
    EXPECT_EQ(contentOf(path), bytesOf("new"));
    EXPECT_EQ(inodeOf(path), before);
    EXPECT_EQ(namesIn(locked), std::vector<std::string>{"open.zaq"});
}

// A disk too full for the new file, in a folder that takes no new file (the user's own files,
// where Unix lets them be rewritten but not replaced): the new file is made elsewhere, and the old
// one is overwritten only once its room for the new length is secured. So a new file larger than
// the room left fails with the old one byte for byte as it was, as does a writer that gives up;
// one that fits replaces it (the same file rewritten), shorter or longer.
TEST(FileBytes, InPlaceRewriteSecuresItsRoomBeforeTouchingTheOldFile)
{
    TemporaryFolder folder;
    test::SmallDisk disk(folder.path() / "disk", 3 << 20);
    if (!disk.valid()) {
        GTEST_SKIP() << "mounting a small disk takes root";
    }
    const fs::path locked = disk.path() / "locked";
    fs::create_directory(locked);
    const std::string path = (locked / "old.zaq").string();
    ASSERT_TRUE(writeFileBytes(path, randomBytes(1 << 20, 7)));
    ASSERT_TRUE(disk.fill("filler"));
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    const std::uint64_t inode = inodeOf(path);

    const struct {
        const char* what;
        Bytes bytes;
        bool commit;
        bool replaces;
    } steps[] = {
        {"longer than the room left", randomBytes(2 << 20, 8), true, false},
        {"given up before its commit", randomBytes(1000, 9), false, false},
        {"shorter", randomBytes(600 << 10, 10), true, true},
        {"longer, within the room the shorter one freed", randomBytes(900 << 10, 11), true, true},
    };
    Bytes expected = contentOf(path);
    for (const auto& step : steps) {
        SCOPED_TRACE(step.what);
        expectAsUser(folder.path(), [&] {
            FileReplacement file(path, FileReplacement::Link::ReplaceTarget,
                                 FileReplacement::InPlace::WhenFolderIsLocked);
            if (!file.valid() || !file.write(step.bytes)) {
                return 1;
            }
            if (!step.commit) {
                return 0;
            }
            if (file.commit() != step.replaces) {
                return 2;
            }
            const bool keptWhole = file.error() == std::errc::no_space_on_device && !fileOverwrittenInPart(file.error());
            return step.replaces || keptWhole ? 0 : 3;
        });
        if (step.replaces) {
            expected = step.bytes;
        }
        EXPECT_EQ(contentOf(path), expected);
        EXPECT_EQ(inodeOf(path), inode);
        EXPECT_EQ(namesIn(locked), std::vector<std::string>{"old.zaq"});
        EXPECT_TRUE(namesIn(folder.path() / "cache" / "zaq").empty()) << "the file made first is gone";
    }
}

// Where the file system cannot set room aside (ramfs), the rewrite takes the room past the old end
// by writing it, and the old file becomes the new one exactly, longer or shorter.
TEST(FileBytes, InPlaceRewriteWhereRoomCannotBeReserved)
{
    TemporaryFolder folder;
    test::SmallDisk disk(folder.path() / "disk", 0, test::SmallDisk::Access::ReadWrite, "ramfs");
    if (!disk.valid()) {
        GTEST_SKIP() << "mounting a disk takes root";
    }
    const fs::path locked = disk.path() / "locked";
    fs::create_directory(locked);
    const std::string path = (locked / "old.zaq").string();
    ASSERT_TRUE(writeFileBytes(path, randomBytes(1000, 1)));
    ASSERT_EQ(::chmod(path.c_str(), 0666), 0);
    ASSERT_EQ(::chmod(locked.c_str(), 0555), 0);
    const std::uint64_t inode = inodeOf(path);
    for (const Bytes& bytes : {randomBytes((3 << 20) + 5, 2), randomBytes(500, 3)}) {
        SCOPED_TRACE(bytes.size());
        expectAsUser(folder.path(), [&] {
            FileReplacement file(path, FileReplacement::Link::ReplaceTarget,
                                 FileReplacement::InPlace::WhenFolderIsLocked);
            return file.write(bytes) && file.commit() ? 0 : 1;
        });
        EXPECT_EQ(contentOf(path), bytes);
        EXPECT_EQ(inodeOf(path), inode);
    }
}

// A folder that exists but makes no file says so: it is not missing.
TEST(FileBytes, AFolderThatRefusesNewFilesIsNotMissing)
{
    std::error_code error;
    EXPECT_FALSE(replaceFileBytes("/proc/recording.zaq", bytesOf("x"), error));
    EXPECT_EQ(error, folderTakesNoNewFile());
    EXPECT_EQ(error.message(), "the folder takes no new file");
    EXPECT_FALSE(replaceFileBytes("/proc/no-such-folder/recording.zaq", bytesOf("x"), error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);

    // A failure that damaged the file it rewrote is the system's error all the same.
    const std::error_code damaged = overwrittenInPart(EIO);
    EXPECT_EQ(damaged, std::errc::io_error);
    EXPECT_TRUE(fileOverwrittenInPart(damaged));
    EXPECT_FALSE(fileOverwrittenInPart(std::make_error_code(std::errc::io_error)));
}
#endif

// The new file's name is short whatever the target's, so the longest name the file system takes
// can be replaced; a new file left by a killed writer goes, one still being written stays.
TEST(FileBytes, NewFilesAreShortAndAbandonedOnesGo)
{
    TemporaryFolder folder;
    const std::string longest = folder.file(std::string(255, 'n'));
    ASSERT_TRUE(replaceFileBytes(longest, bytesOf("first")));
    ASSERT_TRUE(replaceFileBytes(longest, bytesOf("second")));
    EXPECT_EQ(contentOf(longest), bytesOf("second"));

    const std::string abandoned = folder.file(".zaq-0123456789ab");
    const std::string living = folder.file(".zaq-ba9876543210");
    const std::string other = folder.file(".zaq-notours");
    for (const std::string& p : {abandoned, living, other}) ASSERT_TRUE(writeFileBytes(p, bytesOf("x")));
    const FileDescriptor writer(platform::openFile(living, platform::kRead));
    ASSERT_TRUE(platform::lockFile(writer.get(), true));
    ASSERT_TRUE(replaceFileBytes(folder.file("b.zaq"), bytesOf("b")));
    EXPECT_EQ(namesIn(folder.path()),
              (std::vector<std::string>{".zaq-ba9876543210", ".zaq-notours", "b.zaq", std::string(255, 'n')}));
}

}  // namespace
}  // namespace zaq

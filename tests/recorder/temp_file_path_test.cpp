/*
 * Runs the temp file naming against a real folder and checks both the returned name and what then
 * lies on disk. A name is the tick count plus a call counter, in hex, and it moves up by one while
 * something already holds it. Most tests pass tick and counter in, so the names are predictable;
 * the last one goes through the environment and the program's own counter. The permission check is
 * shared, because a right name alone does not show that the file was created, empty and closed to
 * other users.
 */
#include "recorder/temp_file_path.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

#include "format/file_bytes.h"
#include "recorder/recorder_window.h"

namespace zaq {
namespace {

// The POSIX calls need the path in the file system's encoding, which a plain UTF-8 conversion need
// not be.
std::string local(const QString& path)
{
    return QFile::encodeName(path).toStdString();
}

// A private, empty regular file: what the recorder may safely write every frame to.
void expectFreshPrivateFile(const QString& path)
{
    // lstat does not follow links, so a symbolic link at the path fails the regular file check
    // even when its target is a fine file.
    struct stat info{};
    ASSERT_EQ(lstat(local(path).c_str(), &info), 0) << local(path);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The mask includes the setuid, setgid and sticky bits, so the mode must be exactly 0600 and
    // not just contain it.
    EXPECT_EQ(info.st_mode & 07777, 0600u);
    EXPECT_EQ(info.st_uid, geteuid());
    EXPECT_EQ(info.st_size, 0);
}

// The test framework builds a new fixture for each test, so no test sees names taken by another.
// QTemporaryDir deletes the folder with its contents when the fixture goes.
class TempFilePath : public ::testing::Test {
protected:
    QString dir() const { return folder.path(); }
    QString in(const char* name) const { return folder.path() + QLatin1Char('/') + QLatin1String(name); }

    QTemporaryDir folder;
};

TEST_F(TempFilePath, NamesTheFileAfterTheTickCountAndCreatesItPrivate)
{
    std::uint32_t counter = 0;
    const QString path = makeTempFilePathIn(dir(), 0xABC, counter);
    EXPECT_EQ(path, in("abc.tmp"));
    EXPECT_EQ(counter, 1u);
    expectFreshPrivateFile(path);
}

TEST_F(TempFilePath, AddsOneSlashToTheFolder)
{
    for (const QString& folderName : {dir(), dir() + QLatin1Char('/')}) {
        std::uint32_t counter = 0;
        // The first round leaves 1.tmp behind. Without this removal and the fresh counter the
        // second round would get 2.tmp and say nothing about the slash.
        QFile::remove(in("1.tmp"));
        EXPECT_EQ(makeTempFilePathIn(folderName, 1, counter), in("1.tmp")) << local(folderName);
    }
}

TEST_F(TempFilePath, CallCounterMovesASecondCallInTheSameMillisecondOn)
{
    // The start is tick plus counter: 0xABC + 0 gives abc, + 1 gives abd, + 2 gives abe. The same
    // variable must go into all three calls.
    std::uint32_t counter = 0;
    EXPECT_EQ(makeTempFilePathIn(dir(), 0xABC, counter), in("abc.tmp"));
    EXPECT_EQ(makeTempFilePathIn(dir(), 0xABC, counter), in("abd.tmp"));
    // The counter alone decides the start, also when the lower name is free again.
    QFile::remove(in("abc.tmp"));
    QFile::remove(in("abd.tmp"));
    EXPECT_EQ(makeTempFilePathIn(dir(), 0xABC, counter), in("abe.tmp"));
    EXPECT_EQ(counter, 3u);
}

// Whatever holds the predicted name is skipped and left exactly as it was: above all a link,
// dangling or not, through which another user could receive the frames.
TEST_F(TempFilePath, TakesTheNextNumberPastAnythingAtTheName)
{
    const QString elsewhere = in("elsewhere");
    const QString missing = in("missing");
    const Bytes kept = {'k', 'e', 'p', 't'};
    ASSERT_TRUE(writeFileBytes(local(elsewhere), kept));
    struct Case {
        const char* what;
        void (*make)(const std::string& at, const std::string& elsewhere, const std::string& missing);
    };
    // These lambdas capture nothing, so they convert to plain function pointers; the paths have to
    // come in as arguments.
    const Case cases[] = {
        {"file", [](const std::string& at, const std::string&, const std::string&) {
             ASSERT_TRUE(writeFileBytes(at, Bytes{'x'}));
         }},
        {"folder", [](const std::string& at, const std::string&, const std::string&) {
             ASSERT_EQ(mkdir(at.c_str(), 0700), 0);
         }},
        {"link to a file", [](const std::string& at, const std::string& target, const std::string&) {
             ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0);
         }},
        {"dangling link", [](const std::string& at, const std::string&, const std::string& target) {
             ASSERT_EQ(symlink(target.c_str(), at.c_str()), 0);
         }},
    };
    // Ticks lie 0x100 apart so that leftovers of one case cannot block the next: 100.tmp is taken
    // and 101.tmp returned, then 200.tmp and 201.tmp.
    std::uint32_t tick = 0x100;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const QString taken = folder.path() + QLatin1Char('/') + QString::number(tick, 16) + QStringLiteral(".tmp");
        c.make(local(taken), local(elsewhere), local(missing));
        std::uint32_t counter = 0;
        const QString path = makeTempFilePathIn(dir(), tick, counter);
        EXPECT_EQ(path, folder.path() + QLatin1Char('/') + QString::number(tick + 1, 16) + QStringLiteral(".tmp"));
        expectFreshPrivateFile(path);
        // Opening through the first link would have emptied or changed this file; creating through
        // the dangling link would have made the missing one.
        EXPECT_EQ(readFileBytes(local(elsewhere)), kept);
        EXPECT_FALSE(QFile::exists(missing));
        tick += 0x100;
    }
}

TEST_F(TempFilePath, SkipsARunOfTakenNamesAndWrapsAt32Bits)
{
    // Starting at 0xFFFFFFFE, the search passes fffffffe and ffffffff, wraps to 0, finds that
    // taken too and ends at 1.
    for (const char* name : {"fffffffe.tmp", "ffffffff.tmp", "0.tmp"}) {
        ASSERT_TRUE(writeFileBytes(local(in(name)), Bytes{}));
    }
    std::uint32_t counter = 0;
    EXPECT_EQ(makeTempFilePathIn(dir(), 0xFFFFFFFE, counter), in("1.tmp"));
}

// No file can be created here, yet the call returns the first name instead of searching on, and it
// does not create the folder either.
TEST_F(TempFilePath, AMissingFolderStillGivesTheName)
{
    std::uint32_t counter = 0;
    EXPECT_EQ(makeTempFilePathIn(in("gone"), 0xABC, counter), in("gone/abc.tmp"));
    EXPECT_FALSE(QFile::exists(in("gone")));
}

TEST_F(TempFilePath, TheProgramsPathIsInTmpdirElseInTmp)
{
    // A null result means the variable was unset, which differs from set but empty. The old state
    // is put back before the checks, so later tests in this process find it unchanged.
    const QByteArray saved = qgetenv("TMPDIR");
    qputenv("TMPDIR", QFile::encodeName(dir()));
    const QString inTmpdir = makeTempFilePath();
    qunsetenv("TMPDIR");
    const QString inTmp = makeTempFilePath();
    if (saved.isNull()) {
        qunsetenv("TMPDIR");
    } else {
        qputenv("TMPDIR", saved);
    }
    // This file lies outside the fixture's folder, so nothing else would delete it.
    QFile::remove(inTmp);

    EXPECT_EQ(QFileInfo(inTmpdir).dir().path(), dir());
    EXPECT_TRUE(inTmpdir.endsWith(QStringLiteral(".tmp")));
    expectFreshPrivateFile(inTmpdir);
    EXPECT_TRUE(inTmp.startsWith(QStringLiteral("/tmp/"))) << local(inTmp);
    EXPECT_TRUE(inTmp.endsWith(QStringLiteral(".tmp")));
    // Dropping the five characters of "/tmp/" leaves the bare name to compare.
    EXPECT_NE(inTmp.mid(5), QFileInfo(inTmpdir).fileName()) << "the call counter moves on";
}

}  // namespace
}  // namespace zaq

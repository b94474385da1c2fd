// The frames' safety on disk: the box when they cannot go to the journal, the marks of what saves
// wrote, and the recovery at start-up of the journals that recorders left, with its boxes.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>

#include "format/file_bytes.h"
#include "format/frame_store.h"
#include "format/platform_files.h"
#include "recording_fixture.h"
#include "tests/support/small_disk.h"

namespace zaq::test {
namespace {

class JournalSafetyTest : public RecorderFixture {
protected:
    void SetUp() override
    {
        qputenv("HOME", home_.path().toLocal8Bit());
        qunsetenv("XDG_CONFIG_HOME");
        qputenv("XDG_CACHE_HOME", tempDir_.filePath("cache").toLocal8Bit());
    }

    // The boxes that show `text`.
    static std::vector<QMessageBox*> boxesSaying(const QString& text)
    {
        std::vector<QMessageBox*> found;
        for (QMessageBox* box : openMessageBoxes()) {
            if (box->text() == text) found.push_back(box);
        }
        return found;
    }

    // The texts of the boxes shown, for a failure's message.
    static std::string shownTexts()
    {
        QStringList texts;
        for (QMessageBox* box : openMessageBoxes()) texts.append(box->text());
        return texts.join(QLatin1Char('|')).toStdString();
    }

    // Closes the boxes shown, so that those waiting their turn show.
    static void closeBoxes()
    {
        for (QMessageBox* box : openMessageBoxes()) box->close();
        QApplication::processEvents();
    }

    // A journal left by a recorder that no longer runs, holding `frames`, in the cache folder.
    void leaveJournal(const std::vector<Bytes>& frames)
    {
        std::error_code error;
        const std::string folder = frameStoreFolder(error);
        ASSERT_FALSE(folder.empty()) << error.message();
        const std::string held = local(tempDir_.filePath("held.journal"));
        {
            FrameList list(journalStores());
            for (const Bytes& f : frames) list.append(ByteView(f));
            ASSERT_TRUE(writeFileBytes(held, readFileBytes(journalsIn(folder).at(0))));
        }
        ASSERT_EQ(std::rename(held.c_str(), (folder + "/left.journal").c_str()), 0);
    }

    QTemporaryDir home_;
};

// Journals of recorders that no longer run become recordings in the videos folder (here the
// home folder, which has none), named after their start, with every whole frame; one box names
// them, each with its journal, what was dropped of it and why, and whether the recorder was closed
// with its frames unsaved. A journal with something dropped is kept beside, a journal with no
// whole frame (or no byte) is named once, a journal whose frames were all saved is only removed,
// and one still in use is left alone.
TEST_F(JournalSafetyTest, LeftJournalsAreRecoveredAtStartUp)
{
    const QTemporaryDir& home = home_;
    std::error_code error;
    const std::string folder = frameStoreFolder(error);
    ASSERT_FALSE(folder.empty()) << error.message();

    // Left journals are copies of living ones: the copies hold no lock.
    const QString dropped = QStringLiteral("  已丢弃损坏或不完整的数据：位置 %1，共 %2 字节");
    const std::string held = local(tempDir_.filePath("held"));
    ASSERT_TRUE(QDir().mkdir(tempDir_.filePath("held")));
    // Each journal's length after each of its frames: where its records end.
    std::vector<std::uint64_t> ends;
    const auto leave = [&](const std::vector<Bytes>& frames, const std::string& name,
                           const std::function<void(Bytes&)>& damage) {
        FrameList list(journalStores());
        ends.clear();
        for (const Bytes& f : frames) {
            list.append(ByteView(f));
            ends.push_back(readFileBytes(journalsIn(folder).at(0)).size());
        }
        Bytes content = readFileBytes(journalsIn(folder).at(0));
        damage(content);
        ASSERT_TRUE(writeFileBytes(held + "/" + name, content));
    };
    const std::vector<Bytes> first = {Bytes{1, 2, 3}, Bytes{4}};
    leave(first, "a.journal", [](Bytes&) {});
    leave({Bytes{5, 6}, Bytes(100, 7)}, "b.journal", [](Bytes& b) { b.resize(b.size() - 50); });  // cut in its last frame
    const QString cutOff = dropped.arg(ends[0]).arg(ends[1] - 50 - ends[0]);
    // Cut back to its header: two records of one length before it.
    leave({Bytes{8}, Bytes{8}}, "c.journal", [&](Bytes& b) { b.resize(2 * ends[0] - ends[1]); });
    // The middle frame damaged, in its last byte.
    leave({Bytes{10}, Bytes(20, 11), Bytes{12}}, "d.journal", [&](Bytes& b) { b.at(ends[1] - 1) ^= 1; });
    const QString damagedMiddle = dropped.arg(ends[0]).arg(ends[1] - ends[0]);
    // Its last record again at its end, as a file system may leave it.
    leave({Bytes{17}, Bytes{18}}, "g.journal", [&](Bytes& b) {
        b.insert(b.end(), b.begin() + std::ptrdiff_t(ends[0]), b.begin() + std::ptrdiff_t(ends[1]));
    });
    const QString repeated = QStringLiteral("  已丢弃重复的记录：位置 %1，共 %2 字节").arg(ends[1]).arg(ends[1] - ends[0]);
    ASSERT_TRUE(writeFileBytes(held + "/e.journal", Bytes{}));  // made, and never written
    // Every frame saved before a kill: nothing to recover.
    {
        FrameList list(journalStores());
        list.append(Bytes{13});
        list.append(Bytes{14});
        list.markSaved(2);
        ASSERT_TRUE(writeFileBytes(held + "/f.journal", readFileBytes(journalsIn(folder).at(0))));
    }
    // Closed with a frame no save wrote: the journal stays, and says so.
    {
        FrameList list(journalStores());
        list.append(Bytes{15});
        list.append(Bytes{16});
        list.markSaved(1);
        list.endAtClose();
    }
    ASSERT_EQ(journalsIn(folder).size(), 1u);
    const std::string closed = journalsIn(folder).front();
    for (const char* name : {"a.journal", "b.journal", "c.journal", "d.journal", "e.journal", "f.journal", "g.journal"}) {
        ASSERT_EQ(std::rename((held + "/" + name).c_str(), (folder + "/" + name).c_str()), 0);
    }
    FrameList living(journalStores());
    living.append(Bytes{9});

    load({plainImage(8, 8, 0)});
    recoverJournals();
    waitForSaves();
    const QStringList made = QDir(home.path()).entryList({"zaq-recovered-*.zaq"}, QDir::Files, QDir::Name);
    ASSERT_EQ(made.size(), 5);
    const QString stem = QStringLiteral("zaq-recovered-") +
                         QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-"));
    EXPECT_TRUE(made[0].startsWith(stem)) << made[0].toStdString();

    // The box: each recording's path with the lines about its journal under it, then each journal
    // without a whole frame.
    const std::vector<QMessageBox*> boxes = openMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->windowTitle(), QStringLiteral("信息："));
    QStringList lines = boxes[0]->text().split(QLatin1Char('\n'));
    EXPECT_EQ(lines.takeFirst(), QStringLiteral("已恢复上次未保存的录像："));
    std::map<QString, QStringList> named;
    QString last;
    for (const QString& line : lines) {
        if (line.startsWith(QLatin1String("  "))) {
            named[last].append(line);
        } else {
            named[last = line];
        }
    }
    const QString damaged = QString::fromStdString(folder + "/d.journal.damaged");
    const auto from = [&](const std::string& journal) {
        return QStringLiteral("  来自录像日志 ") + QString::fromStdString(journal);
    };
    std::map<std::vector<Bytes>, QStringList> expected = {
        {first, {from(folder + "/a.journal")}},
        {{Bytes{5, 6}}, {from(folder + "/b.journal"), cutOff}},
        {{Bytes{10}, Bytes{12}}, {from(folder + "/d.journal"), damagedMiddle, QStringLiteral("  录像日志已保留为 ") + damaged}},
        {{Bytes{15}, Bytes{16}}, {from(closed), QStringLiteral("  录像助手关闭前，这些帧没有保存")}},
        {{Bytes{17}, Bytes{18}},
         {from(folder + "/g.journal"), repeated,
          QStringLiteral("  录像日志已保留为 ") + QString::fromStdString(folder + "/g.journal.damaged")}},
    };
    for (const QString& name : made) {
        const QString path = QDir(home.path()).filePath(name);
        const std::vector<Bytes> frames = framesInFile(path);
        ASSERT_TRUE(expected.count(frames)) << name.toStdString();
        EXPECT_EQ(named[path], expected[frames]) << name.toStdString();
        expected.erase(frames);
    }
    for (const char* name : {"/c.journal", "/e.journal"}) {
        EXPECT_EQ(named[QStringLiteral("录像日志中没有完整的帧：") + QString::fromStdString(folder + name)],
                  QStringList{QStringLiteral("  录像日志已删除")});
    }
    EXPECT_EQ(named.size(), 7u);

    // Only the living journal stays a journal; the damaged one is beside it, as private.
    EXPECT_EQ(journalsIn(folder).size(), 1u);
    EXPECT_EQ(QFile::permissions(damaged), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadUser | QFile::WriteUser);

    // Named once: the next start has nothing to say.
    boxes[0]->close();
    recoverJournals();
    waitForSaves();
    EXPECT_TRUE(openMessageBoxes().empty());
}

// A store folder that is a link is not used (the frames stay in memory) and the recorder says so
// at start, in a box, and again when a recording keeps its frames in memory.
// A save over a file in a folder that takes no new file writes it in the cache folder first; the
// one a killed save left there goes at the next start, the one a running save writes stays.
TEST_F(JournalSafetyTest, AStagedFileLeftByAKilledSaveGoesAtStartUp)
{
    std::error_code error;
    const std::string folder = frameStoreFolder(error);
    ASSERT_FALSE(folder.empty()) << error.message();
    const std::string abandoned = folder + "/.zaq-0123456789ab";
    const std::string living = folder + "/.zaq-ba9876543210";
    for (const std::string& p : {abandoned, living}) ASSERT_TRUE(writeFileBytes(p, Bytes(1000, 1)));
    const FileDescriptor writer(platform::openFile(living, platform::kRead));
    ASSERT_TRUE(platform::lockFile(writer.get(), true));
    recoverJournals();
    EXPECT_FALSE(QFile::exists(QString::fromStdString(abandoned)));
    EXPECT_TRUE(QFile::exists(QString::fromStdString(living)));
    EXPECT_TRUE(openMessageBoxes().empty()) << shownTexts();
}

TEST_F(JournalSafetyTest, ACacheFolderThatIsALinkIsNotUsedAndSaidSo)
{
    const QString cache = tempDir_.filePath("cache");
    const QString elsewhere = tempDir_.filePath("elsewhere");
    ASSERT_TRUE(QDir().mkdir(cache));
    ASSERT_TRUE(QDir().mkdir(elsewhere));
    ASSERT_TRUE(QFile::link(elsewhere, cache + QStringLiteral("/zaq")));
    qputenv("XDG_CACHE_HOME", cache.toLocal8Bit());

    load({plainImage(8, 8, 0)});
    recoverJournals();
    QApplication::processEvents();
    const std::vector<QMessageBox*> boxes = openMessageBoxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0]->text(), QStringLiteral("无法使用录像缓存文件夹 ") + cache +
                                    QStringLiteral("/zaq：它是符号链接。录像的帧将保存在内存中。"));
    EXPECT_EQ(boxes[0]->icon(), QMessageBox::Warning);

    closeBoxes();

    // Recording says again, at once, that its frames are in memory.
    window_->startRecording();
    tick(3);
    window_->stopRecording();
    EXPECT_EQ(globals_.frames.count(), 3u);
    EXPECT_EQ(frameFacts(3).width, 8);
    EXPECT_TRUE(QDir(elsewhere).isEmpty());
    QApplication::processEvents();
    EXPECT_EQ(boxesSaying(QStringLiteral("无法把录像的帧写入录像缓存文件夹 ") + cache +
                          QStringLiteral("/zaq：它是符号链接。在保存之前，这些帧只保存在内存中。"))
                  .size(),
              1u)
        << shownTexts();
}


// Where the frames cannot go to the journal, a box says so at the first frame, once, and they are
// kept in memory: the recording goes on whole.
TEST_F(JournalSafetyTest, FramesThatCannotGoToTheJournalAreKeptAndSaidOnce)
{
    const QString folder = tempDir_.filePath("cache/zaq");
    struct Case {
        const char* name;
        QString reason;
        std::function<bool()> prepare;  // false: not possible on this machine
    };
    std::unique_ptr<SmallDisk> mounted;
    const Case cases[] = {
        {"a folder without write permission", QStringLiteral("没有写入这个文件夹的权限"),
         [&] { return QDir().mkpath(folder) && QFile::setPermissions(folder, QFile::ReadOwner | QFile::ExeOwner) &&
                      geteuid() != 0; }},
        {"a read-only file system", QStringLiteral("磁盘是只读的"),
         [&] {
             mounted = std::make_unique<SmallDisk>(local(folder), 1 << 20, SmallDisk::Access::ReadOnly, "tmpfs", 0700);
             return mounted->valid();
         }},
    };
    int tried = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.prepare()) continue;
        ++tried;
        load({texturedImage(32, 32, 1), texturedImage(32, 32, 2)});
        window_->startRecording();
        tick(3);
        const QString text = QStringLiteral("无法把录像的帧写入录像缓存文件夹 ") + folder + QStringLiteral("：") + c.reason +
                             QStringLiteral("。在保存之前，这些帧只保存在内存中。");
        ASSERT_TRUE(QTest::qWaitFor([&] { return !boxesSaying(text).empty(); }, 10000)) << shownTexts();
        EXPECT_EQ(boxesSaying(text).front()->icon(), QMessageBox::Warning);
        EXPECT_EQ(boxesSaying(text).front()->windowTitle(), QStringLiteral("信息："));
        tick(3);
        window_->stopRecording();
        EXPECT_EQ(openMessageBoxes().size(), 1u);
        ASSERT_EQ(globals_.frames.count(), 6u);
        EXPECT_EQ(frameFacts(6).width, 32);
        closeBoxes();
        mounted.reset();
        QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }
    if (tried == 0) GTEST_SKIP() << "neither case can be made here";
}

// A cache disk that fills while recording: the box says so, the frames are kept in memory, and
// once there is room again the frames go to a journal again.
TEST_F(JournalSafetyTest, ACacheDiskThatFillsIsSaidAndTheJournalGoesOnOnceThereIsRoom)
{
    const QString folder = tempDir_.filePath("cache/zaq");
    const SmallDisk disk(local(folder), 256 << 10, SmallDisk::Access::ReadWrite, "tmpfs", 0700);
    if (!disk.valid()) GTEST_SKIP() << "no file system of its own here";
    load({texturedImage(160, 120, 1), texturedImage(160, 120, 2), texturedImage(160, 120, 3)});
    window_->startRecording();
    tick();
    ASSERT_TRUE(disk.fill("filler"));
    const QString text = QStringLiteral("无法把录像的帧写入录像缓存文件夹 ") + folder +
                         QStringLiteral("：磁盘空间不足。在保存之前，这些帧只保存在内存中。");
    for (int i = 0; i < 100 && boxesSaying(text).empty(); ++i) {
        tick();
        QApplication::processEvents();
    }
    ASSERT_EQ(boxesSaying(text).size(), 1u) << shownTexts();
    ASSERT_TRUE(globals_.frames.storeProblem().has_value());

    // Room again: within a few ticks (the list tries again now and then), frames are safe again.
    ASSERT_TRUE(QFile::remove(folder + QStringLiteral("/filler")));
    ASSERT_TRUE(QTest::qWaitFor([&] {
        tick();
        return !globals_.frames.storeProblem().has_value();
    }, 30000));
    tick(2);
    window_->stopRecording();
    EXPECT_EQ(openMessageBoxes().size(), 1u) << "said once";
    for (std::size_t i = 1; i <= globals_.frames.count(); ++i) {
        EXPECT_EQ(frameFacts(i).width, 160) << "frame " << i;
    }
    // The last frames are in a journal: a copy of it (which holds no lock) gives them back.
    const std::string copy = local(tempDir_.filePath("copy.journal"));
    bool found = false;
    for (const std::string& journal : journalsIn(local(folder))) {
        ASSERT_TRUE(writeFileBytes(copy, readFileBytes(journal)));
        std::string problem;
        const std::optional<OpenedJournal> opened = openJournal(copy, problem);
        ASSERT_TRUE(opened) << problem;
        const std::size_t n = opened->frames.count();
        found = found || (n >= 2 && opened->frames.item(n) == globals_.frames.item(globals_.frames.count()) &&
                          opened->frames.item(n - 1) == globals_.frames.item(globals_.frames.count() - 1));
    }
    EXPECT_TRUE(found) << "the last frames are in no journal";
}

// A save marks its frames saved in the journal: frames recorded after it are not, and nothing of a
// new recording is marked by the save of the one it dropped.
TEST_F(JournalSafetyTest, ASaveMarksItsFramesSavedInTheJournal)
{
    // The recorder's journal read back from a copy (which holds no lock).
    const auto reopened = [&] {
        std::error_code error;
        const std::vector<std::string> journals = journalsIn(frameStoreFolder(error));
        EXPECT_EQ(journals.size(), 1u);
        const std::string copy = local(tempDir_.filePath("copy.journal"));
        EXPECT_TRUE(!journals.empty() && writeFileBytes(copy, readFileBytes(journals[0])));
        std::string problem;
        std::optional<OpenedJournal> opened = openJournal(copy, problem);
        EXPECT_TRUE(opened) << problem;
        return opened;
    };
    load({texturedImage(32, 32, 1), texturedImage(32, 32, 2)});
    window_->startRecording();
    tick(3);
    window_->saveConfirmed(tempDir_.filePath("saved.zaq"));
    waitForSaves();
    tick(2);
    std::optional<OpenedJournal> opened = reopened();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->frames.count(), 5u);
    EXPECT_EQ(opened->savedCount, 3u);
    EXPECT_FALSE(opened->leftAtClose);
    EXPECT_EQ(framesInFile(tempDir_.filePath("saved.zaq")).size(), 3u);
    opened.reset();

    // Written, but its report not yet handled when a new recording starts.
    window_->saveConfirmed(tempDir_.filePath("earlier.zaq"));
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (runningSaves() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(runningSaves(), 0);
    window_->startRecording();
    tick(6);
    QApplication::processEvents();
    EXPECT_EQ(framesInFile(tempDir_.filePath("earlier.zaq")).size(), 5u);
    opened = reopened();
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->frames.count(), 6u);
    EXPECT_EQ(opened->savedCount, 0u);
}

// A left journal whose recording cannot be written: a warning box names the journal, the reason
// and where it stays; the journal is offered again at the next start, and recovered once it can be.
TEST_F(JournalSafetyTest, ARecoveryThatCannotBeWrittenIsSaidAndOfferedAgain)
{
    struct Case {
        const char* name;
        QString reason;
        std::function<bool()> block;  // false: not possible on this machine
        std::function<void()> unblock;
    };
    std::unique_ptr<SmallDisk> disk;
    const std::string homePath = local(home_.path());
    const Case cases[] = {
        {"a folder that takes no new file", QStringLiteral("没有写入这个文件夹的权限"),
         [&] { return SmallDisk::lockFolder(homePath, true); },
         [&] { SmallDisk::lockFolder(homePath, false); }},
        {"a full disk", QStringLiteral("磁盘空间不足"),
         [&] {
             disk = std::make_unique<SmallDisk>(homePath, 64 << 10);
             return disk->valid() && disk->fill("filler");
         },
         [&] { QFile::remove(home_.filePath(QStringLiteral("filler"))); }},
    };
    int tried = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        leaveJournal({Bytes(30000, 1), Bytes(30000, 2)});
        std::error_code error;
        const QString folder = QString::fromStdString(frameStoreFolder(error));
        const QString journal = folder + QStringLiteral("/left.journal");
        if (!c.block()) {
            QFile::remove(journal);
            continue;
        }
        ++tried;
        load({plainImage(8, 8, 0)});
        const QRegularExpression expected(
            QStringLiteral("^无法恢复上次未保存的录像：\n") + QRegularExpression::escape(journal) +
            QStringLiteral("\n  无法写入 ") + QRegularExpression::escape(home_.path()) +
            QStringLiteral("/zaq-recovered-[0-9]{8}-[0-9]{6}\\.zaq：") + c.reason +
            QStringLiteral("\n  录像日志仍保留在 ") + QRegularExpression::escape(folder) +
            QStringLiteral("，下次启动时会再次恢复。$"));
        for (int start = 1; start <= 2; ++start) {
            SCOPED_TRACE(start);
            recoverJournals();
            waitForSaves();
            const std::vector<QMessageBox*> boxes = openMessageBoxes();
            ASSERT_EQ(boxes.size(), 1u);
            EXPECT_TRUE(expected.match(boxes[0]->text()).hasMatch()) << boxes[0]->text().toStdString();
            EXPECT_EQ(boxes[0]->icon(), QMessageBox::Warning);
            EXPECT_TRUE(QFile::exists(journal));
            closeBoxes();
        }
        c.unblock();
        recoverJournals();
        waitForSaves();
        const std::vector<QMessageBox*> boxes = openMessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_TRUE(boxes[0]->text().startsWith(QStringLiteral("已恢复上次未保存的录像：\n"))) << boxes[0]->text().toStdString();
        EXPECT_FALSE(QFile::exists(journal));
        const QStringList made = QDir(home_.path()).entryList({"zaq-recovered-*.zaq"}, QDir::Files);
        ASSERT_EQ(made.size(), 1);
        EXPECT_EQ(framesInFile(home_.filePath(made[0])), (std::vector<Bytes>{Bytes(30000, 1), Bytes(30000, 2)}));
        closeBoxes();
        QFile::remove(home_.filePath(made[0]));
        disk.reset();
    }
    if (tried == 0) GTEST_SKIP() << "neither case can be made here";
}

}  // namespace
}  // namespace zaq::test

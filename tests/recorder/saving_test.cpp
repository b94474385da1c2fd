// Saving: the dialog's settings, the snapshot a confirmation takes while recording goes on, the
// worker's result and the success box.
#include <sys/mount.h>
#include <sys/stat.h>

#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <thread>
#include <cstdio>
#include <mutex>
#include <string>

#include "format/file_bytes.h"
#include "format/recording_file.h"
#include "recording_fixture.h"
#include "format/packed_block.h"
#include "tests/support/pictures.h"
#include "tests/support/small_disk.h"
#include "tests/support/test_data.h"
#include "tests/tools/video_probe.h"

namespace zaq::test {
namespace {

const QString kSuccess = QStringLiteral("已成功保存录像文件！");

int successBoxes()
{
    int n = 0;
    for (QMessageBox* box : openMessageBoxes()) {
        if (box->text() == kSuccess) {
            EXPECT_EQ(box->windowTitle(), QStringLiteral("信息："));
            EXPECT_EQ(box->icon(), QMessageBox::Information);
            ++n;
        }
    }
    return n;
}

class SavingTest : public RecorderFixture {
protected:
    QLineEdit* fileNameEdit() { return saveDialog()->findChild<QLineEdit*>("fileNameEdit"); }
};

TEST_F(SavingTest, DialogHasTheSaveSettingsAndDoesNotBlock)
{
    load({plainImage(16, 16, 0xFF0000)});
    QFileDialog* dialog = saveDialog();
    window_->startRecording();
    button("按钮3")->click();
    // The click returned with the dialog open, and it blocks no other window.
    ASSERT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::NonModal);
    EXPECT_EQ(QApplication::activeModalWidget(), nullptr);
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    // The recording first and chosen, then the videos.
    EXPECT_EQ(dialog->nameFilters(),
              (QStringList{QStringLiteral("ZAQ录像文件 (*.zaq)"), QStringLiteral("MP4 视频（H.264） (*.mp4)"),
                           QStringLiteral("WebM 视频（VP9） (*.webm)"),
                           QStringLiteral("Matroska 视频（原始 JPEG 帧） (*.mkv)"), QStringLiteral("GIF 动画 (*.gif)")}));
    EXPECT_EQ(dialog->selectedNameFilter(), QStringLiteral("ZAQ录像文件"));
    auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(types, nullptr);
    ASSERT_EQ(types->count(), 5);
    EXPECT_EQ(types->itemText(0), QStringLiteral("ZAQ录像文件"));
    EXPECT_EQ(types->itemText(4), QStringLiteral("GIF 动画"));
    EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("zaq"));
    EXPECT_FALSE(dialog->testOption(QFileDialog::DontConfirmOverwrite));
    // Capture, the hot keys and the buttons go on while it is open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return globals_.frames.count() >= 2; }, 10000));
    hotkeys_->press(115);
    EXPECT_EQ(window_->windowTitle(), pausedCaption());
    button("按钮1")->click();
    EXPECT_EQ(window_->windowTitle(), recordingCaption());
    // A second click while it is open keeps the one dialog.
    button("按钮3")->click();
    EXPECT_TRUE(dialog->isVisible());
    dialog->reject();
    window_->stopRecording();
    waitForSaves();
    EXPECT_EQ(successBoxes(), 0);
}

TEST_F(SavingTest, SavingThroughTheDialogAddsTheSuffixAndRemembersThePath)
{
    load({plainImage(16, 16, 0xFF0000), plainImage(20, 10, 0x00FF00)});
    tick();
    tick();
    const QString typed = tempDir_.filePath("first");
    const QString saved = typed + ".zaq";

    button("按钮3")->click();
    ASSERT_NE(fileNameEdit(), nullptr);
    fileNameEdit()->setText(typed);
    static_cast<QDialog*>(saveDialog())->accept();
    waitForSaves();
    EXPECT_EQ(framesInFile(saved), framesOf(globals_.frames));
    EXPECT_EQ(successBoxes(), 1);
    EXPECT_EQ(globals_.frames.count(), 2u) << "saving leaves the list alone";

    // The next dialog opens with the confirmed path; cancelling writes nothing and keeps it.
    button("按钮3")->click();
    EXPECT_EQ(saveDialog()->selectedFiles().value(0), saved);
    fileNameEdit()->setText(tempDir_.filePath("cancelled.zaq"));
    saveDialog()->reject();
    button("按钮3")->click();
    EXPECT_EQ(saveDialog()->selectedFiles().value(0), saved);
    saveDialog()->reject();
    waitForSaves();
    EXPECT_FALSE(QFile::exists(tempDir_.filePath("cancelled.zaq")));
    EXPECT_EQ(successBoxes(), 1);
}

TEST_F(SavingTest, ConfirmingOverAnExistingFileAsksAndReplacesItWhole)
{
    load({plainImage(16, 16, 0xFF0000)});
    tick();
    const QString path = tempDir_.filePath("old.zaq");
    ASSERT_TRUE(writeFileBytes(local(path), Bytes(100000, 0x55)));

    // Accepts the overwrite question once it shows.
    bool asked = false;
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [&, poll] {
        for (QMessageBox* box : openMessageBoxes()) {
            if (QAbstractButton* yes = box->button(QMessageBox::Yes)) {
                asked = true;
                yes->click();
                poll->deleteLater();
                return;
            }
        }
    });
    poll->start(10);
    button("按钮3")->click();
    fileNameEdit()->setText(path);
    static_cast<QDialog*>(saveDialog())->accept();
    waitForSaves();
    EXPECT_TRUE(asked);
    EXPECT_EQ(readFileBytes(local(path)), encodeRecording(globals_.frames));
    EXPECT_EQ(successBoxes(), 1);
}

TEST_F(SavingTest, FileHoldsTheSnapshotWhileRecordingGoesOn)
{
    load({plainImage(16, 16, 0xFF0000), plainImage(24, 16, 0x0000FF), plainImage(32, 16, 0x00FF00)});
    window_->startRecording();
    tick();
    tick();
    tick();
    const std::vector<Bytes> atConfirmation = framesOf(globals_.frames);
    const QString path = tempDir_.filePath("snapshot.zaq");
    window_->saveConfirmed(path);
    // More frames, then a start that clears the list, while the worker may still run.
    tick();
    window_->startRecording();
    tick();
    window_->stopRecording();
    waitForSaves();
    EXPECT_EQ(framesInFile(path), atConfirmation);
    EXPECT_EQ(successBoxes(), 1);
}

// A save confirmed once recording is stopped or paused holds every frame of the recording, also
// those still being encoded at the stop.
TEST_F(SavingTest, ASaveAfterAStopOrPauseHoldsTheFramesThatWereInFlight)
{
    for (const bool pause : {false, true}) {
        SCOPED_TRACE(pause ? "paused" : "stopped");
        load({texturedImage(640, 480, 3), plainImage(16, 16, 0x00FF00)});
        window_->startRecording();
        tick();
        window_->captureTick();
        window_->captureTick();
        if (pause) {
            window_->pauseOrContinueRecording();
        } else {
            window_->stopRecording();
        }
        const QString path = tempDir_.filePath(pause ? "paused.zaq" : "stopped.zaq");
        button("按钮3")->click();
        fileNameEdit()->setText(path);
        static_cast<QDialog*>(saveDialog())->accept();
        waitForSaves();
        EXPECT_EQ(framesInFile(path).size(), 3u);
        EXPECT_EQ(framesInFile(path), framesOf(globals_.frames));
        TearDown();
    }
}

TEST_F(SavingTest, EmptyListSavesTheEightByteRecording)
{
    load({plainImage(8, 8, 0)});
    const QString path = tempDir_.filePath("empty.zaq");
    window_->saveConfirmed(path);
    waitForSaves();
    EXPECT_EQ(readFileBytes(local(path)), (Bytes{0x0D, 0x0F, 0x3E, 0x03, 0, 0, 0, 0}));
    EXPECT_EQ(successBoxes(), 1);
}

TEST_F(SavingTest, SeveralSavesMayRunAtOnce)
{
    load({plainImage(300, 200, 0x123456)});
    tick(4);
    const QStringList paths = {tempDir_.filePath("a.zaq"), tempDir_.filePath("b.zaq"),
                               tempDir_.filePath("c.zaq")};
    for (const QString& p : paths) window_->saveConfirmed(p);
    waitForSaves();
    for (const QString& p : paths) EXPECT_EQ(framesInFile(p), framesOf(globals_.frames)) << p.toStdString();
    EXPECT_EQ(successBoxes(), 3);
}

// A failed save says why in a warning box (a silent one would look like a save still running),
// and leaves what was there.
TEST_F(SavingTest, AFailedWriteSaysWhyAndLeavesWhatWasThere)
{
    load({plainImage(16, 16, 0xFF0000)});
    tick();
    // A folder where the file should go (rename cannot replace it), a path below a file, and a
    // name longer than the file system takes.
    const QString folder = tempDir_.filePath("taken.zaq");
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_TRUE(writeFileBytes(local(folder + "/inside"), Bytes{1, 2, 3}));
    const QString plainFile = tempDir_.filePath("plain");
    ASSERT_TRUE(writeFileBytes(local(plainFile), Bytes{4, 5}));

    window_->saveConfirmed(folder);
    window_->saveConfirmed(plainFile + "/below.zaq");
    window_->saveConfirmed(tempDir_.filePath(QString(256, QLatin1Char('n'))));
    waitForSaves();
    EXPECT_EQ(successBoxes(), 0);
    QStringList texts;
    for (QMessageBox* box : openMessageBoxes()) {
        EXPECT_EQ(box->windowTitle(), QStringLiteral("信息："));
        EXPECT_EQ(box->icon(), QMessageBox::Warning);
        texts.append(box->text());
    }
    texts.sort();
    QStringList expected = {QStringLiteral("保存录像文件失败：文件名太长"),
                            QStringLiteral("保存录像文件失败：文件夹不存在"),
                            QStringLiteral("保存录像文件失败：已有同名的文件夹")};
    expected.sort();
    EXPECT_EQ(texts, expected);
    EXPECT_EQ(readFileBytes(local(folder + "/inside")), (Bytes{1, 2, 3}));
    EXPECT_EQ(readFileBytes(local(plainFile)), (Bytes{4, 5}));
    QStringList left = QDir(tempDir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    left.removeOne(QFileInfo(globals_.tempImagePath).fileName());
    EXPECT_EQ(left, (QStringList{"plain", "taken.zaq"}))
        << "nothing left behind";
}

// The box names the true reason, and says whether a file that stood at the target was kept: every
// failure keeps it but one while it was being overwritten in place.
TEST(SaveFailureText, NamesTheReasonAndWhatBecameOfTheOldFile)
{
    using std::errc;
    const QString failed = QStringLiteral("保存录像文件失败：");
    const struct {
        std::error_code error;
        const char16_t* reason;
    } reasons[] = {
        {std::make_error_code(errc::no_such_file_or_directory), u"文件夹不存在"},
        {std::make_error_code(errc::not_a_directory), u"文件夹不存在"},
        {folderTakesNoNewFile(), u"这个文件夹不能存放文件"},
        {std::make_error_code(errc::permission_denied), u"没有写入这个文件夹的权限"},
        {std::make_error_code(errc::operation_not_permitted), u"没有写入这个文件夹的权限"},
        {std::make_error_code(errc::read_only_file_system), u"磁盘是只读的"},
        {std::make_error_code(errc::no_space_on_device), u"磁盘空间不足"},
        {std::error_code(EDQUOT, std::generic_category()), u"磁盘配额已用完"},
        {std::make_error_code(errc::file_too_large), u"文件太大，超出了这个磁盘允许的大小"},
        {std::make_error_code(errc::filename_too_long), u"文件名太长"},
        {std::make_error_code(errc::invalid_argument), u"文件名无效"},
        {std::make_error_code(errc::is_a_directory), u"已有同名的文件夹"},
        {std::make_error_code(errc::io_error), u"读写磁盘出错"},
        {overwrittenInPart(EIO), u"读写磁盘出错"},
        {std::make_error_code(errc::not_enough_memory), u"内存不足"},
        {std::make_error_code(errc::resource_unavailable_try_again), u"系统资源暂时不足"},
        {std::make_error_code(errc::too_many_files_open), u"打开的文件太多"},
        {videoSaveError(VideoSaveError::NoPictures), u"录像中没有画面"},
        {videoSaveError(VideoSaveError::EncodingFailed), u"视频编码失败"},
    };
    for (const auto& r : reasons) {
        const QString reason = QString::fromUtf16(r.reason);
        SCOPED_TRACE(r.error.message());
        EXPECT_EQ(saveFailureReason(r.error), reason);
        EXPECT_EQ(saveFailureText(r.error, false), failed + reason);
        EXPECT_EQ(saveFailureText(r.error, true),
                  failed + reason +
                      (fileOverwrittenInPart(r.error) ? QStringLiteral("。原有的文件已损坏。")
                                                      : QStringLiteral("。原有的文件保持不变。")));
    }
    // Our own codes share numbers with the system's (1, 2, 3), never their words.
    EXPECT_NE(saveFailureReason(notRegularFile()), QStringLiteral("没有写入这个文件夹的权限"));
    EXPECT_NE(saveFailureReason(noFileName()), QStringLiteral("文件夹不存在"));
}

// Saves that fail for what the system says of a real place: a folder that makes no file (/proc) is
// no missing folder, and a read-only disk is no lack of permission.
TEST_F(SavingTest, TheBoxNamesTheTrueReasonOfARefusedPlace)
{
    test::SmallDisk readOnly(local(tempDir_.filePath("cdrom")), 1 << 20);
    if (!readOnly.valid() ||
        ::mount(nullptr, readOnly.path().c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
        GTEST_SKIP() << "mounting a disk takes root";
    }
    load({plainImage(16, 16, 0xFF0000)});
    tick();
    window_->saveConfirmed(QStringLiteral("/proc/x.zaq"));
    window_->saveConfirmed(tempDir_.filePath("cdrom/x.zaq"));
    waitForSaves();
    QStringList texts;
    for (QMessageBox* box : openMessageBoxes()) texts.append(box->text());
    texts.sort();
    QStringList expected = {QStringLiteral("保存录像文件失败：这个文件夹不能存放文件"),
                            QStringLiteral("保存录像文件失败：磁盘是只读的")};
    expected.sort();
    EXPECT_EQ(texts, expected);
}

// The disk full: the recording saved over keeps its old content byte for byte and the box says so,
// whether the new file goes beside it or (in a folder that takes no new file, where the old file
// is rewritten) elsewhere first; once there is room, the rewrite replaces it in place.
TEST_F(SavingTest, AFullDiskKeepsTheOldRecordingAndSaysSo)
{
    test::SmallDisk disk(local(tempDir_.filePath("disk")), 3 << 20);
    if (!disk.valid()) {
        GTEST_SKIP() << "mounting a small disk takes root";
    }
    load({texturedImage(320, 200, 1), texturedImage(320, 200, 2), texturedImage(320, 200, 3)});
    tick(3);
    const Bytes old = test::randomBytes(5000, 3);
    const std::filesystem::path open = disk.path() / "open";
    const std::filesystem::path locked = disk.path() / "locked";
    for (const auto& folder : {open, locked}) {
        std::filesystem::create_directory(folder);
        ASSERT_TRUE(writeFileBytes((folder / "old.zaq").string(), old));
    }
    // Root too is refused a new file there, and may still rewrite the old one.
    ASSERT_TRUE(test::SmallDisk::lockFolder(locked, true));
    ASSERT_TRUE(disk.fill("filler"));

    const QString kept = QStringLiteral("保存录像文件失败：磁盘空间不足。原有的文件保持不变。");
    const struct {
        std::filesystem::path path;
        QString box;
    } saves[] = {
        {open / "old.zaq", kept},
        {locked / "old.zaq", kept},
        {open / "new.zaq", QStringLiteral("保存录像文件失败：磁盘空间不足")},
    };
    for (const auto& save : saves) {
        SCOPED_TRACE(save.path.string());
        window_->saveConfirmed(QString::fromStdString(save.path.string()));
        waitForSaves();
        const std::vector<QMessageBox*> boxes = openMessageBoxes();
        ASSERT_EQ(boxes.size(), 1u);
        EXPECT_EQ(boxes[0]->text(), save.box);
        EXPECT_EQ(boxes[0]->icon(), QMessageBox::Warning);
        boxes[0]->close();
    }
    for (const auto& folder : {open, locked}) {
        EXPECT_EQ(readFileBytes((folder / "old.zaq").string()), old) << folder.string();
    }
    EXPECT_FALSE(std::filesystem::exists(open / "new.zaq"));

    // With room again, the folder that takes no new file gets the whole recording in its old file.
    std::filesystem::remove(disk.path() / "filler");
    struct stat before {};
    ASSERT_EQ(::stat((locked / "old.zaq").c_str(), &before), 0);
    window_->saveConfirmed(QString::fromStdString((locked / "old.zaq").string()));
    waitForSaves();
    EXPECT_EQ(successBoxes(), 1);
    EXPECT_EQ(readFileBytes((locked / "old.zaq").string()), encodeRecording(globals_.frames));
    struct stat after {};
    ASSERT_EQ(::stat((locked / "old.zaq").c_str(), &after), 0);
    EXPECT_EQ(after.st_ino, before.st_ino) << "rewritten, not replaced";
    ASSERT_TRUE(test::SmallDisk::lockFolder(locked, false));
}

// While a save runs, the caption carries its progress after the state's own; with none running it
// is exactly the state's caption again.
TEST_F(SavingTest, TheCaptionShowsTheProgressOfRunningSaves)
{
    load({plainImage(16, 16, 0xFF0000)});
    tick();
    window_->stopRecording();
    // A save held open after its write: it counts as running until released.
    std::mutex hold;
    hold.lock();
    ASSERT_TRUE(startSaveWorker(recordingSaveJob(globals_.frames, local(tempDir_.filePath("held.zaq"))),
                                [&](bool, std::error_code) { const std::lock_guard wait(hold); }));
    window_->showSaveProgress();
    const QString saving = stoppedCaption() + QStringLiteral("（保存中 100%）");
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->windowTitle() == saving; }, 10000))
        << window_->windowTitle().toStdString();
    window_->startRecording();
    EXPECT_EQ(window_->windowTitle(), recordingCaption() + QStringLiteral("（保存中 100%）"));
    window_->stopRecording();
    hold.unlock();
    waitForSaves();
    ASSERT_TRUE(QTest::qWaitFor([&] { return window_->windowTitle() == stoppedCaption(); }, 10000))
        << window_->windowTitle().toStdString();
}

// Each file type of the dialog with a name typed bare, and a name whose own extension wins over
// the type chosen: what is written, as ffprobe reads it.
TEST_F(SavingTest, TheChosenTypeOrTheNamesExtensionDecidesWhatIsWritten)
{
    load({texturedImage(96, 64, 1), texturedImage(96, 64, 2), texturedImage(96, 64, 3)});
    window_->startRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return globals_.frames.count() >= 4; }, 20000));
    window_->stopRecording();
    window_->landFramesInFlight();
    const int frames = int(globals_.frames.count());
    struct Case {
        const char* type;
        const char* typed;
        const char* written;
        const char* codec;  // null: a recording
    };
    const Case cases[] = {
        {"ZAQ录像文件", "bare", "bare.zaq", nullptr},
        {"MP4 视频（H.264）", "clip", "clip.mp4", "h264"},
        {"WebM 视频（VP9）", "clip", "clip.webm", "vp9"},
        {"Matroska 视频（原始 JPEG 帧）", "clip", "clip.mkv", "mjpeg"},
        {"GIF 动画", "clip", "clip.gif", "gif"},
        {"MP4 视频（H.264）", "named.gif", "named.gif", "gif"},
    };
    int saved = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.written);
        button("按钮3")->click();
        QFileDialog* dialog = saveDialog();
        // Chosen in the list with the keyboard, as a user would.
        auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
        ASSERT_NE(types, nullptr);
        QTest::keyClick(types, Qt::Key_Home);
        while (types->currentText() != QString::fromUtf8(c.type) && types->currentIndex() + 1 < types->count()) {
            QTest::keyClick(types, Qt::Key_Down);
        }
        ASSERT_EQ(dialog->selectedNameFilter(), QString::fromUtf8(c.type));
        fileNameEdit()->setText(tempDir_.filePath(c.typed));
        static_cast<QDialog*>(dialog)->accept();
        waitForSaves();
        EXPECT_EQ(successBoxes(), ++saved);
        const QString path = tempDir_.filePath(c.written);
        ASSERT_TRUE(QFile::exists(path));
        if (c.codec == nullptr) {
            EXPECT_EQ(framesInFile(path), framesOf(globals_.frames));
            continue;
        }
        const Probe video = probe(local(path));
        EXPECT_EQ(video.codec, c.codec);
        EXPECT_EQ(video.width, 96);
        EXPECT_EQ(video.height, 64);
        EXPECT_EQ(video.frames, frames);
    }

    // A recording without frames makes no video, and says so.
    window_->startRecording();
    window_->stopRecording();
    window_->saveConfirmed(tempDir_.filePath("nothing.mp4"));
    waitForSaves();
    QStringList texts;
    for (QMessageBox* box : openMessageBoxes()) texts.append(box->text());
    EXPECT_TRUE(texts.contains(QStringLiteral("保存录像文件失败：录像中没有画面"))) << texts.join(' ').toStdString();
    EXPECT_FALSE(QFile::exists(tempDir_.filePath("nothing.mp4")));
}

// A grab slower than the tick's period, so that most ticks are missed.
class SlowGrab final : public FakeScreenGrab {
public:
    using FakeScreenGrab::FakeScreenGrab;
    ScreenImage grab() override
    {
        std::this_thread::sleep_for(std::chrono::milliseconds(120));
        return FakeScreenGrab::grab();
    }
};

// A recording starved of ticks, with a pause, saved as a video: it lasts as long as the recording
// went on, the pause left out.
TEST_F(SavingTest, AVideoLastsAsLongAsTheRecordingWhateverTicksWereMissed)
{
    load({plainImage(64, 48, 0x0000FF)});
    setScreenGrabBackend(std::make_unique<SlowGrab>(std::vector<ScreenImage>{
        texturedImage(64, 48, 1), texturedImage(64, 48, 2), texturedImage(64, 48, 3)}));
    using Clock = std::chrono::steady_clock;
    // Each span is taken outside the calls that start and end it, so it holds the time recorded.
    const auto start = Clock::now();
    window_->startRecording();
    QTest::qWait(1500);
    window_->pauseOrContinueRecording();
    const auto paused = Clock::now();
    QTest::qWait(1000);
    const auto continued = Clock::now();
    window_->pauseOrContinueRecording();
    QTest::qWait(1500);
    window_->stopRecording();
    const auto stopped = Clock::now();
    const double recorded = std::chrono::duration<double>((paused - start) + (stopped - continued)).count();

    const QString path = tempDir_.filePath("starved.mp4");
    window_->landFramesInFlight();
    window_->saveConfirmed(path);
    waitForSaves();
    ASSERT_EQ(successBoxes(), 1);
    const std::size_t frames = globals_.frames.count();
    ASSERT_GE(frames, 3u);
    EXPECT_LT(double(frames) * 0.05, recorded * 0.75) << "the ticks were not starved";
    const Probe video = probe(local(path));
    EXPECT_EQ(video.codec, "h264");
    EXPECT_EQ(video.frames, int(frames));
    EXPECT_NEAR(video.duration, recorded, recorded * 0.05) << frames << " frames";
}

// Frames at the times a busy recorder took them (ticks missed, one late and the next early, a
// pause left out of the times), saved as each kind of video: every frame on its own tick of a
// 20-a-second video, decode times that only increase, nothing for ffmpeg to warn about, and the
// length of the recording.
TEST(VideoSaving, FramesAtIrregularTicksKeepCleanTimeStamps)
{
    std::vector<std::uint32_t> times = {0, 50, 100, 250, 300, 335, 362, 400, 450, 1850, 1900, 1950};
    // Then three seconds of ticks a few milliseconds early or late, long enough for the encoders
    // to reorder frames.
    for (std::uint32_t tick = 40; tick < 100; ++tick) {
        times.push_back(tick * 50 + (tick % 3) * 4 - 4);
    }
    constexpr std::int64_t endMs = 5000;
    FrameList frames;
    for (std::size_t i = 0; i < times.size(); ++i) {
        frames.append(packBlock(makeJpeg(texturedPixels(64, 48, std::uint32_t(i % 5 + 1)))));
    }
    QTemporaryDir folder;
    for (const char* extension : {"mp4", "webm", "mkv", "gif"}) {
        SCOPED_TRACE(extension);
        const std::string path = local(folder.filePath(QStringLiteral("clip.") + QLatin1String(extension)));
        std::error_code error;
        const SaveJob job = saveJobFor(QString::fromLatin1(extension), frames, times, endMs, path);
        ASSERT_TRUE(job([](std::uint64_t, std::uint64_t) {}, error)) << error.message();
        const Timing t = timing(path);
        EXPECT_EQ(t.frameRate, "20/1");
        EXPECT_EQ(t.decodeTimes.size(), times.size());
        EXPECT_TRUE(std::adjacent_find(t.decodeTimes.begin(), t.decodeTimes.end(), std::greater_equal<>()) ==
                    t.decodeTimes.end());
        EXPECT_EQ(t.warnings, "");
        const Probe video = probe(path);
        EXPECT_EQ(video.frames, int(times.size()));
        EXPECT_NEAR(video.duration, 5.0, 0.011);
    }
}

}  // namespace
}  // namespace zaq::test

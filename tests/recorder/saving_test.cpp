// Saving: the dialog's settings, the snapshot a confirmation takes while recording goes on, the
// worker's result and the success box.
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QTimer>
#include <string>

#include "format/file_bytes.h"
#include "format/recording_file.h"
#include "recording_fixture.h"

namespace zaq::test {
namespace {

const QString kSuccess = QStringLiteral("已成功保存录像文件！");

std::string local(const QString& path) { return QFile::encodeName(path).toStdString(); }

std::vector<Bytes> framesOf(const FrameList& list)
{
    std::vector<Bytes> frames;
    for (std::size_t i = 1; i <= list.count(); ++i) {
        const ByteView f = list.item(i);
        frames.emplace_back(f.begin(), f.end());
    }
    return frames;
}

std::vector<Bytes> framesInFile(const QString& path)
{
    return framesOf(decodeRecording(readFileBytes(local(path))));
}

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
    // Waits until every worker has finished and whatever it posted has been handled.
    void waitForSaves()
    {
        ASSERT_TRUE(QTest::qWaitFor([] { return runningSaves() == 0; }, 30000));
        QApplication::processEvents();
    }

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
    EXPECT_EQ(dialog->nameFilters(), QStringList{QStringLiteral("ZAQ录像文件 (*.zaq)")});
    auto* types = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
    ASSERT_NE(types, nullptr);
    ASSERT_EQ(types->count(), 1);
    EXPECT_EQ(types->itemText(0), QStringLiteral("ZAQ录像文件"));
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

TEST_F(SavingTest, AFailedWriteShowsNothingAndLeavesWhatWasThere)
{
    load({plainImage(16, 16, 0xFF0000)});
    tick();
    // A folder where the file should go (rename cannot replace it), and a path below a file.
    const QString folder = tempDir_.filePath("taken.zaq");
    ASSERT_TRUE(QDir().mkdir(folder));
    ASSERT_TRUE(writeFileBytes(local(folder + "/inside"), Bytes{1, 2, 3}));
    const QString plainFile = tempDir_.filePath("plain");
    ASSERT_TRUE(writeFileBytes(local(plainFile), Bytes{4, 5}));

    window_->saveConfirmed(folder);
    window_->saveConfirmed(plainFile + "/below.zaq");
    waitForSaves();
    EXPECT_EQ(successBoxes(), 0);
    EXPECT_EQ(readFileBytes(local(folder + "/inside")), (Bytes{1, 2, 3}));
    EXPECT_EQ(readFileBytes(local(plainFile)), (Bytes{4, 5}));
    QStringList left = QDir(tempDir_.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    left.removeOne(QFileInfo(globals_.tempImagePath).fileName());
    EXPECT_EQ(left, (QStringList{"plain", "taken.zaq"}))
        << "nothing left behind";
}

}  // namespace
}  // namespace zaq::test

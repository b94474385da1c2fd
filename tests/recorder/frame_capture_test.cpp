// The capture tick: one frame per tick whatever fails, the indicator, and when the quality and
// grey choices take effect.
#include <QFile>
#include <QTimer>
#include <string>

#include "format/file_bytes.h"
#include "recording_fixture.h"

namespace zaq::test {
namespace {

const Bytes kEmptyPackedBlock = {0x0D, 0x0F, 0x3E, 0x03, 0, 0, 0, 0};

class FrameCaptureTest : public RecorderFixture {};

TEST_F(FrameCaptureTest, EachTickAppendsOneFrameWhateverFails)
{
    const Bytes good = plainBmp(40, 30, 0x3366CC);
    const Bytes other = plainBmp(24, 12, 0xCC6633);
    struct Case {
        const char* name;
        std::vector<Bytes> grabs;
        bool unwritableTemp;
        // Per tick: the width of the frame's JPEG, or 0 for the empty packed block.
        std::vector<int> widths;
    };
    const std::vector<Case> table = {
        {"good grabs", {good, other, good}, false, {40, 24, 40}},
        {"every grab fails", {Bytes{}}, false, {0, 0, 0}},
        {"a failed grab between good ones", {good, Bytes{}, other}, false, {40, 0, 24}},
        {"temporary file cannot be written", {good}, true, {0, 0, 0}},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        load(c.grabs);
        if (c.unwritableTemp) globals_.tempImagePath = tempDir_.filePath("missing-folder/frame.tmp");
        for (std::size_t i = 0; i < c.widths.size(); ++i) window_->captureTick();
        ASSERT_EQ(globals_.frames.count(), c.widths.size());
        for (std::size_t i = 0; i < c.widths.size(); ++i) {
            const ByteView frame = globals_.frames.item(i + 1);
            if (c.widths[i] == 0) {
                EXPECT_EQ(Bytes(frame.begin(), frame.end()), kEmptyPackedBlock) << "tick " << i + 1;
            } else {
                EXPECT_EQ(frameFacts(i + 1).width, c.widths[i]) << "tick " << i + 1;
            }
        }
        TearDown();
    }
}

// When the conversion refuses what the grab wrote, the file still holds the grab, and that is the
// frame: packed as it is, whatever it is.
TEST_F(FrameCaptureTest, AGrabTheEncoderRefusesBecomesTheFrameAsItIs)
{
    Bytes eightBit = plainBmp(8, 4, 0x112233);
    eightBit[28] = 8;  // bits per pixel: only 24-bit BMPs are read
    const Bytes notAPicture = {'n', 'o', 't', ' ', 'a', ' ', 'p', 'i', 'c', 't', 'u', 'r', 'e'};
    load({eightBit, notAPicture});
    window_->captureTick();
    window_->captureTick();
    ASSERT_EQ(globals_.frames.count(), 2u);
    EXPECT_EQ(unpackBlock(globals_.frames.item(1)), eightBit);
    EXPECT_EQ(unpackBlock(globals_.frames.item(2)), notAPicture);
}

TEST_F(FrameCaptureTest, TheTemporaryFileHoldsTheLastFramesJpeg)
{
    load({plainBmp(40, 30, 0x3366CC), plainBmp(64, 20, 0x102030)});
    // A longer old content must not survive behind the new one.
    ASSERT_TRUE(writeFileBytes(QFile::encodeName(globals_.tempImagePath).toStdString(),
                               Bytes(300000, 0xAB)));
    window_->captureTick();
    window_->captureTick();
    const Bytes file = readFileBytes(QFile::encodeName(globals_.tempImagePath).toStdString());
    EXPECT_EQ(file, unpackBlock(globals_.frames.item(2)));
    EXPECT_EQ(jpegFacts(file).value_or(JpegFacts{}).width, 64);
}

TEST_F(FrameCaptureTest, IndicatorSwapsAtEveryTick)
{
    load({plainBmp(8, 8, 0)});
    window_->captureTick();
    EXPECT_EQ(indicator()->backgroundColour(), kIndicatorRed);
    window_->captureTick();
    EXPECT_EQ(indicator()->backgroundColour(), kIndicatorWhite);
    // A pause leaves it red: the next tick turns it white.
    window_->startRecording();
    window_->captureTick();
    window_->pauseOrContinueRecording();
    ASSERT_EQ(indicator()->backgroundColour(), kIndicatorRed);
    window_->pauseOrContinueRecording();
    window_->captureTick();
    EXPECT_EQ(indicator()->backgroundColour(), kIndicatorWhite);
}

// Closes the next box that appears, after `ticksWhileOpen` more frames have been captured.
void closeBoxAfterTicks(const RecorderGlobals& globals, std::size_t ticksWhileOpen,
                        QMessageBox** seen = nullptr)
{
    auto* poll = new QTimer;
    const std::size_t start = globals.frames.count();
    QObject::connect(poll, &QTimer::timeout, poll, [=, &globals] {
        const auto boxes = openMessageBoxes();
        if (boxes.empty() || globals.frames.count() < start + ticksWhileOpen) return;
        if (seen) *seen = boxes.front();
        EXPECT_EQ(boxes.front()->windowTitle(), QStringLiteral("信息："));
        EXPECT_EQ(boxes.front()->text(), QStringLiteral("设置成功！"));
        EXPECT_EQ(boxes.front()->icon(), QMessageBox::Information);
        EXPECT_EQ(boxes.front()->buttons().size(), 1);
        EXPECT_NE(boxes.front()->button(QMessageBox::Ok), nullptr);
        boxes.front()->button(QMessageBox::Ok)->click();
        poll->deleteLater();
    });
    poll->start(10);
}

TEST_F(FrameCaptureTest, QualityTakesEffectOnlyWhenAppliedAndGreyAtTheNextTick)
{
    load({plainBmp(64, 48, 0x80C040)});
    // Quantisation table 0 starts with 16 × scale: 8 at quality 75, 16 at 50, 1 at 100.
    window_->captureTick();
    EXPECT_EQ(frameFacts(1).quantTables[0][0], 8u);
    EXPECT_EQ(frameFacts(1).components.size(), 3u);

    control<QRadioButton>("单选框3")->setChecked(true);
    window_->captureTick();
    EXPECT_EQ(frameFacts(2).quantTables[0][0], 8u) << "not applied yet";

    closeBoxAfterTicks(globals_, 0);
    button("图形按钮1")->click();
    EXPECT_EQ(globals_.captureQuality, 50);
    window_->captureTick();
    EXPECT_EQ(frameFacts(3).quantTables[0][0], 16u);

    control<QCheckBox>("选择框1")->setChecked(true);
    window_->captureTick();
    EXPECT_EQ(frameFacts(4).components.size(), 1u) << "grey without applying";
    EXPECT_EQ(frameFacts(4).quantTables[0][0], 16u);

    control<QRadioButton>("单选框1")->setChecked(true);
    closeBoxAfterTicks(globals_, 0);
    button("图形按钮1")->click();
    control<QCheckBox>("选择框1")->setChecked(false);
    window_->captureTick();
    EXPECT_EQ(frameFacts(5).components.size(), 3u);
    EXPECT_EQ(frameFacts(5).quantTables[0][0], 1u);
    // Earlier frames keep what they were made with.
    EXPECT_EQ(frameFacts(2).quantTables[0][0], 8u);
}

TEST_F(FrameCaptureTest, ApplyWithNothingChangedKeepsTheQualityAndConfirms)
{
    load({plainBmp(8, 8, 0)});
    QMessageBox* seen = nullptr;
    closeBoxAfterTicks(globals_, 0, &seen);
    button("图形按钮1")->click();
    EXPECT_NE(seen, nullptr);
    EXPECT_EQ(globals_.captureQuality, 75);
}

TEST_F(FrameCaptureTest, RecordingGoesOnWhileTheConfirmationIsOpen)
{
    load({plainBmp(32, 32, 0x00FF00)});
    window_->startRecording();
    control<QRadioButton>("单选框3")->setChecked(true);
    // The box is closed only once the timer has captured two more frames while it was open.
    QMessageBox* seen = nullptr;
    closeBoxAfterTicks(globals_, 2, &seen);
    button("图形按钮1")->click();
    ASSERT_NE(seen, nullptr);
    EXPECT_GE(globals_.frames.count(), 2u);
    EXPECT_EQ(globals_.captureQuality, 50);
    window_->stopRecording();
}

}  // namespace
}  // namespace zaq::test

// The capture tick with its encoder threads: one frame per tick taken whatever fails, frames in
// tick order with the settings of their tick, byte for byte the one-thread pipeline's, missed
// ticks, the temporary file, the indicator, when the quality and grey choices take effect, and
// ticks of an unchanged screen, which make no new picture yet save the same file.
#include <QFile>
#include <QTimer>
#include <string>

#include "encoder/frame_image_encoding.h"
#include "format/file_bytes.h"
#include "format/recording_file.h"
#include "recorder/capture_pipeline.h"
#include "recording_fixture.h"

namespace zaq::test {
namespace {

const Bytes kEmptyPackedBlock = {0x0D, 0x0F, 0x3E, 0x03, 0, 0, 0, 0};

class FrameCaptureTest : public RecorderFixture {};

TEST_F(FrameCaptureTest, EachTickAppendsOneFrameWhateverFails)
{
    const ScreenImage good = plainImage(40, 30, 0x3366CC);
    const ScreenImage other = plainImage(24, 12, 0xCC6633);
    struct Case {
        const char* name;
        std::vector<ScreenImage> grabs;
        bool unwritableTemp;
        // Per tick: the width of the frame's JPEG, or 0 for the empty packed block.
        std::vector<int> widths;
    };
    const std::vector<Case> table = {
        {"good grabs", {good, other, good}, false, {40, 24, 40}},
        {"every grab fails", {ScreenImage{}}, false, {0, 0, 0}},
        {"a failed grab between good ones", {good, ScreenImage{}, other}, false, {40, 0, 24}},
        // The frames are made in memory: a temporary folder that cannot be written costs nothing.
        {"temporary file cannot be written", {good, other}, true, {40, 24, 24}},
    };
    for (const Case& c : table) {
        SCOPED_TRACE(c.name);
        load(c.grabs);
        if (c.unwritableTemp) globals_.tempImagePath = tempDir_.filePath("missing-folder/frame.tmp");
        tick(static_cast<int>(c.widths.size()));
        ASSERT_EQ(globals_.frames.count(), c.widths.size());
        for (std::size_t i = 0; i < c.widths.size(); ++i) {
            if (c.widths[i] == 0) {
                EXPECT_EQ(globals_.frames.item(i + 1), kEmptyPackedBlock) << "tick " << i + 1;
            } else {
                EXPECT_EQ(frameFacts(i + 1).width, c.widths[i]) << "tick " << i + 1;
            }
        }
        TearDown();
    }
}

// A grab the encoder cannot take (JPEG sides end at 65500 pixels) becomes the frame as a file
// holding the grab would: its BMP, packed.
TEST_F(FrameCaptureTest, AGrabTheEncoderRefusesBecomesItsBmp)
{
    const ScreenImage wide = plainImage(70000, 1, 0x112233);
    load({wide});
    tick();
    ASSERT_EQ(globals_.frames.count(), 1u);
    EXPECT_EQ(unpackBlock(globals_.frames.item(1)), bmp24Of(wide));
}

// Ticks close together, each with its own picture and settings, give frames in tick order, each
// byte for byte the JPEG the one-file pipeline made of its grab: the grab as a BMP file converted
// in place with the settings of that tick.
TEST_F(FrameCaptureTest, FramesLandInTickOrderWithTheSettingsOfTheirTick)
{
    const std::vector<ScreenImage> grabs = {
        // A large picture before small ones: the small ones are finished first.
        texturedImage(640, 480, 5),
        plainImage(16, 8, 0x00FF00), plainImage(24, 8, 0x0000FF), plainImage(32, 8, 0xFF0000),
        plainImage(40, 8, 0x808080), plainImage(48, 8, 0x102030)};
    load(grabs);
    window_->startRecording();
    struct Settings {
        bool grey;
        const char* radio;  // the quality applied before the tick, or nullptr
        int quality;
    };
    const Settings settings[] = {{false, nullptr, 75}, {true, nullptr, 75}, {true, "单选框3", 50},
                                 {false, "单选框1", 100}, {false, nullptr, 100}, {true, "单选框2", 75}};
    for (const Settings& s : settings) {
        control<QCheckBox>("选择框1")->setChecked(s.grey);
        if (s.radio) {
            control<QRadioButton>(s.radio)->setChecked(true);
            // Applying without its box: the value is what the tick reads.
            globals_.captureQuality = s.quality;
        }
        window_->captureTick();
        // No wait between ticks, as long as the pipeline has room for the next grab.
        if (&s == &settings[1] || &s == &settings[3]) window_->landFramesInFlight();
    }
    window_->landFramesInFlight();
    ASSERT_EQ(globals_.frames.count(), grabs.size());
    const std::string bmpPath = tempDir_.filePath("grab.bmp").toStdString();
    for (std::size_t i = 0; i < grabs.size(); ++i) {
        SCOPED_TRACE("frame " + std::to_string(i + 1));
        ASSERT_TRUE(writeFileBytes(bmpPath, bmp24Of(grabs[i])));
        ASSERT_EQ(convertToJpeg(bmpPath, bmpPath, settings[i].grey ? 1 : 0, settings[i].quality, true, 30), 1);
        EXPECT_EQ(unpackBlock(globals_.frames.item(i + 1)), readFileBytes(bmpPath));
    }
    window_->stopRecording();
}

// Every tick taken grabs once and gives one frame; a tick the pipeline has no room for grabs
// nothing and adds nothing.
TEST_F(FrameCaptureTest, MissedTicksTakeNoGrabAndAddNoFrame)
{
    // Each grab differs from the one before, so that every frame is encoded and the encoders fill.
    const ScreenImage one = texturedImage(800, 600, 9), other = texturedImage(800, 600, 10);
    std::vector<ScreenImage> grabs;
    for (int i = 0; i < 41; ++i) grabs.push_back(i % 2 ? other : one);
    load(grabs);
    window_->startRecording();
    const int grabsBefore = grab_->grabCount();
    std::uint32_t blinks = 0;
    for (int i = 0; i < 40; ++i) {
        const std::uint32_t colour = indicator()->backgroundColour();
        window_->captureTick();
        blinks += indicator()->backgroundColour() != colour;
    }
    window_->stopRecording();
    window_->landFramesInFlight();
    const std::size_t taken = static_cast<std::size_t>(grab_->grabCount() - grabsBefore);
    EXPECT_EQ(globals_.frames.count(), taken);
    EXPECT_EQ(blinks, taken);
    EXPECT_GE(taken, 2u) << "an encoder and a waiting grab at least";
}

// The temporary file is not touched while recording; once a stop or pause has let the frames in
// flight land, it holds the last frame's picture.
TEST_F(FrameCaptureTest, AfterAStopOrPauseTheTemporaryFileHoldsTheLastFramesJpeg)
{
    load({plainImage(40, 30, 0x3366CC), plainImage(64, 20, 0x102030), plainImage(8, 8, 0xFFFFFF)});
    const std::string temp = QFile::encodeName(globals_.tempImagePath).toStdString();
    // A longer old content must not survive behind the new one.
    const Bytes old(300000, 0xAB);
    ASSERT_TRUE(writeFileBytes(temp, old));
    window_->startRecording();
    tick();
    window_->captureTick();
    EXPECT_EQ(readFileBytes(temp), old);
    window_->pauseOrContinueRecording();  // the second frame may still be in flight
    ASSERT_TRUE(QTest::qWaitFor([&] { return globals_.frames.count() == 2; }, 10000));
    const Bytes file = readFileBytes(temp);
    EXPECT_EQ(file, unpackBlock(globals_.frames.item(2)));
    EXPECT_EQ(jpegFacts(file).value_or(JpegFacts{}).width, 64);

    window_->pauseOrContinueRecording();
    window_->captureTick();
    window_->stopRecording();
    ASSERT_TRUE(QTest::qWaitFor([&] { return readFileBytes(temp) != file; }, 10000));
    EXPECT_EQ(globals_.frames.count(), 3u);
    EXPECT_EQ(readFileBytes(temp), unpackBlock(globals_.frames.item(3)));
}

// A start empties the list: frames of the previous recording still in flight never land in it.
TEST_F(FrameCaptureTest, AStartDropsTheFramesOfThePreviousRecordingInFlight)
{
    load({plainImage(300, 200, 0xFF0000), plainImage(300, 200, 0xFF0000), plainImage(20, 10, 0x0000FF)});
    window_->startRecording();
    window_->captureTick();
    window_->captureTick();
    window_->startRecording();
    tick();
    // Whatever the earlier frames did meanwhile, they are gone.
    QCoreApplication::processEvents();
    ASSERT_EQ(globals_.frames.count(), 1u);
    EXPECT_EQ(frameFacts(1).width, 20);
    window_->stopRecording();
}

// Ticks whose screen did not change repeat the frame before; the saved recording is byte for byte
// the one made with every tick's grab encoded with that tick's settings.
TEST_F(FrameCaptureTest, AnUnchangedScreenSavesTheFileEveryTickEncodedWouldGive)
{
    const ScreenImage first = texturedImage(96, 64, 3);
    const ScreenImage firstAgain = texturedImage(96, 64, 3);  // the same pixels in another buffer
    const ScreenImage second = texturedImage(96, 64, 4);
    std::vector<std::uint32_t> onePixelOff(96 * 64, 0);
    for (int y = 0; y < 64; ++y) {
        for (int x = 0; x < 96; ++x) {
            const std::uint8_t* p = second.row(y) + 4 * x;
            onePixelOff[std::size_t(y) * 96 + x] = std::uint32_t(p[2]) << 16 | std::uint32_t(p[1]) << 8 | p[0];
        }
    }
    onePixelOff.back() ^= 1;
    const ScreenImage third = makeScreenImage(96, 64, onePixelOff);
    struct Tick {
        const char* what;
        ScreenImage grab;
        bool grey;
        int quality;
        bool pauseBefore;
    };
    const std::vector<Tick> ticks = {
        {"first", first, false, 75, false},
        {"same pixels", firstAgain, false, 75, false},
        {"same buffer", first, false, 75, false},
        {"changed", second, false, 75, false},
        {"same", second, false, 75, false},
        {"grey switched on", second, true, 75, false},
        {"same in grey", second, true, 75, false},
        {"quality changed", second, true, 50, false},
        {"same after a pause", second, true, 50, true},
        {"one pixel changed", third, true, 50, false},
        {"same again", third, true, 50, false},
    };
    std::vector<ScreenImage> grabs;
    for (const Tick& t : ticks) grabs.push_back(t.grab);
    load(grabs);
    window_->startRecording();
    FrameList everyTickEncoded;
    for (const Tick& t : ticks) {
        SCOPED_TRACE(t.what);
        if (t.pauseBefore) {
            window_->pauseOrContinueRecording();
            window_->pauseOrContinueRecording();
        }
        control<QCheckBox>("选择框1")->setChecked(t.grey);
        globals_.captureQuality = t.quality;
        window_->captureTick();
        everyTickEncoded.append(makeCapturedFrame({t.grab, t.grey ? 1 : 0, t.quality}).packed);
    }
    window_->stopRecording();
    window_->landFramesInFlight();
    ASSERT_EQ(globals_.frames.count(), ticks.size());
    const QString path = tempDir_.filePath("still.zaq");
    window_->saveConfirmed(path);
    ASSERT_TRUE(QTest::qWaitFor([] { return runningSaves() == 0; }, 60000));
    const std::string reference = tempDir_.filePath("every-tick.zaq").toStdString();
    std::error_code error;
    ASSERT_TRUE(writeRecordingFile(reference, everyTickEncoded, error)) << error.message();
    const Bytes saved = readFileBytes(QFile::encodeName(path).toStdString());
    ASSERT_FALSE(saved.empty());
    EXPECT_EQ(saved, readFileBytes(reference));
}

// Where the backend tells that the screen is as at the last grab, the tick takes no grab; the
// frame is still there, whole.
TEST_F(FrameCaptureTest, AStillScreenIsNotGrabbedWhereTheBackendCanTell)
{
    class StillScreen : public FakeScreenGrab {
    public:
        using FakeScreenGrab::FakeScreenGrab;
        bool unchangedSince(const ScreenImage&) override { return still; }
        bool still = true;
    };
    load({});
    const ScreenImage screen = texturedImage(64, 48, 7);
    auto backend = std::make_unique<StillScreen>(std::vector<ScreenImage>{screen, plainImage(64, 48, 0x0000FF)});
    StillScreen* still = backend.get();
    setScreenGrabBackend(std::move(backend));
    window_->startRecording();
    tick(3);
    EXPECT_EQ(still->grabCount(), 1) << "the first frame of a recording is grabbed";
    still->still = false;
    tick();
    EXPECT_EQ(still->grabCount(), 2);
    window_->stopRecording();
    ASSERT_EQ(globals_.frames.count(), 4u);
    for (std::size_t i = 1; i <= 3; ++i) EXPECT_EQ(globals_.frames.item(i), globals_.frames.item(1)) << i;
    EXPECT_EQ(unpackBlock(globals_.frames.item(1)), makeCapturedFrame({screen, 0, 75}).picture);
    EXPECT_NE(globals_.frames.item(4), globals_.frames.item(1));
}

TEST_F(FrameCaptureTest, IndicatorSwapsAtEveryTick)
{
    load({plainImage(8, 8, 0)});
    tick();
    EXPECT_EQ(indicator()->backgroundColour(), kIndicatorRed);
    tick();
    EXPECT_EQ(indicator()->backgroundColour(), kIndicatorWhite);
    // A pause leaves it red: the next tick turns it white.
    window_->startRecording();
    tick();
    window_->pauseOrContinueRecording();
    ASSERT_EQ(indicator()->backgroundColour(), kIndicatorRed);
    window_->pauseOrContinueRecording();
    tick();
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
    load({plainImage(64, 48, 0x80C040)});
    // Quantisation table 0 starts with 16 × scale: 8 at quality 75, 16 at 50, 1 at 100.
    tick();
    EXPECT_EQ(frameFacts(1).quantTables[0][0], 8u);
    EXPECT_EQ(frameFacts(1).components.size(), 3u);

    control<QRadioButton>("单选框3")->setChecked(true);
    tick();
    EXPECT_EQ(frameFacts(2).quantTables[0][0], 8u) << "not applied yet";

    closeBoxAfterTicks(globals_, 0);
    button("图形按钮1")->click();
    EXPECT_EQ(globals_.captureQuality, 50);
    tick();
    EXPECT_EQ(frameFacts(3).quantTables[0][0], 16u);

    control<QCheckBox>("选择框1")->setChecked(true);
    tick();
    EXPECT_EQ(frameFacts(4).components.size(), 1u) << "grey without applying";
    EXPECT_EQ(frameFacts(4).quantTables[0][0], 16u);

    control<QRadioButton>("单选框1")->setChecked(true);
    closeBoxAfterTicks(globals_, 0);
    button("图形按钮1")->click();
    control<QCheckBox>("选择框1")->setChecked(false);
    tick();
    EXPECT_EQ(frameFacts(5).components.size(), 3u);
    EXPECT_EQ(frameFacts(5).quantTables[0][0], 1u);
    // Earlier frames keep what they were made with.
    EXPECT_EQ(frameFacts(2).quantTables[0][0], 8u);
}

TEST_F(FrameCaptureTest, ApplyWithNothingChangedKeepsTheQualityAndConfirms)
{
    load({plainImage(8, 8, 0)});
    QMessageBox* seen = nullptr;
    closeBoxAfterTicks(globals_, 0, &seen);
    button("图形按钮1")->click();
    EXPECT_NE(seen, nullptr);
    EXPECT_EQ(globals_.captureQuality, 75);
}

TEST_F(FrameCaptureTest, RecordingGoesOnWhileTheConfirmationIsOpen)
{
    load({plainImage(32, 32, 0x00FF00)});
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

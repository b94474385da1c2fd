// Recording where the desktop shares the screen only on the user's word (Wayland's portal): a start
// or continue asks first and records nothing until the screen is shared, a refusal and a lost share
// are said in a box, and where the keys are not global the window stays shown while recording.
#include <functional>
#include <string>
#include <utility>

#include "canvas/picture_canvas.h"
#include "recording_fixture.h"

namespace zaq::test {
namespace {

const QString kNotShared =
    QStringLiteral("屏幕没有共享：什么也没有录制。开始（F2）或继续（F4）时会再次请求共享屏幕。");
const QString kShareEnded =
    QStringLiteral("屏幕共享已结束：录像已暂停，已录的画面都保留着。继续（F4）会再次请求共享屏幕。");

// The portal as the window sees it: not shared until the test answers the question for the user;
// the first picture and the end of the share come when the test says.
class SharedScreenGrab : public FakeScreenGrab {
public:
    using FakeScreenGrab::FakeScreenGrab;

    ScreenImage grab() override { return source_ == ScreenSource::Live ? FakeScreenGrab::grab() : ScreenImage{}; }
    ScreenSource source() const override { return source_; }
    void askForSource(std::function<void(bool)> answered) override
    {
        questions += waiting_.empty();
        waiting_.push_back(std::move(answered));
    }
    void watchSource(std::function<void()> changed) override { changed_ = std::move(changed); }

    bool asking() const { return !waiting_.empty(); }
    void answer(bool shared)
    {
        source_ = shared ? ScreenSource::Starting : ScreenSource::Absent;
        for (const auto& answered : std::exchange(waiting_, {})) answered(shared);
    }
    // The first picture comes, or the share ends; `told`: the watcher hears of it (else only the
    // next look at the source finds it).
    void become(ScreenSource source, bool told = true)
    {
        source_ = source;
        if (told && changed_) changed_();
    }

    int questions = 0;

private:
    ScreenSource source_ = ScreenSource::Absent;
    std::vector<std::function<void(bool)>> waiting_;
    std::function<void()> changed_;
};

class ScreenShareTest : public RecorderFixture {
protected:
    void loadShared(bool globalHotkeys = true)
    {
        window_.reset();
        globals_ = RecorderGlobals{};
        globals_.globalHotkeys = globalHotkeys;
        hotkeyRegistry() = {};
        auto hotkeys = std::make_unique<FakeHotkeyBackend>();
        hotkeys_ = hotkeys.get();
        setHotkeyBackend(std::move(hotkeys));
        auto grab = std::make_unique<SharedScreenGrab>(std::vector<ScreenImage>{plainImage(8, 8, 0x3060C0)});
        shared_ = grab.get();
        setScreenGrabBackend(std::move(grab));
        qputenv("TMPDIR", tempDir_.path().toLocal8Bit());
        window_.reset(RecorderWindow::load(globals_));
        ASSERT_TRUE(window_);
    }

    // The texts of the open boxes, each closed once read.
    std::vector<QString> takeBoxes()
    {
        QApplication::processEvents();
        std::vector<QString> texts;
        for (QMessageBox* box : openMessageBoxes()) {
            texts.push_back(box->text());
            box->close();
        }
        return texts;
    }

    SharedScreenGrab* shared_ = nullptr;
};

TEST_F(ScreenShareTest, AStartOrContinueAsksFirstAndRecordsNothingUntilTheScreenIsShared)
{
    struct Case {
        const char* what;
        int key;  // F2 start, F4 continue
        bool shared;
    };
    for (const Case& c : {Case{"start refused", 113, false}, Case{"start shared", 113, true},
                          Case{"continue refused", 115, false}, Case{"continue shared", 115, true}}) {
        SCOPED_TRACE(c.what);
        loadShared();
        EXPECT_TRUE(control<PictureCanvas>("画板1")->picture().empty()) << "a preview before the screen";
        hotkeys_->press(c.key);
        hotkeys_->press(c.key);  // pressed again while the desktop asks: one question, one command
        EXPECT_EQ(shared_->questions, 1);
        EXPECT_EQ(window_->windowTitle(), idleCaption());
        EXPECT_EQ(timer()->period(), 0);
        shared_->answer(c.shared);
        if (!c.shared) {
            EXPECT_EQ(takeBoxes(), std::vector<QString>{kNotShared});
            EXPECT_EQ(window_->windowTitle(), idleCaption());
            EXPECT_EQ(timer()->period(), 0);
            EXPECT_EQ(globals_.frames.count(), 0u);
            TearDown();
            continue;
        }
        EXPECT_TRUE(takeBoxes().empty());
        EXPECT_EQ(window_->windowTitle(), recordingCaption());
        EXPECT_EQ(timer()->period(), 50);
        // Shared, but the desktop's first picture has not come: ticks take no empty frame.
        tick(3);
        EXPECT_EQ(globals_.frames.count(), 0u);
        shared_->become(ScreenSource::Live);
        EXPECT_FALSE(control<PictureCanvas>("画板1")->picture().empty()) << "the preview waits for ever";
        tick(2);
        EXPECT_EQ(globals_.frames.count(), 2u);
        EXPECT_EQ(frameFacts(1).width, 8);
        TearDown();
    }
}

TEST_F(ScreenShareTest, ALostSharePausesAtOnceKeepsTheFramesAndContinueAsksAgain)
{
    // Told by the desktop, or found by the next tick before the word arrives.
    for (const bool told : {true, false}) {
        SCOPED_TRACE(told ? "told" : "found by a tick");
        loadShared();
        hotkeys_->press(113);
        shared_->answer(true);
        shared_->become(ScreenSource::Live);
        tick(3);
        shared_->become(ScreenSource::Absent, told);
        tick();
        EXPECT_EQ(window_->windowTitle(), pausedCaption());
        EXPECT_EQ(timer()->period(), 0);
        EXPECT_EQ(indicator()->backgroundColour(), kIndicatorRed);
        EXPECT_EQ(positionState(window_.get()), 0);
        EXPECT_EQ(globals_.frames.count(), 3u);
        EXPECT_EQ(takeBoxes(), std::vector<QString>{kShareEnded});

        hotkeys_->press(115);
        EXPECT_EQ(shared_->questions, 2);
        EXPECT_EQ(window_->windowTitle(), pausedCaption());
        shared_->answer(true);
        shared_->become(ScreenSource::Live);
        EXPECT_EQ(window_->windowTitle(), recordingCaption());
        tick();
        EXPECT_EQ(globals_.frames.count(), 4u) << "continuing appends to the kept frames";
        TearDown();
    }
}

TEST_F(ScreenShareTest, AStopWhileTheDesktopAsksCallsTheStartOff)
{
    loadShared();
    hotkeys_->press(113);
    hotkeys_->press(114);
    EXPECT_EQ(window_->windowTitle(), stoppedCaption());
    shared_->answer(true);
    EXPECT_EQ(window_->windowTitle(), stoppedCaption());
    EXPECT_EQ(timer()->period(), 0);
    // The screen is shared now: the next start needs no question.
    hotkeys_->press(113);
    EXPECT_EQ(shared_->questions, 1);
    EXPECT_EQ(window_->windowTitle(), recordingCaption());
}

TEST_F(ScreenShareTest, WithoutGlobalKeysRecordingLeavesTheWindowShown)
{
    for (const bool global : {true, false}) {
        SCOPED_TRACE(global ? "global keys" : "keys only while focused");
        loadShared(global);
        shared_->become(ScreenSource::Live);
        button("按钮1")->click();
        EXPECT_EQ(window_->windowTitle(), recordingCaption());
        EXPECT_EQ(window_->isMinimized(), global);
        window_->pauseOrContinueRecording();
        window_->pauseOrContinueRecording();
        EXPECT_EQ(window_->windowTitle(), recordingCaption());
        EXPECT_EQ(window_->isMinimized(), global);
        TearDown();
    }
}

}  // namespace
}  // namespace zaq::test

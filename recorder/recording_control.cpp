// The three recording commands and the hot keys that reach them. The recording state has no
// variable of its own: it is the period of 时钟1 (50 while recording, 0 otherwise), shown by the
// caption, the indicator colour and the window's position state.
//
// Where the desktop hands out the screen only on the user's word (Wayland's portal), a start or a
// continue without a shared screen asks for it first and enters recording only once it is shared,
// and a share that ends while recording pauses the recording: the user is told either way, and no
// recording fills with empty frames.
#include <QPointer>
#include <utility>

#include "canvas/picture_canvas.h"
#include "recorder/capture_pipeline.h"
#include "recorder/indicator_label.h"
#include "recorder/recorder_window.h"
#include "runtime/desktop.h"
#include "runtime/hotkeys.h"
#include "runtime/message_box.h"
#include "runtime/period_timer.h"
#include "runtime/screen_grab.h"

namespace zaq {
namespace {

constexpr int kFramePeriodMs = 50;
constexpr int kPositionNormal = 0;
constexpr int kPositionMinimised = 2;
constexpr int kNoModifier = 0;
constexpr int kKeyF2 = 113;
constexpr int kKeyF3 = 114;
constexpr int kKeyF4 = 115;

QString recordingCaption() { return QStringLiteral("ZAQ屏幕录像助手1.0（录制中...）"); }
QString stoppedCaption() { return QStringLiteral("ZAQ屏幕录像助手1.0（已停止）"); }
QString pausedCaption() { return QStringLiteral("ZAQ屏幕录像助手1.0（已暂停）"); }

QString notSharedText() {
    return QStringLiteral("屏幕没有共享：什么也没有录制。开始（F2）或继续（F4）时会再次请求共享屏幕。");
}
QString shareEndedText() {
    return QStringLiteral("屏幕共享已结束：录像已暂停，已录的画面都保留着。继续（F4）会再次请求共享屏幕。");
}

}  // namespace

std::vector<HotkeyDescription> recorderHotkeyDescriptions() {
    return {{kKeyF2, kNoModifier, QStringLiteral("开始录像")},
            {kKeyF3, kNoModifier, QStringLiteral("停止录像")},
            {kKeyF4, kNoModifier, QStringLiteral("暂停/继续录像")}};
}

void RecorderWindow::startRecording() {
    if (waitForScreen(&RecorderWindow::startRecording)) return;
    // Frames of the previous recording still in flight never land in the new one.
    pipeline_->discardAll();
    globals_.frames.clear();
    globals_.frameTimes.clear();
    ++recording_;
    storeProblemShown_ = false;
    recordedBeforeMs_ = 0;
    recordingClock_.invalidate();
    runRecordingClock(true);
    if (globals_.globalHotkeys) setPositionState(this, kPositionMinimised);
    setCaption(recordingCaption());
    beep();
    // Already 50 while recording: the running countdown is then left alone.
    时钟1->setPeriod(kFramePeriodMs);
}

void RecorderWindow::stopRecording() {
    // A start or continue still waiting for the desktop's answer is called off.
    commandAwaitingScreen_ = nullptr;
    时钟1->setPeriod(0);
    runRecordingClock(false);
    // The frames in flight go on landing as they are finished.
    landFrames();
    标签1->setBackgroundColour(kIndicatorWhite);
    setPositionState(this, kPositionNormal);
    setCaption(stoppedCaption());
    beep();
}

void RecorderWindow::pauseOrContinueRecording() {
    if (时钟1->period() != 0) {
        时钟1->setPeriod(0);
        runRecordingClock(false);
        landFrames();
        标签1->setBackgroundColour(kIndicatorRed);
        setPositionState(this, kPositionNormal);
        setCaption(pausedCaption());
    } else {
        if (waitForScreen(&RecorderWindow::pauseOrContinueRecording)) return;
        // The kept frames stay: continuing appends to them.
        if (globals_.globalHotkeys) setPositionState(this, kPositionMinimised);
        setCaption(recordingCaption());
        runRecordingClock(true);
        时钟1->setPeriod(kFramePeriodMs);
    }
    beep();
}

bool RecorderWindow::waitForScreen(void (RecorderWindow::*command)()) {
    const ScreenGrabBackend* backend = screenGrabBackend();
    if (!backend || backend->source() != ScreenSource::Absent) return false;
    // The latest command wins: one start or continue follows the answer.
    commandAwaitingScreen_ = command;
    askForScreen();
    return true;
}

void RecorderWindow::askForScreen(std::function<void()> afterwards) {
    ScreenGrabBackend* backend = screenGrabBackend();
    if (!backend || (!askingForScreen_ && backend->source() != ScreenSource::Absent)) {
        if (afterwards) afterwards();
        return;
    }
    if (!askingForScreen_) {
        askingForScreen_ = true;
        backend->askForSource([self = QPointer<RecorderWindow>(this)](bool shared) {
            if (!self) return;
            self->askingForScreen_ = false;
            const auto command = std::exchange(self->commandAwaitingScreen_, nullptr);
            if (!shared) {
                showMessageBoxInTurn(notSharedText(), kInformationStyle);
            } else if (command) {
                (self->*command)();
            }
        });
    }
    // Answered in the order asked: after the handler above.
    if (afterwards) backend->askForSource([afterwards = std::move(afterwards)](bool) { afterwards(); });
}

void RecorderWindow::screenSourceChanged() {
    ScreenGrabBackend* backend = screenGrabBackend();
    if (!backend) return;
    switch (backend->source()) {
    case ScreenSource::Absent:
        if (时钟1->period() != 0) {
            pauseOrContinueRecording();
            showMessageBoxInTurn(shareEndedText(), kInformationStyle);
        }
        break;
    case ScreenSource::Live:
        if (previewAwaitsScreen_) {
            const Bytes grab = bmp24Of(grabScreen());
            previewAwaitsScreen_ = grab.empty();
            画板1->setPicture(grab);
        }
        break;
    case ScreenSource::Starting:
        break;
    }
}

std::uint32_t RecorderWindow::recordedMs() const {
    return std::uint32_t(recordedBeforeMs_ + (recordingClock_.isValid() ? recordingClock_.elapsed() : 0));
}

void RecorderWindow::runRecordingClock(bool run) {
    // What ran is kept across pauses and stops; a start sets it back to zero first.
    if (recordingClock_.isValid()) {
        recordedBeforeMs_ += recordingClock_.elapsed();
        recordingClock_.invalidate();
    }
    if (run) {
        recordingClock_.start();
    }
}

void RecorderWindow::hotkeyFeedback(int id, int /*extra*/) {
    if (id == globals_.hotkeyStartId) {
        startRecording();
    } else if (id == globals_.hotkeyStopId) {
        stopRecording();
    } else if (id == globals_.hotkeyPauseId) {
        pauseOrContinueRecording();
    }
}

void RecorderWindow::registerRecorderHotkeys() {
    globals_.hotkeyStartId = registerHotkey(this, 标签1, kNoModifier, kKeyF2);
    globals_.hotkeyStopId = registerHotkey(this, 标签1, kNoModifier, kKeyF3);
    globals_.hotkeyPauseId = registerHotkey(this, 标签1, kNoModifier, kKeyF4);
}

}  // namespace zaq

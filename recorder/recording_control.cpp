// The three recording commands and the hot keys that reach them. The recording state has no
// variable of its own: it is the period of 时钟1 (50 while recording, 0 otherwise), shown by the
// caption, the indicator colour and the window's position state.
#include "recorder/capture_pipeline.h"
#include "recorder/indicator_label.h"
#include "recorder/recorder_window.h"
#include "runtime/desktop.h"
#include "runtime/hotkeys.h"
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

}  // namespace

std::vector<HotkeyDescription> recorderHotkeyDescriptions() {
    return {{kKeyF2, kNoModifier, QStringLiteral("开始录像")},
            {kKeyF3, kNoModifier, QStringLiteral("停止录像")},
            {kKeyF4, kNoModifier, QStringLiteral("暂停/继续录像")}};
}

void RecorderWindow::startRecording() {
    // Frames of the previous recording still in flight never land in the new one.
    pipeline_->discardAll();
    // A screen source that has ended (the desktop's sharing stopped) is asked for again.
    if (ScreenGrabBackend* backend = screenGrabBackend()) {
        backend->recordingStarts();
    }
    globals_.frames.clear();
    setPositionState(this, kPositionMinimised);
    setCaption(recordingCaption());
    beep();
    // Already 50 while recording: the running countdown is then left alone.
    时钟1->setPeriod(kFramePeriodMs);
}

void RecorderWindow::stopRecording() {
    时钟1->setPeriod(0);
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
        landFrames();
        标签1->setBackgroundColour(kIndicatorRed);
        setPositionState(this, kPositionNormal);
        setCaption(pausedCaption());
    } else {
        // The kept frames stay: continuing appends to them.
        setPositionState(this, kPositionMinimised);
        setCaption(recordingCaption());
        时钟1->setPeriod(kFramePeriodMs);
    }
    beep();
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

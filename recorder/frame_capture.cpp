// The capture tick and the landing of its frames.
//
// The tick only grabs: on the user-interface thread it blinks the indicator, takes the grab (or,
// where grabs are slow, asks the pipeline's grab thread for it) and reads the grey choice and the
// quality; the pipeline's encoder threads turn the grab into its frame in memory, and the frames
// land in the FrameList here, on this thread, in tick order.
// What a tick costs follows what changed on the screen: where the backend tells that nothing did
// since the last grab, the tick hands that grab on again instead of grabbing, and a frame whose
// pixels and settings are those of the frame before lands as a repeat of its picture.
// When every encoder is busy and the grabs that may wait already wait, the tick is missed, as a
// late timer tick is: memory stays bounded and nothing piles up.
//
// Where the frames cannot go to the journal (a cache folder that takes no file, a full disk), they
// are kept in memory, and the user is told at once.
//
// The temporary file is no longer a step of each frame, so a $TMPDIR that cannot be written costs
// nothing. It keeps what it shows: once a stop or pause has let the frames in flight land, and
// when the window closes, it holds the last frame's picture.
#include <QCheckBox>
#include <utility>

#include "format/file_bytes.h"
#include "recorder/capture_pipeline.h"
#include "recorder/indicator_label.h"
#include "recorder/recorder_window.h"
#include "runtime/message_box.h"
#include "runtime/period_timer.h"
#include "runtime/screen_grab.h"

namespace zaq {

std::unique_ptr<CapturePipeline> RecorderWindow::makeCapturePipeline()
{
    const int workers = CapturePipeline::workersForThisMachine();
    // Called on a worker thread: the frames are taken on this window's thread. A call still queued
    // when the window goes is dropped with it.
    auto ready = [this] { QMetaObject::invokeMethod(this, &RecorderWindow::landFrames, Qt::QueuedConnection); };
    // Grabs wait for an encoder that runs late, as when another program takes a core for a while:
    // a few ride out its burst without a missed tick. Up to 100 MB of them (three 4K grabs of
    // 33 MB, eight at 1080p).
    return std::make_unique<CapturePipeline>(workers, CapturePipeline::WaitingLimit(8, 100 << 20), ready);
}

void RecorderWindow::captureTick() {
    if (!pipeline_->hasRoom()) return;
    // The frame's time is when its grab starts: a grab that runs late does not shift it.
    const std::uint32_t time = recordedMs();
    ScreenGrabBackend* backend = screenGrabBackend();
    if (backend && backend->slowGrabs()) {
        // The grab thread takes it, so the window answers meanwhile.
        blinkIndicator();
        pipeline_->submitGrabbing(*backend, {{}, 选择框1->isChecked() ? 1 : 0, globals_.captureQuality, time});
        return;
    }
    ScreenImage grab = backend ? pipeline_->grabOrRepeat(*backend) : ScreenImage{};
    // Where the desktop shares the screen, a grab is only as good as the share; looked at after
    // the grab, which a share ending under it leaves empty.
    if (backend) {
        switch (backend->source()) {
        case ScreenSource::Absent:
            // The share ended between two ticks: paused at once, before any empty frame.
            screenSourceChanged();
            return;
        case ScreenSource::Starting:
            return;  // shared, but no picture yet: the tick is missed, as a late one is
        case ScreenSource::Live:
            break;
        }
    }
    blinkIndicator();
    // No step is checked: a failed grab becomes an empty frame, so the list grows by one element
    // for every tick taken.
    pipeline_->submit({std::move(grab), 选择框1->isChecked() ? 1 : 0, globals_.captureQuality, time});
}

void RecorderWindow::blinkIndicator() {
    标签1->setBackgroundColour(标签1->backgroundColour() == kIndicatorWhite ? kIndicatorRed
                                                                         : kIndicatorWhite);
}

void RecorderWindow::landFrames() {
    for (CapturedFrame& frame : pipeline_->takeReady()) {
        if (frame.repeatsFramesBack > 0) {
            globals_.frames.appendRepeat(globals_.frames.count() + 1 - frame.repeatsFramesBack, frame.timeMs);
        } else {
            globals_.frames.append(std::move(frame.packed), frame.timeMs);
            lastPicture_ = std::move(frame.picture);
            tempFileBehind_ = true;
        }
        globals_.frameTimes.push_back(frame.timeMs);
    }
    // Said once a recording, in turn with the other boxes: the frames from here on are lost if the
    // program does not end cleanly, until a save has written them.
    if (!storeProblemShown_) {
        if (const std::optional<FrameList::StoreProblem> problem = globals_.frames.storeProblem()) {
            storeProblemShown_ = true;
            showMessageBoxInTurn(QStringLiteral("无法把录像的帧写入录像缓存文件夹 ") + shownPath(problem->folder) +
                                     QStringLiteral("：") + cacheFolderProblem(problem->error) +
                                     QStringLiteral("。在保存之前，这些帧只保存在内存中。"),
                                 kWarningStyle);
        }
    }
    if (tempFileBehind_ && 时钟1->period() == 0 && pipeline_->idle()) writeLastPicture();
}

void RecorderWindow::writeLastPicture() {
    tempFileBehind_ = false;
    if (lastPicture_) rewriteFileBytes(globals_.tempImagePath.toStdString(), *lastPicture_);
}

void RecorderWindow::landFramesInFlight() {
    pipeline_->waitForAll();
    landFrames();
}

}  // namespace zaq

#pragma once
// The player's main window: the frame canvas, the status label over its top-right corner, the
// playback timer and the open-file dialog, with opening and playback. It owns the player's state
// and the control window. User-interface thread only.
#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "player/frame_decoder.h"
#include "player/player_state.h"

class QFileDialog;
class QLabel;

namespace zaq {

class ControlWindow;
class PeriodTimer;
class PictureCanvas;
class RecordingLoader;

// The status label's font family: "楷体_GB2312" where it exists, else a Kai face (AR PL UKai),
// else any family that writes simplified Chinese, else the default family.
QString statusLabelFontFamily();

class PlayerWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int labelWidth = 281;
    static constexpr int labelHeight = 28;

    // Loads the window as its form has it, then runs its created event (which loads the control
    // window and opens the first of `arguments`, if any) and its first layout. The caller shows
    // it, maximised; the control window shows right after it.
    explicit PlayerWindow(std::vector<std::string> arguments, QWidget* parent = nullptr);
    ~PlayerWindow() override;

    const PlayerState& state() const { return state_; }
    ControlWindow* controlWindow() const { return controlWindow_; }

    // The created event: canvas mode, control window, command-line opening.
    void playerWindowCreated();
    // The size-changed event: the canvas fills the client area (0 × 0 while minimised), the label
    // sits at its top-right corner.
    void layoutPlayerWindow();

    // Opening: the Open button's dialog, the command line's first argument, and what both share.
    void openRecordingFromDialog();
    void openRecordingFromCommandLine(const std::vector<std::string>& arguments);
    void loadRecording(const std::string& path);

    // Playback: the timer's tick and the Replay, Pause/Continue and Stop buttons.
    void playbackTick();
    void togglePause();
    void replayPlayback();
    void stopPlayback();

    // The canvas's double-click: shows the control window again if it is hidden.
    void showControlWindow();

    // Whether the recording is still being read (opening returns at once; frames follow).
    bool reading() const;
    // Whether the next tick finds its work done: the file read, and the next frame's picture
    // decoded (or no frame left). For tests, which tick by hand.
    bool nextFrameReady() const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // Frames read since the last call join the list; a file that turned out unreadable empties it.
    void takeArrivedFrames();
    // Asks the decoder for the frame the next tick shows, unless it is ready or on its way.
    void prefetchNextFrame();
    void requestDecode(long long position);
    void frameDecoded(const DecodedFrame& frame);

    PlayerState state_;
    std::vector<std::string> arguments_;

    PictureCanvas* 画板1;
    QLabel* 透明标签1;
    PeriodTimer* 时钟1;
    // Made when first needed and kept, so that it starts with the last chosen file.
    QFileDialog* 通用对话框1 = nullptr;
    QString dialogFileName_;

    ControlWindow* controlWindow_ = nullptr;
    bool controlWindowShown_ = false;

    RecordingLoader* loader_;
    FrameDecoder* decoder_;
    std::optional<DecodedFrame> nextFrame_;  // decoded for position frameIndex + 1
};

}  // namespace zaq

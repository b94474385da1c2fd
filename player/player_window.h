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

    // The keys of the player window, for finding one's way through a long recording. Each frame
    // is in the list already, so a move costs one decode, never a read of the file. Before any
    // opening they do nothing, as the buttons they stand beside.
    //  - Space: Pause/Continue, as 按钮3.
    //  - Left/Right: one frame back or on while not playing, shortJumpFrames while playing.
    //  - Page Up/Page Down: longJumpFrames back or on.
    //  - Home: Replay, as 按钮1. End: the last frame (read so far).
    //  - +/−: the next period of playbackPeriods, faster or slower.
    // A move shows its frame at once and clamps to the frames there are; while playing, the frame
    // it reaches is shown for a whole period. A move while not playing (paused, stopped, played
    // to the end) leaves the player paused on the frame it reached. Back from nothing shown
    // (stopped, or not yet started), on from the last frame or back from the first: nothing.
    static constexpr long long shortJumpFrames = 100;   // 5 s of a recording at 20 frames a second
    static constexpr long long longJumpFrames = 1200;   // 60 s
    void moveBy(long long frames);
    void moveTo(long long position);
    void changeSpeed(int steps);

    // Whether the recording is still being read (opening returns at once; frames follow).
    bool reading() const;
    // Whether the next tick finds its work done: the file read, and the next frame's picture
    // decoded (or no frame left). For tests, which tick by hand.
    bool nextFrameReady() const;
    // Whether the frame frameIndex names is on the canvas (or there is none). For tests.
    bool frameShown() const;
    // How many frames were decoded for the canvas so far; for tests and diagnostics.
    long long framesDecoded() const;

protected:
    void showEvent(QShowEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Every write of the playback timer's period goes through here: it also drops a start still
    // waiting for the window to be seen.
    void writePeriod(int period);
    // Starts the timer now when the window is on the screen, else once it is: the first frame is
    // then seen for a whole period, however late the window appears.
    void startWhenSeen();
    void pause();
    // Makes `position` (1 to count) the current frame and shows it: at once when it is decoded
    // already or is the picture on the canvas, else as soon as it is decoded.
    void showFrame(long long position);
    // Whether the frame at `position` is stored with the very bytes of the one on the canvas (a
    // still screen records many such): it then needs no decoding. Lengths first, then bytes.
    bool onCanvasAlready(long long position) const;
    void paint(DecodedFrame frame);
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
    Bytes onCanvas_;  // the stored bytes of the frame the canvas shows; empty when it shows grey
    bool startWhenExposed_ = false;
    bool frameShownOfThisRecording_ = false;
};

}  // namespace zaq

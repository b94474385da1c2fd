#pragma once
// The recorder's one window with its controls, and the handlers of their events.
// Everything here runs on the user-interface thread, except the save's worker (see saving).
#include <QString>
#include <QWidget>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "format/frame_list.h"
#include "runtime/hotkeys.h"

class QCheckBox;
class QFileDialog;
class QGroupBox;
class QPushButton;
class QRadioButton;

namespace zaq {

class CapturePipeline;
class IndicatorLabel;
class PeriodTimer;
class PictureCanvas;

// Windows colour values (0x00BBGGRR) of the recording indicator.
inline constexpr std::uint32_t kIndicatorWhite = 0xFFFFFF;
inline constexpr std::uint32_t kIndicatorRed = 255;

// The program-wide values of the recorder.
struct RecorderGlobals {
    FrameList frames;
    QString tempImagePath;
    int captureQuality = 0;
    int hotkeyStartId = 0;
    int hotkeyStopId = 0;
    int hotkeyPauseId = 0;
};

// What the desktop shows beside F2, F3 and F4 where it lists the program's shortcuts.
std::vector<HotkeyDescription> recorderHotkeyDescriptions();

class RecorderWindow : public QWidget {
    Q_OBJECT
public:
    explicit RecorderWindow(RecorderGlobals& globals, QWidget* parent = nullptr);
    ~RecorderWindow() override;

    // Creates the window with its controls, runs the created handler, then shows the window.
    static RecorderWindow* load(RecorderGlobals& globals);

    // Handlers (recording control)
    void startRecording();
    void stopRecording();
    void pauseOrContinueRecording();
    void hotkeyFeedback(int id, int extra);
    void registerRecorderHotkeys();
    // Handler of the capture timer: grabs and hands the grab to the encoder threads.
    void captureTick();
    // Waits until every frame in flight is finished and appends them. A save confirmed while
    // recording is stopped or paused runs it first, so that it holds every frame of the recording.
    void landFramesInFlight();
    // Handler of 图形按钮1.
    void applySettings();
    // Handler of 按钮3: opens the save dialog without blocking; on confirmation saves a snapshot of
    // the frames on a worker thread.
    void startSave();
    // Confirmation of the save dialog: remembers the path for the next dialog, snapshots the frames
    // and writes them to `path` on a detached worker thread; a success box follows when written.
    void saveConfirmed(const QString& path);
    // Handler of 图形按钮2.
    void openContactPage();
    // Handler of the created event.
    void recorderWindowCreated();

    RecorderGlobals& globals() { return globals_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Closing the window ends the program, whatever other window is open.
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<CapturePipeline> makeCapturePipeline();
    // Appends the finished frames that come next in tick order; once a stop or pause has let every
    // frame land, writes the last one's picture to the temporary file.
    void landFrames();
    void writeLastPicture();

    RecorderGlobals& globals_;
    std::unique_ptr<CapturePipeline> pipeline_;
    std::optional<Bytes> lastPicture_;  // the picture of the last frame landed, if any
    bool tempFileBehind_ = false;       // the temporary file does not hold it yet
    // Set until the window manager's frame is known and the window has been centred by it.
    bool centringPending_ = true;

    PictureCanvas* 画板1 = nullptr;
    QGroupBox* 分组框1 = nullptr;
    QCheckBox* 选择框1 = nullptr;
    QRadioButton* 单选框1 = nullptr;
    QRadioButton* 单选框2 = nullptr;
    QRadioButton* 单选框3 = nullptr;
    QPushButton* 图形按钮1 = nullptr;
    QPushButton* 按钮1 = nullptr;
    QPushButton* 按钮2 = nullptr;
    QPushButton* 按钮4 = nullptr;
    IndicatorLabel* 标签1 = nullptr;
    QPushButton* 按钮3 = nullptr;
    QPushButton* 图形按钮2 = nullptr;
    PeriodTimer* 时钟1 = nullptr;
    QFileDialog* 通用对话框1 = nullptr;
    // The last confirmed save path, filled into the next save dialog.
    QString lastSavePath_;
};

// The program: starts Qt, loads the window, runs until the window is closed; 0.
int recorderMain(int& argc, char** argv);

// The recorder's temporary file: created at once, exclusively, mode 0600, named from the
// hexadecimal tick count plus a call counter with ".tmp", taking the next number while the name is
// in use. In $TMPDIR, else /tmp.
QString makeTempFilePath();

// The number of saves whose worker has not finished yet. Any thread.
int runningSaves();

}  // namespace zaq

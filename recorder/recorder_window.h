#pragma once
// The recorder's one window with its controls, and the handlers of their events.
// Everything here runs on the user-interface thread, except the save's worker (see saving).
#include <QElapsedTimer>
#include <QString>
#include <QTimer>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

#include "format/frame_list.h"
#include "format/frame_store.h"
#include "format/recording_file.h"
#include "runtime/hotkeys.h"
#include "video/video_codecs.h"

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
    // Kept in a journal on disk while recording, so memory stays flat and a crash loses nothing.
    FrameList frames{journalStores()};
    // When each frame's tick took it, in milliseconds of recording (pauses left out), from the
    // start: a video saved plays as long as the recording went on, whatever ticks were missed.
    std::vector<std::uint32_t> frameTimes;
    QString tempImagePath;
    int captureQuality = 0;
    int hotkeyStartId = 0;
    int hotkeyStopId = 0;
    int hotkeyPauseId = 0;
    // False where F2, F3 and F4 reach the recorder only while its window has the focus: recording
    // then leaves the window shown, so that its keys and buttons stay at hand.
    bool globalHotkeys = true;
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
    // Turns the indicator from white to red or back: one blink a tick taken.
    void blinkIndicator();
    // Waits until every frame in flight is finished and appends them. A save confirmed while
    // recording is stopped or paused runs it first, so that it holds every frame of the recording.
    void landFramesInFlight();
    // Handler of 图形按钮1.
    void applySettings();
    // Handler of 按钮3: opens the save dialog without blocking; on confirmation saves a snapshot of
    // the frames on a worker thread.
    void startSave();
    // Confirmation of the save dialog: remembers the path for the next dialog, snapshots the frames
    // and writes them to `path` on a detached worker thread, as a recording or, when the name's
    // extension or else the chosen file type says so, as a video; a success box follows when
    // written, a warning box with the reason when not.
    void saveConfirmed(const QString& path);
    // Marks in the frames' journal the frames that the saves of this recording have written, so
    // that a close keeps only a journal with frames no save has written.
    void markSavedFrames();
    // Sets the caption of the recording state; while saves run, their progress follows it.
    void setCaption(const QString& caption);
    // Shows the running saves' progress after the caption, or the caption alone when none runs.
    void showSaveProgress();
    // Handler of 图形按钮2.
    void openContactPage();
    // Handler of the created event.
    void recorderWindowCreated();
    // Asks the desktop for the screen, where it must be shared first (Wayland), unless the question
    // is already open. On the answer, the start or continue that waited for it runs when the
    // screen is shared, and a box says that nothing is recorded when it is not; then `afterwards`
    // runs. Where the screen is there already, `afterwards` runs at once.
    void askForScreen(std::function<void()> afterwards = {});

    RecorderGlobals& globals() { return globals_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    // Closing the window ends the program, whatever other window is open.
    void closeEvent(QCloseEvent* event) override;

private:
    std::unique_ptr<CapturePipeline> makeCapturePipeline();
    // The recording's time so far, in milliseconds, pauses and stops left out.
    std::uint32_t recordedMs() const;
    // The clock of recordedMs: runs while the timer captures.
    void runRecordingClock(bool run);
    // Appends the finished frames that come next in tick order; once a stop or pause has let every
    // frame land, writes the last one's picture to the temporary file.
    void landFrames();
    void writeLastPicture();
    // A start or continue while the desktop has not shared the screen: asks for it and leaves
    // `command` to run once it is shared. False when the screen is there.
    bool waitForScreen(void (RecorderWindow::*command)());
    // The desktop's screen came or went on its own: the preview shows the first picture, and a
    // recording whose share ended is paused, with a box that says so.
    void screenSourceChanged();

    // What the saves wrote: how many frames of which recording (numbered by its start). Save
    // workers write it; markSavedFrames takes it into the journal on the user-interface thread,
    // also after the event loop has ended.
    struct SavedFrames {
        std::mutex mutex;
        std::uint64_t recording = 0;
        std::size_t count = 0;
    };

    RecorderGlobals& globals_;
    std::unique_ptr<CapturePipeline> pipeline_;
    std::uint64_t recording_ = 0;    // the number of the recording in globals_.frames
    std::shared_ptr<SavedFrames> savedFrames_ = std::make_shared<SavedFrames>();
    bool storeProblemShown_ = false;  // the box said that this recording's frames are in memory
    std::optional<Bytes> lastPicture_;  // the picture of the last frame landed, if any
    bool tempFileBehind_ = false;       // the temporary file does not hold it yet
    // Set until the window manager's frame is known and the window has been centred by it.
    bool centringPending_ = true;
    bool previewAwaitsScreen_ = false;  // the preview is empty until the desktop's first picture
    bool askingForScreen_ = false;
    void (RecorderWindow::*commandAwaitingScreen_)() = nullptr;
    QElapsedTimer recordingClock_;  // valid while recording
    qint64 recordedBeforeMs_ = 0;    // what the clock counted before it last started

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
    QString caption_;
    QTimer saveProgressTimer_;
};

// The program: starts Qt, loads the window, runs until the window is closed; 0.
int recorderMain(int& argc, char** argv);

// The recorder's temporary file: created at once, exclusively, mode 0600, named from the
// hexadecimal tick count plus a call counter with ".tmp", taking the next number while the name is
// in use. In $TMPDIR, else /tmp.
QString makeTempFilePath();

// What a save worker runs: writes its file, telling `progress` how far it has come; true when
// written, else false with `error` saying why.
using SaveJob = std::function<bool(const EncodeProgress& progress, std::error_code& error)>;

// Runs `job` on a detached worker thread, which calls `done` with the outcome once the file is
// written (or not); false when no thread could be started. Counts as a running save until `done`
// has returned. Any thread.
bool startSaveWorker(SaveJob job, std::function<void(bool written, std::error_code error)> done);
// The job that writes `snapshot` as a recording to `target`.
SaveJob recordingSaveJob(FrameList snapshot, std::string target);
// The job that writes `snapshot` as a video of `codec` to `target`, each frame at its time
// (`times`, milliseconds of recording, one per frame; each frame 1/20 s when they do not match),
// the video ending at `endMs` (nullopt: one frame after the last). Only in builds that write
// videos (ZAQ_VIDEO).
SaveJob videoSaveJob(FrameList snapshot, std::vector<std::uint32_t> times, std::optional<std::int64_t> endMs,
                     std::string target, VideoCodec codec);
// The job for a name confirmed in the save dialog, saved as `extension` says (savedFileExtension):
// a recording for "zaq", else a video of that kind, as videoSaveJob writes it. A build without
// videos writes a recording whatever the extension (video_saving_unavailable.cpp).
SaveJob saveJobFor(const QString& extension, FrameList snapshot, std::vector<std::uint32_t> times,
                   std::optional<std::int64_t> endMs, std::string target);

// Runs `show` on the user-interface thread while its event loop runs; dropped once the program
// ends. Any thread.
void reportToUser(std::function<void()> show);
// Lets reportToUser reach the application from now until the program ends (a save arms it too).
// User-interface thread.
void armReports();

// Writes the journals left by recorders that no longer run as recordings into the user's videos
// folder (zaq-recovered-YYYYMMDD-HHMMSS.zaq after the journal's start), each on a save worker,
// retires each journal once its recording is written (see retireJournal), and then shows one box
// naming them, what was dropped of each, and the journals without a whole frame.
// User-interface thread, at start-up.
void recoverJournals();

// The number of saves whose worker has not finished yet. Any thread.
int runningSaves();
// How far the running saves are together, 0 to 100; -1 when none runs. Any thread.
int saveProgressPercent();
// Waits until every running save has ended; no save posts a report to the event loop from then on
// (it no longer runs). Any thread.
void finishSaves();
// The same, for an end the system asks for (a logout, a service manager), which must not wait for
// a long save: the running saves stop at their next frame and remove what they had written beside
// their target; the target is left as it was. Any thread.
void cutSavesShort();
// Whether the running saves are to stop (see cutSavesShort). Any thread.
bool savesCutShort();
// Why a save failed, in plain words for its box.
QString saveFailureReason(const std::error_code& error);
// The box's text for a failed save: the reason, and, when a file stood at the target
// (`replacing`), whether it was kept.
QString saveFailureText(const std::error_code& error, bool replacing);
// Why the cache folder takes no frames, in the words of a failed save where they fit.
QString cacheFolderProblem(const std::error_code& error);
// A path as the user's system writes it (backslashes on Windows).
QString shownPath(const QString& path);
QString shownPath(const std::string& path);
// The errors of a video save that are not the system's: `saveFailureReason` words them.
enum class VideoSaveError { NoPictures = 1, EncodingFailed };
std::error_code videoSaveError(VideoSaveError error);

}  // namespace zaq

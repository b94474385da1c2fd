// Saving: the dialog and the boxes live on the user-interface thread; the streaming write runs on
// a detached worker thread per save, so capture never waits for a save. A save is a recording or,
// by the name's extension or the file type chosen, a video (see saveJobFor).
//
// The worker gets a snapshot of the FrameList taken when the dialog is confirmed (small copies: the
// elements are shared and immutable, their bytes in the journal), so frames appended later are not
// in it and a later start that clears the list cannot free what it holds. The file is written
// beside the target and renamed over it (or, where the folder takes no new file, made elsewhere and
// copied over it once its room is secured), so a failed write never destroys an existing recording.
//
// The program never ends under a running save: closing waits for every one (see finishSaves), and
// so does an exit forced by the loss of the X connection. Only an end the system asks for (see
// cutSavesShort) stops them, and what they had written beside their target goes with them: the
// frames stay in the journal until a save has written them.
#include <QApplication>
#include <QFileDialog>
#include <QFileInfo>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "format/file_bytes.h"
#include "format/recording_file.h"
#include "recorder/recorder_window.h"
#include "runtime/message_box.h"
#include "runtime/recording_dialog.h"

namespace zaq {
namespace {

struct RunningSave {
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
};

std::mutex savesMutex;
std::condition_variable savesEnded;
std::vector<std::shared_ptr<RunningSave>> running;  // guarded by savesMutex
// Set once the program ends before its saves: they stop at their next frame.
std::atomic<bool> cutShort{false};

// Thrown by a recording's progress to stop its writer, whose unfinished file then goes.
struct SaveCutShort {};

// Where workers post their reports: the application while its event loop may still run. Cleared
// when the program ends, so that nothing is posted to a loop that no longer runs.
std::mutex reportMutex;
QObject* reportTarget = nullptr;

void disarmReports()
{
    const std::lock_guard lock(reportMutex);
    reportTarget = nullptr;
}

}  // namespace

void armReports()
{
    const std::lock_guard lock(reportMutex);
    reportTarget = qApp;
}

void reportToUser(std::function<void()> show)
{
    const std::lock_guard lock(reportMutex);
    if (reportTarget != nullptr) {
        QMetaObject::invokeMethod(reportTarget, std::move(show), Qt::QueuedConnection);
    }
}

namespace {

class VideoSaveErrors final : public std::error_category {
public:
    const char* name() const noexcept override { return "video save"; }
    std::string message(int value) const override
    {
        return value == int(VideoSaveError::NoPictures) ? "no frame holds a picture" : "the video cannot be encoded";
    }
};

const VideoSaveErrors videoSaveErrors;

}  // namespace

std::error_code videoSaveError(VideoSaveError error)
{
    return {int(error), videoSaveErrors};
}

QString saveFailureReason(const std::error_code& error)
{
    // Compared as conditions, so that the system's codes and ours are never taken for each other
    // by their numbers alone.
    using std::errc;
    const struct {
        std::error_condition cause;
        const char16_t* reason;
    } reasons[] = {
        {videoSaveError(VideoSaveError::NoPictures).default_error_condition(), u"录像中没有画面"},
        {videoSaveError(VideoSaveError::EncodingFailed).default_error_condition(), u"视频编码失败"},
        {folderTakesNoNewFile().default_error_condition(), u"这个文件夹不能存放文件"},
        {errc::no_such_file_or_directory, u"文件夹不存在"},
        {errc::not_a_directory, u"文件夹不存在"},
        {errc::permission_denied, u"没有写入这个文件夹的权限"},
        {errc::operation_not_permitted, u"没有写入这个文件夹的权限"},
        {errc::read_only_file_system, u"磁盘是只读的"},
        {errc::no_space_on_device, u"磁盘空间不足"},
#ifdef EDQUOT  // no quotas on Windows
        {std::error_condition(EDQUOT, std::generic_category()), u"磁盘配额已用完"},
#endif
        {errc::file_too_large, u"文件太大，超出了这个磁盘允许的大小"},
        {errc::filename_too_long, u"文件名太长"},
        {errc::invalid_argument, u"文件名无效"},
        {errc::is_a_directory, u"已有同名的文件夹"},
        {errc::io_error, u"读写磁盘出错"},
        {errc::not_enough_memory, u"内存不足"},
        {errc::resource_unavailable_try_again, u"系统资源暂时不足"},
        {errc::too_many_files_open, u"打开的文件太多"},
        {errc::too_many_files_open_in_system, u"打开的文件太多"},
    };
    for (const auto& r : reasons) {
        if (error == r.cause) {
            return QString::fromUtf16(r.reason);
        }
    }
    return QString::fromLocal8Bit(error.message());
}

QString saveFailureText(const std::error_code& error, bool replacing)
{
    QString text = QStringLiteral("保存录像文件失败：") + saveFailureReason(error);
    if (replacing) {
        // Every failure but one while the old file was being overwritten in place leaves it whole.
        text += fileOverwrittenInPart(error) ? QStringLiteral("。原有的文件已损坏。")
                                            : QStringLiteral("。原有的文件保持不变。");
    }
    return text;
}

int runningSaves()
{
    const std::lock_guard lock(savesMutex);
    return int(running.size());
}

int saveProgressPercent()
{
    const std::lock_guard lock(savesMutex);
    if (running.empty()) {
        return -1;
    }
    std::uint64_t done = 0;
    std::uint64_t total = 0;
    for (const auto& save : running) {
        done += save->done.load();
        total += save->total.load();
    }
    return total == 0 ? 0 : int(std::min<std::uint64_t>(100, done * 100 / total));
}

void finishSaves()
{
    disarmReports();
    std::unique_lock lock(savesMutex);
    savesEnded.wait(lock, [] { return running.empty(); });
}

void cutSavesShort()
{
    cutShort = true;
    finishSaves();
}

bool savesCutShort()
{
    return cutShort;
}

SaveJob recordingSaveJob(FrameList snapshot, std::string target)
{
    return [snapshot = std::move(snapshot), target = std::move(target)](const EncodeProgress& progress,
                                                                          std::error_code& error) {
        try {
            return writeRecordingFile(target, snapshot, error, [&progress](std::uint64_t done, std::uint64_t total) {
                if (savesCutShort()) {
                    throw SaveCutShort{};
                }
                progress(done, total);
            });
        } catch (const SaveCutShort&) {
            error = std::make_error_code(std::errc::operation_canceled);
            return false;
        }
    };
}

bool startSaveWorker(SaveJob job, std::function<void(bool written, std::error_code error)> done)
{
    armReports();
    auto save = std::make_shared<RunningSave>();
    {
        const std::lock_guard lock(savesMutex);
        running.push_back(save);
    }
    const auto end = [save] {
        const std::lock_guard lock(savesMutex);
        running.erase(std::find(running.begin(), running.end(), save));
        savesEnded.notify_all();
    };
    try {
        std::thread([job = std::move(job), done = std::move(done), save, end]() mutable {
            std::error_code error;
            const bool written = job(
                [&save](std::uint64_t doneBytes, std::uint64_t total) {
                    save->total = total;
                    save->done = doneBytes;
                },
                error);
            done(written, error);
            job = nullptr;  // the snapshot goes before the save counts as ended
            end();
        }).detach();
        return true;
    } catch (const std::system_error&) {
        end();
        return false;
    }
}

void RecorderWindow::startSave()
{
    // One dialog control: a second click while it is open only brings it to the front.
    if (通用对话框1->isVisible()) {
        通用对话框1->raise();
        通用对话框1->activateWindow();
        return;
    }
    connect(通用对话框1, &QFileDialog::fileSelected, this, &RecorderWindow::saveConfirmed,
            Qt::UniqueConnection);
    // A cancelled dialog leaves the remembered name as it was.
    通用对话框1->selectFile(lastSavePath_);
    // Shown without modality (QDialog::open would make it window-modal and block the recorder's
    // buttons): recording and its controls go on while the user picks a name.
    通用对话框1->setWindowModality(Qt::NonModal);
    通用对话框1->show();
    通用对话框1->raise();
    通用对话框1->activateWindow();
}

void RecorderWindow::saveConfirmed(const QString& path)
{
    lastSavePath_ = path;
    // Whether a file of the user's stands there now, which a failed save says it kept.
    const bool replacing = QFileInfo(path).isFile();
    const std::string target = path.toStdString();
    SaveJob job = saveJobFor(savedFileExtension(通用对话框1, path), globals_.frames, globals_.frameTimes,
                             recordedMs(), target);
    // A failed save says so (a silent one looks like a save still running); the box never blocks
    // capture.
    const bool started = startSaveWorker(
        std::move(job),
        [window = QPointer<RecorderWindow>(this), saved = savedFrames_, recording = recording_,
         count = globals_.frames.count(), replacing](bool written, std::error_code error) {
            if (written) {
                // Told at once, not through the report: a close may already have ended the loop.
                const std::lock_guard lock(saved->mutex);
                if (recording > saved->recording || (recording == saved->recording && count > saved->count)) {
                    saved->recording = recording;
                    saved->count = count;
                }
            }
            reportToUser([window, written, error, replacing] {
                // The save has ended by now (it reports just before): no progress beside the box.
                if (window) {
                    window->showSaveProgress();
                    window->markSavedFrames();
                }
                if (written) {
                    showMessageBox(QStringLiteral("已成功保存录像文件！"), kInformationStyle);
                } else {
                    showMessageBox(saveFailureText(error, replacing), kWarningStyle);
                }
            });
        });
    if (started) {
        showSaveProgress();
    } else {
        showMessageBox(saveFailureText(std::make_error_code(std::errc::resource_unavailable_try_again), replacing),
                       kWarningStyle);
    }
}

void RecorderWindow::markSavedFrames()
{
    std::size_t count = 0;
    {
        const std::lock_guard lock(savedFrames_->mutex);
        if (savedFrames_->recording != recording_) {
            return;  // a save of an earlier recording, whose frames are gone
        }
        count = savedFrames_->count;
    }
    globals_.frames.markSaved(count);  // a mark no further than the last is not written again
}

void RecorderWindow::setCaption(const QString& caption)
{
    caption_ = caption;
    showSaveProgress();
}

void RecorderWindow::showSaveProgress()
{
    const int percent = saveProgressPercent();
    if (percent < 0) {
        saveProgressTimer_.stop();
        setWindowTitle(caption_);
        return;
    }
    setWindowTitle(caption_ + QStringLiteral("（保存中 %1%）").arg(percent));
    if (!saveProgressTimer_.isActive()) {
        saveProgressTimer_.start();
    }
}

}  // namespace zaq

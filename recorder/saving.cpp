// Saving: the dialog and the boxes live on the user-interface thread; the streaming write runs on
// a detached worker thread per save, so capture never waits for a save.
//
// The worker gets a snapshot of the FrameList taken when the dialog is confirmed (small copies: the
// elements are shared and immutable, their bytes in the journal), so frames appended later are not
// in it and a later start that clears the list cannot free what it holds. The file is written
// beside the target and renamed over it, so a failed write never destroys an existing recording.
//
// The program never ends under a running save: closing waits for every one (see finishSaves), and
// so does an exit forced by the loss of the X connection.
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QPointer>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "format/recording_file.h"
#include "recorder/recorder_window.h"
#include "runtime/message_box.h"

namespace zaq {
namespace {

struct RunningSave {
    std::atomic<std::uint64_t> done{0};
    std::atomic<std::uint64_t> total{0};
};

std::mutex savesMutex;
std::condition_variable savesEnded;
std::vector<std::shared_ptr<RunningSave>> running;  // guarded by savesMutex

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

QString saveFailureReason(const std::error_code& error)
{
    switch (error.value()) {
    case ENOENT:
    case ENOTDIR:
        return QStringLiteral("文件夹不存在");
    case EACCES:
    case EPERM:
    case EROFS:
        return QStringLiteral("没有写入这个文件夹的权限");
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
        return QStringLiteral("磁盘空间不足");
    case ENAMETOOLONG:
        return QStringLiteral("文件名太长");
    case EISDIR:
        return QStringLiteral("已有同名的文件夹");
    case EIO:
        return QStringLiteral("读写磁盘出错");
    case ENOMEM:
        return QStringLiteral("内存不足");
    default:
        return QString::fromLocal8Bit(std::strerror(error.value()));
    }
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

bool startSaveWorker(FrameList snapshot, std::string target,
                     std::function<void(bool written, std::error_code error)> done)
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
        std::thread([snapshot = std::move(snapshot), target = std::move(target), done = std::move(done),
                     save, end]() mutable {
            std::error_code error;
            const bool written = writeRecordingFile(
                target, snapshot, error, [&save](std::uint64_t doneBytes, std::uint64_t total) {
                    save->total = total;
                    save->done = doneBytes;
                });
            done(written, error);
            snapshot.clear();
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
    // A failed save says so (a silent one looks like a save still running); the box never blocks
    // capture.
    const bool started = startSaveWorker(
        globals_.frames, QFile::encodeName(path).toStdString(),
        [window = QPointer<RecorderWindow>(this)](bool written, std::error_code error) {
            reportToUser([window, written, error] {
                // The save has ended by now (it reports just before): no progress beside the box.
                if (window) {
                    window->showSaveProgress();
                }
                if (written) {
                    showMessageBox(QStringLiteral("已成功保存录像文件！"), kInformationStyle);
                } else {
                    showMessageBox(QStringLiteral("保存录像文件失败：") + saveFailureReason(error),
                                   kWarningStyle);
                }
            });
        });
    if (started) {
        showSaveProgress();
    } else {
        showMessageBox(QStringLiteral("保存录像文件失败：") +
                           saveFailureReason(std::make_error_code(std::errc::resource_unavailable_try_again)),
                       kWarningStyle);
    }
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

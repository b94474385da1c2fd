// Saving: the dialog and the success box live on the user-interface thread; joining, packing and
// writing run on a detached worker thread per save, so capture never waits for a save.
//
// The worker gets a snapshot of the FrameList taken when the dialog is confirmed (pointer copies:
// the elements are shared and immutable), so frames appended later are not in it and a later
// start that clears the list cannot free what it holds. The file is written beside the target and
// renamed over it, so a failed write never destroys an existing recording.
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <atomic>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "format/file_bytes.h"
#include "format/recording_file.h"
#include "recorder/recorder_window.h"
#include "runtime/message_box.h"

namespace zaq {
namespace {

std::atomic<int> savesRunning{0};

// Where workers post their success report: the application while its event loop may still run.
// Cleared when the loop has ended or the application goes, so a worker still running at exit
// (abandoned, as the process ends) never posts to a destroyed object.
std::mutex reportMutex;
QObject* reportTarget = nullptr;

void armReports() {
    static bool connected = false;
    if (!connected) {
        connected = true;
        auto disarm = [] {
            const std::lock_guard lock(reportMutex);
            reportTarget = nullptr;
        };
        QObject::connect(qApp, &QCoreApplication::aboutToQuit, disarm);
        QObject::connect(qApp, &QObject::destroyed, disarm);
    }
    const std::lock_guard lock(reportMutex);
    reportTarget = qApp;
}

void reportSuccess() {
    const std::lock_guard lock(reportMutex);
    if (reportTarget == nullptr) return;
    QMetaObject::invokeMethod(
        reportTarget,
        [] { showMessageBox(QStringLiteral("已成功保存录像文件！"), kInformationStyle); },
        Qt::QueuedConnection);
}

}  // namespace

int runningSaves() { return savesRunning.load(); }

void RecorderWindow::startSave() {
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

void RecorderWindow::saveConfirmed(const QString& path) {
    lastSavePath_ = path;
    armReports();
    FrameList snapshot = globals_.frames;
    std::string target = QFile::encodeName(path).toStdString();
    ++savesRunning;
    try {
        std::thread([snapshot = std::move(snapshot), target = std::move(target)]() mutable {
            Bytes file = encodeRecording(snapshot);
            snapshot.clear();
            // An empty result means the pack failed: no valid recording is empty, so nothing is
            // written and no success is reported.
            if (!file.empty() && replaceFileBytes(target, file)) reportSuccess();
            --savesRunning;
        }).detach();
    } catch (const std::system_error&) {
        // No thread could be started: the save does not happen, and nothing is shown.
        --savesRunning;
    }
}

}  // namespace zaq

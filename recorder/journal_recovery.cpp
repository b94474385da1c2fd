// Recovery at start-up: the journals of recorders that no longer run (killed, crashed, the machine
// lost power) are written as recordings into the user's videos folder, each removed only once its
// recording is written and synced; one box then names them all.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QStandardPaths>
#include <QStringList>
#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>

#include "format/frame_store.h"
#include "recorder/recorder_window.h"
#include "runtime/message_box.h"

namespace zaq {
namespace {

QString videosFolder()
{
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    return !videos.isEmpty() && QDir(videos).exists() ? videos : QDir::homePath();
}

// zaq-recovered-YYYYMMDD-HHMMSS.zaq after the journal's start, numbered when taken.
QString recoveredPath(const QString& folder, std::time_t started, QStringList& taken)
{
    const QString stem = QStringLiteral("zaq-recovered-") +
                         QDateTime::fromSecsSinceEpoch(started).toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString path = QDir(folder).filePath(stem + QStringLiteral(".zaq"));
    for (int n = 2; QFile::exists(path) || taken.contains(path); ++n) {
        path = QDir(folder).filePath(stem + QStringLiteral("-%1.zaq").arg(n));
    }
    taken.append(path);
    return path;
}

struct Recovery {
    std::mutex mutex;
    int remaining = 0;
    QStringList recovered;
};

}  // namespace

void recoverJournals()
{
    std::error_code error;
    const std::string folder = frameStoreFolder(error);
    if (folder.empty()) {
        return;
    }
    const QString target = videosFolder();
    QStringList taken;
    auto recovery = std::make_shared<Recovery>();
    std::vector<std::pair<OpenedJournal, std::string>> found;
    for (const std::string& path : journalsIn(folder)) {
        std::string problem;
        std::optional<OpenedJournal> journal = openJournal(path, problem);
        if (!journal) {
            continue;  // in use by a running recorder, or not ours: left alone
        }
        if (journal->frames.count() == 0) {
            ::unlink(path.c_str());  // nothing to recover
            continue;
        }
        found.emplace_back(std::move(*journal), path);
    }
    recovery->remaining = int(found.size());
    for (auto& [journal, path] : found) {
        const QString out = recoveredPath(target, journal.started, taken);
        const bool started = startSaveWorker(
            std::move(journal.frames), QFile::encodeName(out).toStdString(),
            [recovery, path = path, out](bool written, std::error_code) {
                if (written) {
                    // Still locked by the worker's frames: no other recorder takes it meanwhile.
                    ::unlink(path.c_str());
                }
                const std::lock_guard lock(recovery->mutex);
                if (written) {
                    recovery->recovered.append(out);
                }
                if (--recovery->remaining == 0 && !recovery->recovered.isEmpty()) {
                    reportToUser([text = QStringLiteral("已恢复上次未保存的录像：\n") +
                                         recovery->recovered.join(QLatin1Char('\n'))] {
                        showMessageBox(text, kInformationStyle);
                    });
                }
            });
        if (!started) {
            const std::lock_guard lock(recovery->mutex);
            --recovery->remaining;
        }
    }
}

}  // namespace zaq

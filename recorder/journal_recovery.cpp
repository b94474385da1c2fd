// Recovery at start-up: the journals of recorders that no longer run (killed, crashed, the machine
// lost power) are written as recordings into the user's videos folder, every whole frame of each.
// A journal goes only once its recording is written and synced, and only when nothing but a
// cut-off end was dropped; a damaged one is kept beside under a name start-up no longer takes. One
// box then names them all, each with its journal and what was dropped; a journal without a whole
// frame is named there too, once. A journal whose recording cannot be written stays where it is
// for the next start, and a second box says so. A journal whose frames were all saved before a
// close is only removed.
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QStringList>
#include <cerrno>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "format/file_bytes.h"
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

// What the box says of a stretch passed over, with its place and length still to fill in.
QString droppedText(DropReason reason)
{
    switch (reason) {
    case DropReason::otherJournal:
        return QStringLiteral("  已丢弃不属于这次录像的记录：位置 %1，共 %2 字节");
    case DropReason::outOfOrder:
        return QStringLiteral("  已丢弃顺序错乱的记录：位置 %1，共 %2 字节");
    case DropReason::repeated:
        return QStringLiteral("  已丢弃重复的记录：位置 %1，共 %2 字节");
    case DropReason::pictureLost:
        return QStringLiteral("  已丢弃重复已丢失画面的记录：位置 %1，共 %2 字节");
    case DropReason::damaged:
        break;
    }
    return QStringLiteral("  已丢弃损坏或不完整的数据：位置 %1，共 %2 字节");
}

// What the box says of one journal: where its frames went and where they came from, what was
// dropped and where the journal was kept.
QString journalReport(const OpenedJournal& journal, const QString& recovered, const std::string& kept,
                      const std::error_code& retired)
{
    QStringList lines;
    if (!recovered.isEmpty()) {
        lines.append(shownPath(recovered));
        lines.append(QStringLiteral("  来自录像日志 ") + shownPath(journal.store->path()));
        if (journal.leftAtClose) {
            lines.append(QStringLiteral("  录像助手关闭前，这些帧没有保存"));
        }
    } else {
        lines.append(QStringLiteral("录像日志中没有完整的帧：") + shownPath(journal.store->path()));
    }
    // A box has room for a few ranges; the journal kept beside holds them all.
    constexpr std::size_t kNamed = 10;
    for (std::size_t i = 0; i < journal.dropped.size() && i < kNamed; ++i) {
        lines.append(droppedText(journal.dropped[i].reason)
                         .arg(journal.dropped[i].offset)
                         .arg(journal.dropped[i].length));
    }
    if (journal.dropped.size() > kNamed) {
        lines.append(QStringLiteral("  ……另有 %1 处").arg(journal.dropped.size() - kNamed));
    }
    // A journal that could be neither removed nor set aside stays, and comes again at the next start.
    if (!retired && !kept.empty()) {
        lines.append(QStringLiteral("  录像日志已保留为 ") + shownPath(kept));
    } else if (!retired && recovered.isEmpty()) {
        lines.append(QStringLiteral("  录像日志已删除"));
    }
    return lines.join(QLatin1Char('\n'));
}

// What the box says of a journal whose frames could not be written: it stays where it is, and the
// next start tries again.
QString failureReport(const OpenedJournal& journal, const QString& target, const std::error_code& error)
{
    const QString folder = QFileInfo(QString::fromStdString(journal.store->path())).absolutePath();
    return shownPath(journal.store->path()) + QStringLiteral("\n  无法写入 ") + shownPath(target) +
           QStringLiteral("：") + saveFailureReason(error) + QStringLiteral("\n  录像日志仍保留在 ") +
           shownPath(folder) + QStringLiteral("，下次启动时会再次恢复。");
}

// One box for all the journals of a start, shown once the last save has ended, and one more for
// those whose frames could not be written.
struct Recovery {
    std::mutex mutex;
    int remaining = 0;
    QStringList recovered;  // what the box says of each journal whose frames were written
    QStringList empty;      // and of each that had no whole frame
    QStringList failed;     // and of each whose frames could not be written

    // Counts one save as ended; the box comes after the last one.
    void ended()
    {
        if (--remaining == 0) {
            show();
        }
    }
    void show()
    {
        QStringList parts;
        if (!recovered.isEmpty()) {
            parts.append(QStringLiteral("已恢复上次未保存的录像：\n") + recovered.join(QLatin1Char('\n')));
        }
        parts.append(empty);
        if (!parts.isEmpty()) {
            reportToUser([text = parts.join(QLatin1Char('\n'))] { showMessageBoxInTurn(text, kInformationStyle); });
        }
        if (!failed.isEmpty()) {
            reportToUser([text = QStringLiteral("无法恢复上次未保存的录像：\n") + failed.join(QLatin1Char('\n'))] {
                showMessageBoxInTurn(text, kWarningStyle);
            });
        }
    }
};

}  // namespace

QString cacheFolderProblem(const std::error_code& error)
{
    switch (error.value()) {
    case ELOOP:
        return QStringLiteral("它是符号链接");
    case ENOTDIR:
        return QStringLiteral("它不是文件夹");
    case EPERM:
        return QStringLiteral("它不属于当前用户");
    default:
        return saveFailureReason(error);
    }
}

QString shownPath(const QString& path)
{
    return QDir::toNativeSeparators(path);
}

QString shownPath(const std::string& path)
{
    return shownPath(QString::fromStdString(path));
}

void recoverJournals()
{
    armReports();
    std::error_code error;
    const std::string folder = frameStoreFolder(error);
    if (folder.empty()) {
        // Said once, at start: recording still works, but a crash would lose what is recorded.
        const std::string wanted = frameStoreFolderPath();
        if (!wanted.empty()) {
            reportToUser([text = QStringLiteral("无法使用录像缓存文件夹 ") + shownPath(wanted) +
                                 QStringLiteral("：") + cacheFolderProblem(error) +
                                 QStringLiteral("。录像的帧将保存在内存中。")] {
                showMessageBoxInTurn(text, kWarningStyle);
            });
        }
        return;
    }
    // A save over a file whose folder takes no new file writes it here first; one cut short by a
    // kill left it behind, as large as the recording.
    removeAbandonedReplacements(folder);
    const QString target = videosFolder();
    QStringList taken;
    auto recovery = std::make_shared<Recovery>();
    std::vector<std::shared_ptr<OpenedJournal>> found;
    for (const std::string& path : journalsIn(folder)) {
        std::string problem;
        std::optional<OpenedJournal> journal = openJournal(path, problem);
        if (!journal) {
            continue;  // in use by a running recorder, or not ours: left alone
        }
        if (journal->frames.count() != 0 && journal->savedCount >= journal->frames.count()) {
            // Every frame is in a file the user saved: nothing to recover, nothing to say.
            std::error_code retired;
            retireJournal(*journal, retired);
            continue;
        }
        if (journal->frames.count() == 0) {
            // Nothing to recover, but said once: the journal goes, or is kept beside as damaged.
            std::error_code retired;
            const std::string kept = retireJournal(*journal, retired);
            recovery->empty.append(journalReport(*journal, {}, kept, retired));
            continue;
        }
        found.push_back(std::make_shared<OpenedJournal>(std::move(*journal)));
    }
    recovery->remaining = int(found.size()) + 1;  // and this start, until every save is under way
    for (const std::shared_ptr<OpenedJournal>& journal : found) {
        const QString out = recoveredPath(target, journal->started, taken);
        const bool started = startSaveWorker(
            recordingSaveJob(std::move(journal->frames), out.toStdString()),
            [recovery, journal, out](bool written, std::error_code error) {
                // Still locked by the journal's store: no other recorder takes it meanwhile.
                std::string kept;
                std::error_code retired;
                if (written) {
                    kept = retireJournal(*journal, retired);
                }
                const std::lock_guard lock(recovery->mutex);
                if (written) {
                    recovery->recovered.append(journalReport(*journal, out, kept, retired));
                } else if (!savesCutShort()) {
                    recovery->failed.append(failureReport(*journal, out, error));
                }
                recovery->ended();
            });
        if (!started) {
            const std::lock_guard lock(recovery->mutex);
            recovery->failed.append(
                failureReport(*journal, out, std::make_error_code(std::errc::resource_unavailable_try_again)));
            recovery->ended();
        }
    }
    const std::lock_guard lock(recovery->mutex);
    recovery->ended();
}

}  // namespace zaq

#include "runtime/recording_dialog.h"

#include <QApplication>
#include <QAbstractItemView>
#include <QCompleter>
#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QFontMetrics>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QMimeDatabase>
#include <QStandardPaths>
#include <QTreeView>
#include <algorithm>

namespace zaq {
namespace {

QString nameFilter(const RecordingSaveType& type)
{
    return type.description + QStringLiteral(" (*.") + type.extension + QLatin1Char(')');
}

// The type chosen in the dialog's list (which names it by its description alone, the pattern
// being hidden).
const RecordingSaveType& chosenType(const QFileDialog* dialog)
{
    const QString chosen = dialog->selectedNameFilter();
    for (const RecordingSaveType& type : recordingSaveTypes()) {
        if (chosen == type.description || chosen == nameFilter(type)) {
            return type;
        }
    }
    return recordingSaveTypes().front();
}

// Qt's own dialog, the Linux build's --------------------------------------------------------------------------

// The type and date columns of Qt's dialog in the programs' language, whatever the system's: Qt
// words them itself (the type from the MIME database, "unknown" for a recording before the file
// type is installed; the date in the system's locale).
class ChineseFileColumns final : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override
    {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || files == nullptr || (index.column() != kType && index.column() != kDate)) {
            return QIdentityProxyModel::data(index, role);
        }
        const QModelIndex source = mapToSource(index);
        if (index.column() == kDate) {
            return dateText(files->lastModified(source));
        }
        const QFileInfo file = files->fileInfo(source);
        if (file.isDir()) {
            return QStringLiteral("文件夹");
        }
        if (file.suffix().compare(recordingSaveTypes().front().extension, Qt::CaseInsensitive) == 0) {
            return recordingSaveTypes().front().description;
        }
        // By the name alone: reading every file's first bytes would hold up the dialog. The
        // comment comes in the default locale's language, which the programs make Chinese.
        const QMimeType type = mimeTypes_.mimeTypeForFile(file, QMimeDatabase::MatchExtension);
        if (!type.isDefault()) {
            return type.comment();
        }
        return file.suffix().isEmpty() ? QStringLiteral("文件") : file.suffix().toUpper() + QStringLiteral(" 文件");
    }

    static QString dateText(const QDateTime& date)
    {
        return QLocale(QLocale::Chinese, QLocale::China).toString(date, QLocale::ShortFormat);
    }

    // QFileSystemModel's columns.
    static constexpr int kType = 2;
    static constexpr int kDate = 3;

private:
    QMimeDatabase mimeTypes_;
};

// Qt sizes the type and date columns for English words; Chinese ones are wider.
void fitChineseColumns(QFileDialog* dialog)
{
    auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
    if (view == nullptr) {
        return;
    }
    const QFontMetrics metrics(view->font());
    const int padding = metrics.horizontalAdvance(QStringLiteral("　　"));
    QHeaderView* header = view->header();
    const auto fit = [&](int column, const QString& widest) {
        header->resizeSection(column, std::max(header->sectionSize(column), metrics.horizontalAdvance(widest) + padding));
    };
    fit(ChineseFileColumns::kType, recordingSaveTypes().front().description);
    fit(ChineseFileColumns::kDate, ChineseFileColumns::dateText(QDateTime(QDate(2000, 12, 31), QTime(23, 59))));
}

// Qt's save dialog takes a name in a folder that does not exist and closes, and the write then
// fails unseen. Like the platform's dialog with "folder must exist", this one says so and stays.
class RecordingDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
        // A folder's name, typed or picked from the completion, opens the folder, as in any file
        // dialog. Qt would look for it in the program's current folder and, not finding it there,
        // take it for a file's name with the extension added.
        if (openTypedFolder()) {
            return;
        }
        // A name typed without an extension gets the chosen type's (also where the type was
        // chosen by the program rather than in the list).
        setDefaultSuffix(chosenType(this).extension);
        const QStringList chosen = selectedFiles();
        if (acceptMode() == AcceptSave && !chosen.isEmpty()) {
            const QFileInfo file(chosen.first());
            if (!file.isDir() && !file.dir().exists()) {
                // Qt's own wording, translated with its other texts.
                QMessageBox::warning(this, windowTitle(),
                                     QFileDialog::tr("%1\nDirectory not found.\nPlease verify the "
                                                     "correct directory name was given.")
                                         .arg(file.absolutePath()));
                return;
            }
        }
        QFileDialog::accept();
    }

    void done(int result) override
    {
        // The name completion's list is a popup window of its own: left open after a name typed
        // and confirmed with Return, it stayed over the picture and took the next click. Any
        // popup still open now is the dialog's.
        if (QWidget* popup = QApplication::activePopupWidget()) {
            popup->hide();
        }
        QFileDialog::done(result);
    }

private:
    bool openTypedFolder()
    {
        auto* name = findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        if (name == nullptr || name->text().isEmpty()) {
            return false;
        }
        QString typed = name->text();
        if (typed == QLatin1String("~") || typed.startsWith(QLatin1String("~/"))) {
            typed.replace(0, 1, QDir::homePath());
        }
        const QFileInfo folder(directory().absoluteFilePath(typed));
        if (!folder.isDir()) {
            return false;
        }
        setDirectory(folder.absoluteFilePath());
        name->clear();
        // The completion's list would stay open, empty, over the dialog.
        if (QCompleter* completion = name->completer()) {
            completion->popup()->hide();
        }
        return true;
    }
};

// ------------------------------------------------------------------------------------------------

}  // namespace

const QList<RecordingSaveType>& recordingSaveTypes()
{
    // Videos only where the build writes them (with FFmpeg's libraries).
    static const QList<RecordingSaveType> types = ZAQ_VIDEO
        ? QList<RecordingSaveType>{
              {QStringLiteral("ZAQ录像文件"), QStringLiteral("zaq")},
              {QStringLiteral("MP4 视频（H.264）"), QStringLiteral("mp4")},
              {QStringLiteral("WebM 视频（VP9）"), QStringLiteral("webm")},
              {QStringLiteral("Matroska 视频（原始 JPEG 帧）"), QStringLiteral("mkv")},
              {QStringLiteral("GIF 动画"), QStringLiteral("gif")},
          }
        : QList<RecordingSaveType>{{QStringLiteral("ZAQ录像文件"), QStringLiteral("zaq")}};
    return types;
}

QString savedFileExtension(const QFileDialog* dialog, const QString& path)
{
    const QString suffix = QFileInfo(path).suffix().toLower();
    for (const RecordingSaveType& type : recordingSaveTypes()) {
        if (type.extension == suffix) {
            return suffix;
        }
    }
    return chosenType(dialog).extension;
}

QString recordingDialogStartFolder()
{
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    return !videos.isEmpty() && QFileInfo(videos).isDir() ? videos : QDir::homePath();
}

QFileDialog* makeRecordingDialog(QWidget* parent, QFileDialog::AcceptMode mode)
{
    auto* dialog = new RecordingDialog(parent);
    dialog->setObjectName(QStringLiteral("通用对话框1"));
#ifndef Q_OS_WIN
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setProxyModel(new ChineseFileColumns(dialog));
    fitChineseColumns(dialog);
#endif
    dialog->setAcceptMode(mode);
    dialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // The pattern stays out of sight in the entry.
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    const QList<RecordingSaveType>& types = recordingSaveTypes();
    QStringList filters;
    for (const RecordingSaveType& type : mode == QFileDialog::AcceptSave ? types : types.mid(0, 1)) {
        filters.append(nameFilter(type));
    }
    dialog->setNameFilters(filters);
    dialog->selectNameFilter(filters.front());
    dialog->setDefaultSuffix(types.front().extension);
    // A name typed without an extension gets the chosen type's, also while it is typed (the
    // dialog then finds an existing file of that name).
    QObject::connect(dialog, &QFileDialog::filterSelected, dialog,
                     [dialog] { dialog->setDefaultSuffix(chosenType(dialog).extension); });
    // Not the current folder, which is the program's own (after installation one the user cannot
    // write, where a bare name typed would fail).
    dialog->setDirectory(recordingDialogStartFolder());
    return dialog;
}

}  // namespace zaq

#include "runtime/recording_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>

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

// Qt's save dialog takes a name in a folder that does not exist and closes, and the write then
// fails unseen. Like the platform's dialog with "folder must exist", this one says so and stays.
class RecordingDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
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
};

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

#include "runtime/recording_dialog.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QMessageBox>
#include <QStandardPaths>

namespace zaq {
namespace {

// Qt's save dialog takes a name in a folder that does not exist and closes, and the write then
// fails unseen. Like the platform's dialog with "folder must exist", this one says so and stays.
class RecordingDialog final : public QFileDialog {
public:
    using QFileDialog::QFileDialog;

    void accept() override
    {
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

QString recordingDialogStartFolder()
{
    const QString videos = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    return !videos.isEmpty() && QFileInfo(videos).isDir() ? videos : QDir::homePath();
}

QFileDialog* makeRecordingDialog(QWidget* parent, QFileDialog::AcceptMode mode)
{
    auto* dialog = new RecordingDialog(parent);
    dialog->setObjectName(QStringLiteral("通用对话框1"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(mode);
    dialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // The pattern stays out of sight in the entry.
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setNameFilter(QStringLiteral("ZAQ录像文件 (*.zaq)"));
    dialog->setDefaultSuffix(QStringLiteral("zaq"));
    // Not the current folder, which is the program's own (after installation one the user cannot
    // write, where a bare name typed would fail).
    dialog->setDirectory(recordingDialogStartFolder());
    return dialog;
}

}  // namespace zaq

#pragma once
// The file dialog both programs use for recordings. User-interface thread only.
#include <QFileDialog>

namespace zaq {

// Named 通用对话框1, for saving or opening: Qt's own dialog (the same on every Linux desktop), and
// on Windows the system's own, which users know. The file type "ZAQ录像文件" that matches *.zaq,
// first and chosen, and the chosen type's extension added to a name typed without one. A save
// dialog offers the video types of recordingSaveTypes() after it. It starts in
// recordingDialogStartFolder(); a save dialog refuses a name in a folder that does not exist (it
// says so and stays open).
QFileDialog* makeRecordingDialog(QWidget* parent, QFileDialog::AcceptMode mode);

// The file types of the save dialog in their order: the description shown, and the extension
// (without the dot) of the files of that type.
struct RecordingSaveType {
    QString description;
    QString extension;
};
const QList<RecordingSaveType>& recordingSaveTypes();

// What a name confirmed in `dialog` is saved as: the extension of recordingSaveTypes() that the
// name ends with, else the chosen type's.
QString savedFileExtension(const QFileDialog* dialog, const QString& path);

// Where the dialogs start before any name is remembered: the user's videos folder, or the home
// folder when there is none.
QString recordingDialogStartFolder();

}  // namespace zaq

#pragma once
// The file dialog both programs use for recordings. User-interface thread only.
#include <QFileDialog>

namespace zaq {

// Qt's own dialog (the same on every desktop) named 通用对话框1, for saving or opening: one filter
// entry reading "ZAQ录像文件" that matches *.zaq, and "zaq" added to a name typed without an
// extension. It starts in recordingDialogStartFolder(); a save dialog refuses a name in a folder
// that does not exist (it says so and stays open).
QFileDialog* makeRecordingDialog(QWidget* parent, QFileDialog::AcceptMode mode);

// Where the dialogs start before any name is remembered: the user's videos folder, or the home
// folder when there is none.
QString recordingDialogStartFolder();

}  // namespace zaq

#pragma once
// The file dialog both programs use for recordings. User-interface thread only.
#include <QFileDialog>

namespace zaq {

// Qt's own dialog (the same on every desktop) named 通用对话框1, for saving or opening: one filter
// entry reading "ZAQ录像文件" that matches *.zaq, and "zaq" added to a name typed without an
// extension.
QFileDialog* makeRecordingDialog(QWidget* parent, QFileDialog::AcceptMode mode);

}  // namespace zaq

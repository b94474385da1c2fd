#include "runtime/recording_dialog.h"

namespace zaq {

QFileDialog* makeRecordingDialog(QWidget* parent, QFileDialog::AcceptMode mode)
{
    auto* dialog = new QFileDialog(parent);
    dialog->setObjectName(QStringLiteral("通用对话框1"));
    dialog->setOption(QFileDialog::DontUseNativeDialog);
    dialog->setAcceptMode(mode);
    dialog->setFileMode(mode == QFileDialog::AcceptOpen ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    // The pattern stays out of sight in the entry.
    dialog->setOption(QFileDialog::HideNameFilterDetails);
    dialog->setNameFilter(QStringLiteral("ZAQ录像文件 (*.zaq)"));
    dialog->setDefaultSuffix(QStringLiteral("zaq"));
    return dialog;
}

}  // namespace zaq

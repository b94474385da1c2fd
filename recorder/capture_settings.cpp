// The quality choice takes effect only when applied; the grey choice is read by each tick.
#include <QRadioButton>

#include "recorder/recorder_window.h"
#include "runtime/message_box.h"

namespace zaq {

void RecorderWindow::applySettings() {
    if (单选框1->isChecked()) {
        globals_.captureQuality = 100;
    } else if (单选框2->isChecked()) {
        globals_.captureQuality = 75;
    } else if (单选框3->isChecked()) {
        globals_.captureQuality = 50;
    }
    // Modal with its own event loop: the capture timer goes on ticking while it is open.
    messageBox(QStringLiteral("设置成功！"), kInformationStyle);
}

}  // namespace zaq

#pragma once
// Message boxes with the programs' conventions: Windows style numbers (64 = information icon with
// one OK button), the title "信息：" when none is given. User-interface thread only.
#include <QString>

namespace zaq {

inline constexpr int kInformationStyle = 64;

// Shows the box modal for all of the program's windows and returns when it is dismissed, with the
// button pressed: 1 cancel, 2 abort, 3 retry, 4 ignore, 5 yes, 6 no, 0 for OK or anything else.
// Timers go on ticking while it is open.
int messageBox(const QString& text, int style, const QString& title = QString());

// Shows the same box without waiting for it: returns at once.
void showMessageBox(const QString& text, int style, const QString& title = QString());

}  // namespace zaq

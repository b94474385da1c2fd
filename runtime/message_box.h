#pragma once
// Message boxes with the programs' conventions: Windows style numbers, the title "信息：" when none
// is given. User-interface thread only.
//
// Style number: the low four bits choose the buttons (0 OK, 1 OK/Cancel, 2 Abort/Retry/Ignore,
// 3 Yes/No/Cancel, 4 Yes/No, 5 Retry/Cancel; other values OK), the next four the icon (0x10 stop,
// 0x20 question, 0x30 warning, 0x40 information), the next four the default button (0x100 the
// second, 0x200 the third). 64 is therefore the information icon with one OK button.
#include <QFont>
#include <QString>

namespace zaq {

inline constexpr int kInformationStyle = 64;
inline constexpr int kWarningStyle = 48;

// Shows the box modal for all of the program's windows and returns when it is dismissed, with the
// button pressed: 1 cancel, 2 abort, 3 retry, 4 ignore, 5 yes, 6 no, 0 for OK or anything else.
// Timers go on ticking while it is open (it runs a nested event loop).
int messageBox(const QString& text, int style, const QString& title = QString());

// Shows the same box without waiting for it: returns at once; the box deletes itself when closed.
// It blocks none of the program's windows, as a box shown by a thread with no windows of its own.
void showMessageBox(const QString& text, int style, const QString& title = QString());

// The same, but in turn: the box shows once every box shown before it through this function has
// been closed, so that boxes of one moment (those of start-up) come one after another instead of
// one hiding the other.
void showMessageBoxInTurn(const QString& text, int style, const QString& title = QString());

// The least width of a box, in pixels, so that a window manager's title bar shows the whole
// `title` beside its buttons, whatever the length of the text: both functions above keep to it.
int minimumBoxWidth(const QString& title, const QFont& font);

}  // namespace zaq

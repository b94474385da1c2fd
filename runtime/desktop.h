#pragma once
// What the programs need from the desktop besides windows. User-interface thread only.
#include <QIcon>
#include <QSize>
#include <QString>

class QTranslator;
class QWidget;

namespace zaq {

// The system's default sound; returns at once.
void beep();

// Window position states: 0 normal, 1 centred, 2 minimised, 3 maximised. The value is clamped to
// 0..3 and stored on the window; the action is taken only when the window is visible:
//   0 shows it normal (restored) and activates it;
//   1 restores it if needed and moves it, without activating it, so that its outer frame is
//     centred on the primary screen (integer halves);
//   2 minimises it;
//   3 maximises a resizable window; a fixed-size one is given the size that makes its outer frame
//     cover the primary screen (it stays fixed-size) and is moved there.
// positionState gives the stored value, 0 for a window never set.
void setPositionState(QWidget* window, int state);
int positionState(const QWidget* window);

// Hands the address to the system's default handler (the web browser); never through a shell.
// The result is not reported. On Windows the system's "open" action on the address text.
void openAddress(const QString& address);

// The full size of the primary screen in pixels.
QSize primaryScreenSize();

// Linux: XDG_SESSION_TYPE is wayland or WAYLAND_DISPLAY is set.
bool isWaylandSession();

// Readies the desktop for the program's windows; call before the QApplication exists. On Linux
// the windows are X11's: on a Wayland session they go through XWayland (Qt's xcb platform), where
// they can be placed, sized and minimised as on X11, so QT_QPA_PLATFORM becomes xcb unless the
// user has chosen a platform; and where Qt would use xcb but no X server can be reached, it prints
// why on stderr, naming the variable that is missing, and ends the process with 1, instead of
// Qt's abort telling a user to reinstall. Windows always has its desktop: nothing to do there.
void prepareDesktop(const char* program);

// Makes the folder holding the running executable the current folder. Call after QApplication
// exists.
void makeProgramFolderCurrent();

// The icon of the program's windows: the desktop theme's icon of that name (on Linux the one the
// installed menu entry names), else the icon built into the program.
QIcon programIcon(const QString& name);

// The icon built into the running program, in the sizes it holds: on Windows the executable's
// icon resource 1; none on Linux, whose desktops take icons from the theme.
QIcon builtInProgramIcon();

// Loads Qt's own texts in Chinese (the texts of Qt's dialogs and boxes: "Save As", "Cancel", the
// overwrite question, the command-line help), from Qt's translations folder, whatever the locale:
// the programs' own texts are Chinese, and the windows never mix two languages. Call once the
// application object exists. Returns the translator installed (the application owns it), nullptr
// where Qt's translations are not installed (the texts then stay English). The default QLocale
// becomes Chinese (China) either way.
QTranslator* installQtTranslations();

}  // namespace zaq

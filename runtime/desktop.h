#pragma once
// What the programs need from the desktop besides windows. User-interface thread only.
#include <QSize>
#include <QString>

class QWidget;

namespace zaq {

// The system's default sound; returns at once.
void beep();

// Window position states: 0 normal, 1 centred, 2 minimised, 3 maximised. The value is clamped to
// 0..3 and stored; the action is taken only when the window is visible.
void setPositionState(QWidget* window, int state);
int positionState(const QWidget* window);

// Hands the address to the system's default handler (the web browser); never through a shell.
// The result is not reported.
void openAddress(const QString& address);

// The full size of the primary screen in pixels.
QSize primaryScreenSize();

// Makes the folder holding the running executable the current folder. Call after QApplication
// exists.
void makeProgramFolderCurrent();

}  // namespace zaq

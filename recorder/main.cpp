// zaqrec: the screen recorder.
#include <QApplication>
#include <QIcon>
#include <QStandardPaths>
#include <cstdio>
#include <cstdlib>

#include "recorder/recorder_window.h"
#include "runtime/desktop.h"
#include "runtime/desktop_portal.h"
#include "runtime/hotkeys.h"
#include "runtime/message_box.h"
#include "runtime/out_of_memory.h"
#include "runtime/program_options.h"
#include "runtime/screen_grab.h"

namespace zaq {
namespace {

// Installs the screen grab and hot key backends that fit the session; returns what the user must
// be told about their limits, empty when nothing.
QString installDesktopBackends()
{
    const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    // On Wayland only the desktop portal sees the whole screen; its dialog comes before the window.
    if (isWaylandSession() && desktopPortalOffers(QStringLiteral("org.freedesktop.portal.ScreenCast"))) {
        const QString configFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        setScreenGrabBackend(makePortalScreenGrab(configFolder + QStringLiteral("/zaqrec/screencast-restore-token")));
        if (desktopPortalOffers(QStringLiteral("org.freedesktop.portal.GlobalShortcuts"))) {
            if (auto hotkeys = makePortalHotkeyBackend(recorderHotkeyDescriptions())) {
                setHotkeyBackend(std::move(hotkeys));
                return {};
            }
        }
        if (x11) {
            setHotkeyBackend(makeX11HotkeyBackend());
        }
        return QStringLiteral("桌面不提供全局快捷键：F2、F3、F4 只在录像助手的窗口有焦点时起作用。");
    }
    if (x11) {
        setScreenGrabBackend(makeX11ScreenGrab());
        setHotkeyBackend(makeX11HotkeyBackend());
    }
    if (isWaylandSession()) {
        return QStringLiteral("当前是 Wayland 会话：只能录制 X11 程序的窗口。");
    }
    return {};
}

}  // namespace

int recorderMain(int& argc, char** argv)
{
    {
        // --help and --version answer before any window exists, so also where there is no display.
        const QCoreApplication options(argc, argv);
        handleProgramOptions(QStringLiteral("ZAQ屏幕录像助手：录制屏幕，保存为 .zaq 录像文件。"));
    }
    useX11WindowsOnWayland();
    requireX11Desktop("zaqrec");
    // Owned by the process, never released: nothing of the program's own is cleaned up at the end.
    auto* application = new QApplication(argc, argv);
    installOutOfMemoryHandler();
    installQtTranslations();
    // The installed menu entry and icon name the program to the desktop.
    QGuiApplication::setDesktopFileName(QStringLiteral("net.zaq.zaqrec"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("net.zaq.zaqrec")));
    makeProgramFolderCurrent();
    const QString notice = installDesktopBackends();
    // Should Qt end the process on its own (the X connection lost), running saves still finish.
    std::atexit([] { finishSaves(); });
    auto* globals = new RecorderGlobals();
    RecorderWindow::load(*globals);
    if (!notice.isEmpty()) {
        // Once, at start, without holding the recorder up.
        showMessageBox(notice, kInformationStyle);
    }
    recoverJournals();
    application->exec();
    // Closed: no window stays on the screen while the running saves finish.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        window->hide();
    }
    QCoreApplication::processEvents();
    finishSaves();
    // A clean end: the journal goes.
    globals->frames.clear();
    return 0;
}

}  // namespace zaq

int main(int argc, char** argv)
{
    const int code = zaq::recorderMain(argc, argv);
    // End at once (every save has finished): the window and the runtime go with the process
    // instead of being torn down piece by piece.
    std::fflush(nullptr);
    std::_Exit(code);
}

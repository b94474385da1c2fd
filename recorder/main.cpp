// zaqrec: the screen recorder.
#include <QApplication>
#include <QStandardPaths>
#include <QStringList>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <utility>

#ifndef _WIN32
#include <QSocketNotifier>
#include <cerrno>
#include <csignal>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include "recorder/recorder_window.h"
#include "runtime/desktop.h"
#include "runtime/portal/desktop_portal.h"
#include "runtime/hotkeys.h"
#include "runtime/message_box.h"
#include "runtime/out_of_memory.h"
#include "runtime/program_options.h"
#include "runtime/screen_grab.h"

namespace zaq {
namespace {

struct DesktopBackends {
    QStringList notices;  // what the user must be told about their limits
    bool globalHotkeys = true;
};

// Installs the screen grab and hot key backends that fit the session.
DesktopBackends installDesktopBackends()
{
#ifdef _WIN32
    // GDI sees the whole screen and RegisterHotKey takes keys system-wide: nothing to tell.
    setScreenGrabBackend(makeWindowsScreenGrab());
    setHotkeyBackend(makeWindowsHotkeyBackend());
    return {};
#else
    const bool x11 = QGuiApplication::platformName() == QLatin1String("xcb");
    DesktopBackends installed;
    if (!isWaylandSession()) {
        if (x11) {
            setScreenGrabBackend(makeX11ScreenGrab());
            setHotkeyBackend(makeX11HotkeyBackend());
        }
        return installed;
    }
    // On Wayland only the desktop portal sees the whole screen; it is asked for once the window shows.
    if (desktopPortalOffers(QStringLiteral("org.freedesktop.portal.ScreenCast"))) {
        const QString configFolder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
        setScreenGrabBackend(makePortalScreenGrab(configFolder + QStringLiteral("/zaqrec/screencast-restore-token")));
    } else {
        if (x11) {
            setScreenGrabBackend(makeX11ScreenGrab());
        }
        installed.notices << QStringLiteral("当前是 Wayland 会话：只能录制 X11 程序的窗口。");
    }
    if (desktopPortalOffers(QStringLiteral("org.freedesktop.portal.GlobalShortcuts"))) {
        if (auto hotkeys = makePortalHotkeyBackend(recorderHotkeyDescriptions())) {
            setHotkeyBackend(std::move(hotkeys));
            return installed;
        }
    }
    if (x11) {
        setHotkeyBackend(makeX11HotkeyBackend());
    }
    installed.globalHotkeys = false;
    installed.notices << QStringLiteral(
        "桌面不提供全局快捷键：F2、F3、F4 只在录像助手的窗口有焦点时起作用，所以录像时窗口保持显示，不会最小化。");
    return installed;
#endif
}

// The window whose recording a close ends; null once ended.
RecorderWindow* endingWindow = nullptr;

// What every end does, however it comes: the saves end (cut short where the system asked for the
// end: what they did not write stays in the journal), and the journal goes only when every frame
// in it was saved; otherwise the next start recovers it.
void endRecorder(bool cutShort)
{
    if (cutShort) {
        cutSavesShort();
    } else {
        finishSaves();
    }
    if (RecorderWindow* window = std::exchange(endingWindow, nullptr)) {
        window->markSavedFrames();
        window->globals().frames.endAtClose();
    }
}

#ifndef _WIN32
// SIGTERM, SIGHUP (a logout, a service manager) and SIGINT end the program as closing its window
// does. The handler only writes a byte into a socket that the event loop watches.
int endSignalSocket = -1;

void onEndSignal(int)
{
    const int saved = errno;
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = write(endSignalSocket, &byte, 1);
    errno = saved;
}

void closeAtEndSignals(std::function<void()> close)
{
    int sockets[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0, sockets) != 0) {
        return;  // the signals then end the program as they always do
    }
    endSignalSocket = sockets[1];
    auto* notifier = new QSocketNotifier(sockets[0], QSocketNotifier::Read, qApp);
    QObject::connect(notifier, &QSocketNotifier::activated, [fd = sockets[0], close = std::move(close)] {
        char bytes[16];
        while (read(fd, bytes, sizeof bytes) > 0) {
        }
        close();
    });
    struct sigaction action = {};
    action.sa_handler = onEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGHUP, SIGINT}) {
        sigaction(signal, &action, nullptr);
    }
}
#endif

}  // namespace

int recorderMain(int& argc, char** argv)
{
    {
        // --help and --version answer before any window exists, so also where there is no display.
        const QCoreApplication options(argc, argv);
        handleProgramOptions(QStringLiteral("ZAQ屏幕录像助手：录制屏幕，保存为 .zaq 录像文件。"));
    }
    prepareDesktop("zaqrec");
    // Owned by the process, never released: nothing of the program's own is cleaned up at the end.
    auto* application = new QApplication(argc, argv);
    installOutOfMemoryHandler();
    installQtTranslations();
    // The installed menu entry and icon name the program to the desktop.
    QGuiApplication::setDesktopFileName(QStringLiteral("net.zaq.zaqrec"));
    QApplication::setWindowIcon(programIcon(QStringLiteral("net.zaq.zaqrec")));
    makeProgramFolderCurrent();
    const DesktopBackends backends = installDesktopBackends();
    auto* globals = new RecorderGlobals();
    globals->globalHotkeys = backends.globalHotkeys;
    RecorderWindow* window = RecorderWindow::load(*globals);
    endingWindow = window;
    // Should Qt end the process on its own (the X connection lost), it ends as a close does.
    std::atexit([] { endRecorder(false); });
    bool endedBySignal = false;
#ifndef _WIN32
    closeAtEndSignals([window, &endedBySignal] {
        endedBySignal = true;
        window->close();
    });
#endif
    // The window shows at once; where the desktop must first share the screen, it asks now. The
    // start-up boxes wait for the answer, so that none covers the desktop's dialog, and then come
    // one after another, without holding the recorder up.
    window->askForScreen([notices = backends.notices] {
        for (const QString& notice : notices) {
            showMessageBoxInTurn(notice, kInformationStyle);
        }
        recoverJournals();
    });
    application->exec();
    // Closed: no window stays on the screen while the running saves finish.
    for (QWidget* window : QApplication::topLevelWidgets()) {
        window->hide();
    }
    QCoreApplication::processEvents();
    endRecorder(endedBySignal);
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

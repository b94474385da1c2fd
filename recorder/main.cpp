// zaqrec: the screen recorder.
#include <QApplication>
#include <QIcon>
#include <cstdio>
#include <cstdlib>

#include "recorder/recorder_window.h"
#include "runtime/desktop.h"
#include "runtime/hotkeys.h"
#include "runtime/out_of_memory.h"
#include "runtime/program_options.h"
#include "runtime/screen_grab.h"

namespace zaq {

int recorderMain(int& argc, char** argv)
{
    {
        // --help and --version answer before any window exists, so also where there is no display.
        const QCoreApplication options(argc, argv);
        handleProgramOptions(QStringLiteral("ZAQ屏幕录像助手：录制屏幕，保存为 .zaq 录像文件。"));
    }
    // Owned by the process, never released: nothing of the program's own is cleaned up at the end.
    auto* application = new QApplication(argc, argv);
    installOutOfMemoryHandler();
    // The installed menu entry and icon name the program to the desktop.
    QGuiApplication::setDesktopFileName(QStringLiteral("net.zaq.zaqrec"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("net.zaq.zaqrec")));
    makeProgramFolderCurrent();
    if (QGuiApplication::platformName() == QLatin1String("xcb")) {
        setScreenGrabBackend(makeX11ScreenGrab());
        setHotkeyBackend(makeX11HotkeyBackend());
    }
    auto* globals = new RecorderGlobals();
    RecorderWindow::load(*globals);
    application->exec();
    return 0;
}

}  // namespace zaq

int main(int argc, char** argv)
{
    const int code = zaq::recorderMain(argc, argv);
    // End at once: a save still running on its worker is abandoned, and the frames, the window
    // and the runtime go with the process instead of being torn down under that worker.
    std::fflush(nullptr);
    std::_Exit(code);
}

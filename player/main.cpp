// zaqplay: plays a recording, given as the first argument or chosen with the Open button.
#include <QApplication>
#include <QIcon>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "format/recording_reader.h"
#include "player/command_line.h"
#include "player/player_window.h"
#include "runtime/desktop.h"
#include "runtime/out_of_memory.h"
#include "runtime/program_options.h"

int main(int argc, char** argv)
{
    {
        // --help and --version answer before any window exists, so also where there is no display.
        const QCoreApplication options(argc, argv);
        zaq::handleProgramOptions(QStringLiteral("ZAQ录像文件播放器：播放 .zaq 录像文件。"), QStringLiteral("文件"),
                                  QStringLiteral("要播放的录像文件（.zaq）"));
    }
    zaq::keepFreedFrameMemory();
    zaq::useX11WindowsOnWayland();
    zaq::requireX11Desktop("zaqplay");
    QApplication application(argc, argv);  // takes Qt's own options out of argv
    zaq::installOutOfMemoryHandler();
    zaq::installQtTranslations();
    // The installed menu entry and icon name the program to the desktop.
    QGuiApplication::setDesktopFileName(QStringLiteral("net.zaq.zaqplay"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("net.zaq.zaqplay")));

    std::error_code error;
    const std::filesystem::path startFolder = std::filesystem::current_path(error);
    // A relative path on the command line is taken relative to the program's folder.
    zaq::makeProgramFolderCurrent();

    // The shell has split the line already: argv is the argument list, the program's name first.
    std::vector<std::string> arguments(argv + 1, argv + argc);
    if (!arguments.empty() && !error) {
        arguments.front() = zaq::resolveFirstArgument(arguments.front(), startFolder);
    }

    zaq::PlayerWindow window(std::move(arguments));
    window.showMaximized();
    return application.exec();
}

// zaqplay: plays a recording, given as the first argument or chosen with the Open button.
#include <QApplication>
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

namespace {

// The arguments after the program's name, as UTF-8, split by the shell or the system already.
std::vector<std::string> programArguments(int argc, char** argv)
{
#ifdef _WIN32
    // argv is in the ANSI code page there, which loses a Chinese file name; Qt reads the UTF-16
    // command line, less the options it took.
    (void)argc;
    (void)argv;
    std::vector<std::string> arguments;
    for (const QString& argument : QCoreApplication::arguments().mid(1)) {
        arguments.push_back(argument.toStdString());
    }
    return arguments;
#else
    // The bytes as given: any file name, whatever its encoding.
    return {argv + 1, argv + argc};
#endif
}

}  // namespace

int main(int argc, char** argv)
{
    {
        // --help and --version answer before any window exists, so also where there is no display.
        const QCoreApplication options(argc, argv);
        zaq::handleProgramOptions(QStringLiteral("ZAQ录像文件播放器：播放 .zaq 录像文件。"), QStringLiteral("文件"),
                                  QStringLiteral("要播放的录像文件（.zaq）"));
    }
    zaq::keepFreedFrameMemory();
    zaq::prepareDesktop("zaqplay");
    QApplication application(argc, argv);  // takes Qt's own options out of argv
    zaq::installOutOfMemoryHandler();
    zaq::installQtTranslations();
    // The installed menu entry and icon name the program to the desktop.
    QGuiApplication::setDesktopFileName(QStringLiteral("net.zaq.zaqplay"));
    QApplication::setWindowIcon(zaq::programIcon(QStringLiteral("net.zaq.zaqplay")));

    std::error_code error;
    const std::filesystem::path startFolder = std::filesystem::current_path(error);
    // A relative path on the command line is taken relative to the program's folder.
    zaq::makeProgramFolderCurrent();

    std::vector<std::string> arguments = programArguments(argc, argv);
    if (!arguments.empty() && !error) {
        arguments.front() = zaq::resolveFirstArgument(arguments.front(), startFolder);
    }

    zaq::PlayerWindow window(std::move(arguments));
    window.showMaximized();
    return application.exec();
}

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
        zaq::handleProgramOptions(
            QStringLiteral("ZAQ录像文件播放器：播放 .zaq 录像文件。\n"
                           "每 350 毫秒放一帧，比录制时（每秒 20 帧）慢 7 倍；按键可以改变。\n"
                           "\n"
                           "播放窗口中的按键：\n"
                           "  空格                 暂停/继续\n"
                           "  ← →                  暂停时后退/前进一帧，播放时后退/前进 5 秒（100 帧）\n"
                           "  Page Up Page Down    后退/前进 60 秒（1200 帧）\n"
                           "  Home                 重播\n"
                           "  End                  到最后一帧\n"
                           "  + -                  加快/放慢：每帧 350、250、150、100、50 毫秒；\n"
                           "                       50 毫秒即录制时的速度"),
            QStringLiteral("文件"), QStringLiteral("要播放的录像文件（.zaq）"));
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

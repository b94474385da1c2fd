#include "tools/console.h"

#include <windows.h>
#include <shellapi.h>

#include <cstdlib>
#include <filesystem>

#include "format/platform_files.h"

namespace zaq::tool {

std::vector<std::string> programArguments(int argc, char** argv)
{
    int count = 0;
    wchar_t** wide = CommandLineToArgvW(GetCommandLineW(), &count);
    if (wide == nullptr) {
        return std::vector<std::string>(argv, argv + argc);
    }
    std::vector<std::string> arguments;
    for (int i = 0; i < count; ++i) {
        arguments.push_back(platform::textOf(std::filesystem::path(wide[i])));
    }
    LocalFree(wide);
    // The console keeps its code page after the program: the user's is given back at the end.
    static const UINT userCodePage = GetConsoleOutputCP();
    if (userCodePage != 0 && SetConsoleOutputCP(CP_UTF8) != 0) {
        std::atexit([] { SetConsoleOutputCP(userCodePage); });
    }
    return arguments;
}

bool stderrIsTerminal()
{
    // A console (not a file or a pipe) that takes the escape sequences, which Windows 10's does
    // once asked to.
    const HANDLE console = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    return GetConsoleMode(console, &mode) != 0 &&
           SetConsoleMode(console, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) != 0;
}

int terminalColumns(Stream stream)
{
    CONSOLE_SCREEN_BUFFER_INFO info{};
    const DWORD handle = stream == Stream::Output ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE;
    if (GetConsoleScreenBufferInfo(GetStdHandle(handle), &info) == 0) {
        return 80;
    }
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? columns : 80;
}

}  // namespace zaq::tool

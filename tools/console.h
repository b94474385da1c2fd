#pragma once
// What zaqtool takes from its console where POSIX and Windows differ (console_posix.cpp,
// console_windows.cpp; the build takes one). One thread: the main one.
#include <string>
#include <vector>

namespace zaq::tool {

// The program's arguments in UTF-8, its name first. Windows hands `argv` over in the ANSI code
// page, which cannot hold every name a user gives (Chinese folders on a Western system), so there
// they come from the wide command line, and the console is set to show the UTF-8 that zaqtool
// prints. Called once, before anything is printed.
std::vector<std::string> programArguments(int argc, char** argv);

// Whether standard error is a terminal that takes the progress bar's control sequences.
bool stderrIsTerminal();

enum class Stream { Output, Error };
// How many columns wide the terminal of standard output or error is (80 when it is none or does
// not say): the help is wrapped to the one, the progress bar fitted to the other.
int terminalColumns(Stream stream);

}  // namespace zaq::tool

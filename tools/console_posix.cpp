/*
 * Asks the system about the standard streams' terminals, and passes the arguments on unchanged.
 */
#include "tools/console.h"

#include <sys/ioctl.h>
#include <unistd.h>

namespace zaq::tool {

std::vector<std::string> programArguments(int argc, char** argv)
{
    return std::vector<std::string>(argv, argv + argc);
}

bool stderrIsTerminal()
{
    return ::isatty(STDERR_FILENO) == 1;
}

int terminalColumns(Stream stream)
{
    winsize size{};
    const int descriptor = stream == Stream::Output ? STDOUT_FILENO : STDERR_FILENO;
    // A terminal may report 0 columns although the call succeeds; that gives 80 too.
    return ::ioctl(descriptor, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

}  // namespace zaq::tool

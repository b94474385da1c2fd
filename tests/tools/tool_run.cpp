#include "tests/tools/tool_run.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace zaq::test {
namespace {

std::string contentOf(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

}  // namespace

ToolResult runZaqtool(const std::vector<std::string>& arguments, const std::string& stdoutPath,
                      const std::string& stderrPath)
{
    return runProgram(ZAQTOOL, arguments, stdoutPath, stderrPath);
}

ToolResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& stdoutPath, const std::string& stderrPath)
{
    // Output goes to files rather than pipes, so a large output can never block the child.
    std::string folder = (std::filesystem::temp_directory_path() / "zaqtool-run-XXXXXX").string();
    if (!::mkdtemp(folder.data())) {
        throw std::runtime_error("cannot make a temporary folder");
    }
    const std::string outPath = stdoutPath.empty() ? folder + "/out" : stdoutPath;
    const std::string errPath = stderrPath.empty() ? folder + "/err" : stderrPath;

    std::vector<std::string> argv = {program};
    argv.insert(argv.end(), arguments.begin(), arguments.end());
    std::vector<char*> pointers;
    for (std::string& a : argv) {
        pointers.push_back(a.data());
    }
    pointers.push_back(nullptr);

    // A forked child, not a spawned one: a spawned child shares this process's memory until it
    // runs the program, and its peak memory then starts from this process's peak.
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int out = ::open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = ::open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOCTTY, 0600);
        if (out >= 0 && err >= 0 && ::dup2(out, 1) >= 0 && ::dup2(err, 2) >= 0) {
            ::execvp(program.c_str(), pointers.data());
        }
        ::_exit(127);
    }
    if (pid < 0) {
        throw std::runtime_error("cannot start " + program);
    }
    int status = 0;
    struct rusage usage {};
    while (::wait4(pid, &status, 0, &usage) < 0) {
    }
    ToolResult result;
    result.peakKiB = usage.ru_maxrss;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    result.out = stdoutPath.empty() ? contentOf(outPath) : std::string();
    result.err = stderrPath.empty() ? contentOf(errPath) : std::string();
    std::filesystem::remove_all(folder);
    return result;
}

}  // namespace zaq::test

#include "tests/tools/tool_run.h"

#include <fstream>
#include <sstream>

#include "format/platform_files.h"
#include "tests/support/test_data.h"
#include "tests/tools/child_process.h"

namespace zaq::test {
namespace {

// What a program wrote, its lines ended with "\n" (Windows' text mode ends them with "\r\n").
std::string contentOf(const std::string& path)
{
    std::ifstream in(platform::pathOf(path), std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    std::string content = text.str();
    for (std::size_t at = content.find("\r\n"); at != std::string::npos; at = content.find("\r\n", at)) {
        content.erase(at, 1);
    }
    return content;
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
    const TemporaryFolder folder;
    const std::string outPath = stdoutPath.empty() ? folder.file("out") : stdoutPath;
    const std::string errPath = stderrPath.empty() ? folder.file("err") : stderrPath;
    const ChildEnd end = runChild(program, arguments, outPath, errPath);
    ToolResult result;
    result.status = end.status;
    result.peakKiB = end.peakKiB;
    result.out = stdoutPath.empty() ? contentOf(outPath) : std::string();
    result.err = stderrPath.empty() ? contentOf(errPath) : std::string();
    return result;
}

}  // namespace zaq::test

#pragma once
// Runs the built zaqtool, or another program (the ffprobe the export tests check with), with
// arguments and captures what it prints.
#include <string>
#include <vector>

namespace zaq::test {

struct ToolResult {
    int status = -1;  // exit status; -1 when it did not exit normally (a crash)
    std::string out;
    std::string err;
    long peakKiB = 0;  // the most memory it held (resident set), in KiB
};

// With `stdoutPath` (`stderrPath`), standard output (error) goes to that file or device instead,
// and `out` (`err`) stays empty.
ToolResult runZaqtool(const std::vector<std::string>& arguments, const std::string& stdoutPath = "",
                      const std::string& stderrPath = "");

// `program` is looked up in PATH unless it holds a slash.
ToolResult runProgram(const std::string& program, const std::vector<std::string>& arguments,
                      const std::string& stdoutPath = "", const std::string& stderrPath = "");

}  // namespace zaq::test

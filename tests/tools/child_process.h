#pragma once
// Runs a program to its end with its standard output and error going to files: the part of
// tool_run.h whose calls differ between POSIX and Windows (child_process_posix.cpp,
// child_process_windows.cpp; the build takes one).
#include <string>
#include <vector>

namespace zaq::test {

struct ChildEnd {
    int status = -1;   // exit status; -1 when it did not exit normally (a crash)
    long peakKiB = 0;  // the most memory it held, in KiB
};

// `program` is looked up in PATH unless it holds a slash; `outPath` and `errPath` are made anew.
ChildEnd runChild(const std::string& program, const std::vector<std::string>& arguments,
                  const std::string& outPath, const std::string& errPath);

}  // namespace zaq::test

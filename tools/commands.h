#pragma once
// zaqtool's subcommands. Each adds itself to the command line and runs when chosen; a run returns
// the exit status (0 success, 1 failure). Errors go to stderr as "zaqtool: COMMAND: FILE: what".
#include <CLI/CLI.hpp>
#include <functional>

namespace zaq::tool {

using Runner = std::function<int()>;

Runner addInfoCommand(CLI::App& app);
Runner addExtractCommand(CLI::App& app);
Runner addConvertCommand(CLI::App& app);
Runner addPackCommand(CLI::App& app);

}  // namespace zaq::tool

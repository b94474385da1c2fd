#pragma once
// zaqtool's subcommands. Each add function adds exactly one subcommand to `app` and returns what
// runs it when chosen; a run returns the exit status (0 success, 1 failure; usage errors, 2, are
// found while parsing). Errors go to stderr through reportError.
#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <string_view>

namespace zaq::tool {

using Runner = std::function<int()>;

Runner addInfoCommand(CLI::App& app);
Runner addExtractCommand(CLI::App& app);
Runner addConvertCommand(CLI::App& app);
Runner addPackCommand(CLI::App& app);

// Prints "zaqtool: COMMAND: FILE: what" on stderr.
void reportError(std::string_view command, std::string_view file, std::string_view what);

}  // namespace zaq::tool

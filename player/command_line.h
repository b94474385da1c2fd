#pragma once
// The player's command line. Pure functions, safe on any thread.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zaq {

// The arguments after the program's name in a whole command line given as one string, the form in
// which Windows hands a process its command line (GetCommandLineA, bytes in the ANSI code page).
// On Linux the shell has already split the line and main() takes argv as it is; this is what a
// port that receives the line whole uses.
//
// The name is skipped: when the line starts with a double quote it runs to the next quote (which
// is skipped together with one space right after it), otherwise to the first space (skipped).
// Then bytes of code 32 or less separate arguments; a double quote starts a quoted argument that
// runs to the next quote or the end of the line and may be empty; any other byte starts a bare
// argument that ends at a quote (which starts the next, quoted argument), at a byte of code 32
// or less, or at the end. A byte of 0x80 or more takes the byte after it along unexamined (the
// two bytes of one double-byte character); at the very end of the line it stands alone. There
// are no escapes.
std::vector<std::string> commandLineArguments(std::string_view commandLine);

// The recording named by the first argument. The player makes its own folder the current one, so
// a relative name is taken there first; when no file of that name exists there but one exists
// relative to `startFolder` (the folder the player was started from, e.g. a terminal's working
// folder), that file is meant, and its absolute path is returned. Anything else comes back
// unchanged.
std::string resolveFirstArgument(const std::string& argument, const std::filesystem::path& startFolder);

}  // namespace zaq

/*
 * Splits a whole command line in one forward pass, and finds the file that a relative first
 * argument means. The splitter steps over the program's name, then collects quoted and bare
 * arguments until the line ends. The resolver works separately: it probes the file system and
 * falls back to the argument as given.
 */
#include "player/command_line.h"

#include <system_error>

#include "format/platform_files.h"

namespace zaq {

namespace {

constexpr char quote = '"';

// Takes unsigned char because a signed char holding 0x80 or more is negative and would count as a
// separator.
bool isSeparator(unsigned char c) { return c <= 32; }

}  // namespace

std::vector<std::string> commandLineArguments(std::string_view line)
{
    const std::size_t end = line.size();
    std::size_t at = 0;

    // The program's name.
    if (at < end && line[at] == quote) {
        ++at;
        while (at < end && line[at] != quote) {
            ++at;
        }
        if (at < end) {
            ++at;  // the closing quote
        }
        if (at < end && line[at] == ' ') {
            ++at;
        }
    } else {
        while (at < end && line[at] != ' ') {
            ++at;
        }
        if (at < end) {
            ++at;
        }
    }

    // Takes one character of an argument at `at`: two bytes for a lead byte of a double-byte
    // character, unless the line ends after it.
    auto takeCharacter = [&](std::string& argument) {
        const auto c = static_cast<unsigned char>(line[at]);
        argument += line[at++];
        if (c >= 0x80 && at < end) {
            argument += line[at++];
        }
    };

    std::vector<std::string> arguments;
    // Each pass consumes at least one byte, so the loop ends. After the name, a"b c"d gives three
    // arguments: a, then b c, then d.
    while (at < end) {
        const auto c = static_cast<unsigned char>(line[at]);
        if (isSeparator(c)) {
            ++at;
        } else if (c == quote) {
            ++at;
            std::string argument;
            while (at < end && line[at] != quote) {
                takeCharacter(argument);
            }
            if (at < end) {
                ++at;
            }
            arguments.push_back(std::move(argument));
        } else {
            std::string argument;
            while (at < end && line[at] != quote && !isSeparator(static_cast<unsigned char>(line[at]))) {
                takeCharacter(argument);
            }
            arguments.push_back(std::move(argument));
        }
    }
    return arguments;
}

std::string resolveFirstArgument(const std::string& argument, const std::filesystem::path& startFolder)
{
    namespace fs = std::filesystem;
    const fs::path path = platform::pathOf(argument);
    std::error_code error;
    // An empty argument must leave here: joined to startFolder it would name that folder itself.
    if (argument.empty() || path.is_absolute() || fs::exists(path, error)) {
        return argument;
    }
    const fs::path fromStart = startFolder / path;
    if (!fs::exists(fromStart, error)) {
        return argument;
    }
    // With startFolder /home/u, ../a.zaq becomes /home/a.zaq; the dots are folded as text, without
    // following links.
    return platform::textOf(fs::absolute(fromStart, error).lexically_normal());
}

}  // namespace zaq

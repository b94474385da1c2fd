// zaqtool: a command-line companion for looking inside recordings and making them.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
#include <sstream>
#include <string>
#include <vector>

#include "format/recording_file.h"
#include "format/recording_reader.h"
#include "format/file_bytes.h"
#include "format/platform_files.h"
#include "tools/console.h"
#include "tools/commands.h"

namespace zaq::tool {

void reportError(std::string_view command, std::string_view file, std::string_view what)
{
    // One write a line: stderr is unbuffered, and a recording can have millions of frames to name.
    std::string line = "zaqtool: ";
    line.append(command).append(": ").append(file.empty() ? "\"\"" : file).append(": ").append(what).append("\n");
    std::cerr << line;
}

int reportUsageError(std::string_view command, std::string_view what)
{
    const std::string named = command.empty() ? std::string() : std::string(command) + " ";
    std::string line = "zaqtool: ";
    if (!command.empty()) {
        line.append(command).append(": ");
    }
    line.append(what).append("; see zaqtool ").append(named).append("--help\n");
    std::cerr << line;
    return 2;
}

namespace {

// A number as people write it: 0.1, 1000, 75.
std::string numberText(double value)
{
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

}  // namespace

CLI::Validator numberBetween(double least, double most, bool whole)
{
    const std::string range = numberText(least) + " to " + numberText(most);
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            const char* begin = text.c_str();
            const char* end = begin + text.size();
            double value = 0;
            if (whole) {
                long long number = 0;
                const std::from_chars_result read = std::from_chars(begin, end, number);
                if (text.empty() || read.ec != std::errc() || read.ptr != end) {
                    return "takes a whole number, not '" + text + "'";
                }
                value = double(number);
            } else {
                char* read = nullptr;
                value = std::strtod(begin, &read);
                if (text.empty() || read != end) {
                    return "takes a number, not '" + text + "'";
                }
            }
            return value >= least && value <= most ? std::string() : "is " + range + ", not " + text;
        },
        range);
}

CLI::Validator oneOf(const std::vector<std::string>& words)
{
    std::string listed;
    std::string choices;
    for (std::size_t i = 0; i < words.size(); ++i) {
        listed += (i == 0 ? "" : i + 1 == words.size() ? " or " : ", ") + words[i];
        choices += (i == 0 ? "" : "|") + words[i];
    }
    return CLI::Validator(
        [=](std::string& text) -> std::string {
            return std::find(words.begin(), words.end(), text) != words.end() ? std::string()
                                                                               : "is " + listed + ", not '" + text + "'";
        },
        choices);
}

bool outputIsInput(std::string_view command, const std::string& output, const std::string& input,
                   std::string_view what)
{
    platform::FileInfo in, out;
    if (!platform::pathInfo(output, true, out) || !platform::pathInfo(input, true, in) || in.device != out.device ||
        in.identity != out.identity) {
        return false;
    }
    reportError(command, output, what);
    return true;
}

bool existsWithoutForce(std::string_view command, const std::string& output, bool force)
{
    platform::FileInfo existing;
    if (force || !platform::pathInfo(output, false, existing) || !existing.regular) {
        return false;
    }
    reportError(command, output, "already exists; --force replaces it");
    return true;
}

void FrameNotes::add(std::size_t position, const std::string& what)
{
    if (last_ != 0 && position == last_ + 1 && what == what_) {
        last_ = position;
        return;
    }
    finish();
    first_ = last_ = position;
    what_ = what;
}

void FrameNotes::finish()
{
    if (last_ == 0) {
        return;
    }
    reportError(command_, file_,
                first_ == last_ ? "frame " + std::to_string(first_) + " " + what_
                                : "frames " + std::to_string(first_) + " to " + std::to_string(last_) + " each " + what_);
    last_ = 0;
}

bool writeRecordingOutput(std::string_view command, const std::string& output, const FrameList& frames)
{
    std::error_code error;
    if (writeRecordingFile(output, frames, error, {}, defaultDeflateThreads(), FileReplacement::Link::RegularFileOnly)) {
        return true;
    }
    reportError(command, output, "cannot write the recording" + (error ? ": " + error.message() : std::string()));
    return false;
}

std::string lowerExtension(const std::string& path)
{
    std::string extension = platform::textOf(platform::pathOf(path).extension());
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension.empty() ? extension : extension.substr(1);
}

int finishOutput(std::string_view command)
{
    // std::cout is synchronised with stdio, so its failures show in stdout's error flag too.
    errno = 0;
    if (std::fflush(stdout) == 0 && !std::ferror(stdout)) {
        return 0;
    }
    const int cause = errno;
    reportError(command, "standard output",
                cause ? std::string("cannot write: ") + std::strerror(cause) : "cannot write");
    return 1;
}

namespace {

// `text` broken into lines at spaces to fit the terminal of standard output, less `indent`
// columns (80 when it is no terminal); its own line breaks stay.
std::string wrapped(const std::string& text, std::size_t indent)
{
    const std::size_t width = std::size_t(std::max(20, terminalColumns(Stream::Output) - 1 - int(indent)));
    std::string lines;
    std::size_t length = 0;  // of the line being filled
    std::size_t at = 0;
    while (at < text.size()) {
        if (text[at] == '\n') {
            lines += '\n';
            length = 0;
            ++at;
            continue;
        }
        if (text[at] == ' ') {
            ++at;
            continue;
        }
        const std::size_t end = std::min(text.find_first_of(" \n", at), text.size());
        if (length > 0 && length + 1 + (end - at) > width) {
            lines += '\n';
            length = 0;
        } else if (length > 0) {
            lines += ' ';
            ++length;
        }
        lines.append(text, at, end - at);
        length += end - at;
        at = end;
    }
    return lines;
}

// CLI11's help with every text wrapped: descriptions and footers to the terminal, the text of a
// command or an option beside its name, under itself.
class WrappingFormatter : public CLI::Formatter {
public:
    std::string make_description(const CLI::App* app) const override
    {
        return wrapped(Formatter::make_description(app), 0);
    }
    std::string make_footer(const CLI::App* app) const override { return wrapped(Formatter::make_footer(app), 0); }
    std::string make_subcommand(const CLI::App* sub) const override
    {
        std::ostringstream out;
        CLI::detail::format_help(out, sub->get_display_name(true), wrapped(sub->get_description(), get_column_width()),
                                 get_column_width());
        return out.str();
    }
    std::string make_option_desc(const CLI::Option* option) const override
    {
        return wrapped(Formatter::make_option_desc(option), get_column_width());
    }
};

// What is wrong with the command line, in zaqtool's words rather than CLI11's.
std::string usageProblem(const CLI::App& app, const CLI::ParseError& error, const std::string& commands)
{
    // A word that nothing took comes first: an argument seems missing only because it went astray.
    const std::vector<std::string> left = app.remaining(true);
    if (!left.empty()) {
        const std::string& word = left.front();
        return word.size() > 1 && word.starts_with('-') ? "unknown option '" + word.substr(0, word.find('=')) + "'"
                                                        : "unexpected argument '" + word + "'";
    }
    const std::vector<CLI::App*> chosen = app.get_subcommands();
    if (dynamic_cast<const CLI::RequiredError*>(&error) != nullptr) {
        if (chosen.empty()) {
            return "no command given; the commands are " + commands;
        }
        for (const CLI::Option* option : chosen.front()->get_options()) {
            if (option->get_required() && option->count() == 0) {
                return option->get_name() + " is missing";
            }
        }
    }
    // CLI11 names the option first: "--fps: " and what the check said, or that its value is missing.
    const std::string what = error.what();
    const std::size_t colon = what.find(": ");
    if (colon != std::string::npos && dynamic_cast<const CLI::ValidationError*>(&error) != nullptr) {
        return what.substr(0, colon) + " " + what.substr(colon + 2);
    }
    if (colon != std::string::npos && dynamic_cast<const CLI::ArgumentMismatch*>(&error) != nullptr &&
        what.ends_with(" missing")) {
        return what.substr(0, colon) + " needs a value";
    }
    return what;
}

}  // namespace
}  // namespace zaq::tool

int main(int argc, char** argv)
{
    using namespace zaq::tool;
    zaq::keepFreedFrameMemory();  // half of info's time was faulting frames' pages in anew
    const std::vector<std::string> arguments = programArguments(argc, argv);
    CLI::App app{ZAQ_VIDEO ? "Looks inside zaq screen recordings, makes them from pictures and exports them as videos."
                           : "Looks inside zaq screen recordings and makes them from pictures.",
                 "zaqtool"};
    // Before the commands, which take it over.
    app.formatter(std::make_shared<WrappingFormatter>());
    app.set_version_flag("-v,--version", std::string("zaqtool ") + ZAQ_VERSION);
    app.require_subcommand(1);

    struct Command {
        CLI::App* subcommand;
        Runner run;
    };
    std::vector<Command> commands;
    for (auto add : {addInfoCommand, addExtractCommand, addConvertCommand, addPackCommand, addExportCommand, addRecoverCommand}) {
        Runner run = add(app);
        commands.push_back({app.get_subcommands({}).back(), std::move(run)});
    }
    // After the commands, which would take it as their own.
    if (!ZAQ_VIDEO) {
        app.footer("Exporting videos is not available in this build.");
    }
    std::string names;
    for (const Command& c : commands) {
        if (!c.subcommand->get_group().empty()) {  // a hidden one is not offered
            names += (names.empty() ? "" : ", ") + c.subcommand->get_name();
        }
    }

    // A first word that names no command: say so, listing the commands, rather than take it for
    // an argument too many.
    const std::string first = arguments.size() > 1 ? arguments[1] : std::string();
    if (!first.empty() && !first.starts_with('-') &&
        std::none_of(commands.begin(), commands.end(), [&](const Command& c) { return c.subcommand->check_name(first); })) {
        return reportUsageError("", "unknown command '" + first + "'; the commands are " + names);
    }
    try {
        // CLI11 takes the words after the program's name, last first.
        std::vector<std::string> words(arguments.rbegin(), arguments.rend());
        words.pop_back();
        app.parse(words);
    } catch (const CLI::ParseError& e) {
        // --help and --version end here with 0.
        if (e.get_exit_code() == 0) {
            return app.exit(e);
        }
        // Named by the level it belongs to: a word that nothing took before the command is zaqtool's.
        const std::vector<CLI::App*> chosen = app.get_subcommands();
        const bool atTop = chosen.empty() || !app.remaining(false).empty();
        return reportUsageError(atTop ? std::string() : chosen.front()->get_name(), usageProblem(app, e, names));
    }
    const CLI::App* chosen = app.get_subcommands().front();
    try {
        for (const Command& command : commands) {
            if (command.subcommand == chosen) {
                return command.run();
            }
        }
    } catch (const std::bad_alloc&) {
        std::cerr << "zaqtool: " << chosen->get_name() << ": out of memory\n";
    } catch (const std::exception& e) {
        std::cerr << "zaqtool: " << chosen->get_name() << ": " << e.what() << '\n';
    }
    return 1;
}


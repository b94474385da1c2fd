// zaqtool: a command-line companion for looking inside recordings and making them.
#include <CLI/CLI.hpp>
#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <iostream>
#include <new>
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

}  // namespace zaq::tool

int main(int argc, char** argv)
{
    using namespace zaq::tool;
    zaq::keepFreedFrameMemory();  // half of info's time was faulting frames' pages in anew
    const std::vector<std::string> arguments = programArguments(argc, argv);
    CLI::App app{ZAQ_VIDEO ? "Looks inside zaq screen recordings, makes them from pictures and exports them as videos."
                           : "Looks inside zaq screen recordings and makes them from pictures.",
                 "zaqtool"};
    app.set_version_flag("--version", std::string("zaqtool ") + ZAQ_VERSION);
    app.require_subcommand(1);
    app.failure_message([](const CLI::App*, const CLI::Error& e) {
        return "zaqtool: " + std::string(e.what()) + "\nRun with --help for more information.\n";
    });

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

    // A first word that names no command or option: say so (listing the commands), rather than
    // CLI11's "a subcommand is required".
    const std::string first = arguments.size() > 1 ? arguments[1] : std::string();
    if (first.starts_with('-') && app.get_option_no_throw(first) == nullptr) {
        std::cerr << "zaqtool: unknown option \"" << first << "\"\nRun with --help for more information.\n";
        return 2;
    }
    if (arguments.size() > 1 && !first.starts_with('-')) {
        const std::string& word = first;
        const bool known = std::any_of(commands.begin(), commands.end(),
                                       [&](const Command& c) { return c.subcommand->check_name(word); });
        if (!known) {
            std::string names;
            for (const Command& c : commands) {
                if (!c.subcommand->get_group().empty()) {  // a hidden one is not offered
                    names += (names.empty() ? "" : ", ") + c.subcommand->get_name();
                }
            }
            std::cerr << "zaqtool: unknown command \"" << word << "\"; the commands are " << names
                      << "\nRun with --help for more information.\n";
            return 2;
        }
    }
    try {
        // CLI11 takes the words after the program's name, last first.
        std::vector<std::string> words(arguments.rbegin(), arguments.rend());
        words.pop_back();
        app.parse(words);
    } catch (const CLI::ParseError& e) {
        // --help and --version end here with 0; every usage error exits with 2.
        return app.exit(e) == 0 ? 0 : 2;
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

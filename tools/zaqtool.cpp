// zaqtool: a command-line companion for looking inside recordings and making them.
#include <CLI/CLI.hpp>
#include <map>

#include "tools/commands.h"

int main(int argc, char** argv)
{
    CLI::App app{"Looks inside zaq screen recordings and makes them from pictures.", "zaqtool"};
    app.set_version_flag("--version", std::string("zaqtool ") + ZAQ_VERSION);
    app.require_subcommand(1);

    std::map<CLI::App*, zaq::tool::Runner> runners;
    for (auto add : {zaq::tool::addInfoCommand, zaq::tool::addExtractCommand,
                     zaq::tool::addConvertCommand, zaq::tool::addPackCommand}) {
        const std::size_t before = app.get_subcommands({}).size();
        zaq::tool::Runner run = add(app);
        runners[app.get_subcommands({}).at(before)] = std::move(run);
    }

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // CLI11 gives 0 for --help and --version; every usage error exits with 2.
        const int code = app.exit(e);
        return code == 0 ? 0 : 2;
    }
    for (auto& [command, run] : runners) {
        if (command->parsed()) {
            return run();
        }
    }
    return 2;
}

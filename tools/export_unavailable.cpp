// zaqtool without FFmpeg's libraries (ZAQ_VIDEO off): no video is written. export
// is left out of the help and the list of commands, but named it says why it does not run.
#include <iostream>
#include <string>

#include "tools/commands.h"

namespace zaq::tool {

Runner addExportCommand(CLI::App& app)
{
    CLI::App* exporting = app.add_subcommand("export", "Exporting videos is not available in this build.");
    exporting->group("");
    exporting->prefix_command();
    exporting->allow_extras();
    return [] {
        std::cerr << "zaqtool: export: exporting videos is not available in this build\n";
        return 1;
    };
}

bool writeVideoOutput(std::string_view command, const std::string&, const std::string& output, VideoCodec,
                      const FrameList&, const std::vector<std::uint32_t>&)
{
    reportError(command, output, "writing videos is not available in this build; name it .zaq for a recording");
    return false;
}

}  // namespace zaq::tool

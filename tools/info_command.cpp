// zaqtool info [--json] FILE: one row per frame, then the count.
#include <cstdio>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>

#include "tools/commands.h"
#include "tools/frame_reports.h"

namespace zaq::tool {
namespace {

constexpr const char* command = "info";

std::string cell(const std::optional<std::uint32_t>& value)
{
    return value ? std::to_string(*value) : "-";
}

nlohmann::json jsonValue(const std::optional<std::uint32_t>& value)
{
    return value ? nlohmann::json(*value) : nlohmann::json(nullptr);
}

void printRow(const std::string& index, const std::string& packed, const std::string& picture,
              std::string_view kind, const std::string& width, const std::string& height,
              const std::string& components)
{
    std::printf("%7s %12s %12s  %-10.*s %6s %6s %10s\n", index.c_str(), packed.c_str(),
                picture.c_str(), int(kind.size()), kind.data(), width.c_str(), height.c_str(),
                components.c_str());
}

int runInfo(const std::string& path, bool json)
{
    const std::optional<FrameList> frames = readRecording(command, path);
    if (!frames) {
        return 1;
    }
    // Frames are unpacked one at a time, so memory holds the recording and one picture.
    nlohmann::ordered_json rows = nlohmann::ordered_json::array();
    if (!json) {
        printRow("frame", "packed_bytes", "picture_bytes", "kind", "width", "height", "components");
    }
    for (std::size_t i = 1; i <= frames->count(); ++i) {
        const FrameReport report = inspectFrame(frames->item(i));
        const bool unreadable = report.state == FrameReport::State::Unreadable;
        if (json) {
            rows.push_back({
                {"index", i},
                {"packed_bytes", report.packedBytes},
                {"picture_bytes", unreadable ? nlohmann::json(nullptr)
                                             : nlohmann::json(report.picture.size())},
                {"kind", frameKindName(report)},
                {"width", jsonValue(report.geometry.width)},
                {"height", jsonValue(report.geometry.height)},
                {"components", jsonValue(report.geometry.components)},
            });
        } else {
            printRow(std::to_string(i), std::to_string(report.packedBytes),
                     unreadable ? "-" : std::to_string(report.picture.size()),
                     frameKindName(report), cell(report.geometry.width),
                     cell(report.geometry.height), cell(report.geometry.components));
        }
    }
    if (json) {
        std::cout << nlohmann::ordered_json{{"frames", rows}}.dump(2) << '\n';
    } else {
        const std::size_t n = frames->count();
        std::cout << n << (n == 1 ? " frame\n" : " frames\n");
    }
    return finishOutput(command);
}

}  // namespace

Runner addInfoCommand(CLI::App& app)
{
    CLI::App* info = app.add_subcommand(command, "List the frames of a recording");
    info->footer("One row per frame: position, packed size, picture size, picture kind (jpeg, bmp, "
                 "gif, icon, cursor, pcx, unknown; empty or unreadable for frames without a picture), "
                 "width, height and colour components from the picture's header ('-' where "
                 "unknown), then the count. A file that is not a readable recording is an error.");
    auto path = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    info->add_option("FILE", *path, "Recording file (.zaq)")->required();
    info->add_flag("--json", *json, "Print one JSON object {\"frames\": [...]} instead of rows");
    return [path, json] { return runInfo(*path, *json); };
}

}  // namespace zaq::tool

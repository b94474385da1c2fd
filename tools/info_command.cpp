// zaqtool info [--json] FILE: one row per frame, then the count.
#include <cstdio>
#include <iostream>
#include <memory>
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

template <typename Number>
std::string jsonValue(const std::optional<Number>& value)
{
    return value ? std::to_string(*value) : "null";
}

void printRow(const std::string& index, const std::string& packed, const std::string& picture,
              std::string_view kind, const std::string& width, const std::string& height,
              const std::string& components)
{
    std::printf("%7s %12s %12s  %-10.*s %6s %6s %10s\n", index.c_str(), packed.c_str(),
                picture.c_str(), int(kind.size()), kind.data(), width.c_str(), height.c_str(),
                components.c_str());
}

void printHeader()
{
    printRow("frame", "packed_bytes", "picture_bytes", "kind", "width", "height", "components");
}

// One row of the JSON listing, laid out as nlohmann's dump(2) lays out {"frames": [...]}. Made by
// hand: every value is a number, null or a kind name of plain letters, and millions of rows must
// not cost a document each.
void printJsonRow(std::size_t index, const FrameReport& report, bool unpacked)
{
    const std::optional<std::uint32_t>& width = report.geometry.width;
    const std::optional<std::uint32_t>& height = report.geometry.height;
    const std::optional<std::uint32_t>& components = report.geometry.components;
    const std::string_view kind = frameKindName(report);
    std::printf("    {\n      \"index\": %zu,\n      \"packed_bytes\": %llu,\n"
                "      \"picture_bytes\": %s,\n      \"kind\": \"%.*s\",\n      \"width\": %s,\n"
                "      \"height\": %s,\n      \"components\": %s\n    }",
                index, static_cast<unsigned long long>(report.packedBytes),
                jsonValue(unpacked ? std::optional<std::uint64_t>(report.pictureBytes) : std::nullopt).c_str(),
                int(kind.size()), kind.data(), jsonValue(width).c_str(), jsonValue(height).c_str(),
                jsonValue(components).c_str());
}

int runInfo(const std::string& path, bool json)
{
    // Rows are printed as the frames are read, so memory holds one frame and one row whatever
    // the number of frames; the header and the JSON opening wait for the first frame, so a file
    // that turns out unreadable before it prints nothing.
    std::size_t count = 0;
    const bool read = readFrames(command, path, [&](const StoredFrame& frame) {
        // Only the picture's header is kept: a frame of any size costs a megabyte at most.
        const FrameReport report = inspectFrame(frame.bytes, frame.length, PictureKept::Header);
        const bool unpacked = report.state == FrameReport::State::Picture ||
                              report.state == FrameReport::State::Empty;
        if (json) {
            std::fputs(count == 0 ? "{\n  \"frames\": [\n" : ",\n", stdout);
            printJsonRow(frame.position, report, unpacked);
        } else {
            if (count == 0) {
                printHeader();
            }
            printRow(std::to_string(frame.position), std::to_string(report.packedBytes),
                     unpacked ? std::to_string(report.pictureBytes) : "-", frameKindName(report),
                     cell(report.geometry.width), cell(report.geometry.height),
                     cell(report.geometry.components));
        }
        ++count;
    });
    if (!read) {
        return 1;
    }
    if (json) {
        std::fputs(count == 0 ? "{\n  \"frames\": []\n}\n" : "\n  ]\n}\n", stdout);
    } else {
        if (count == 0) {
            printHeader();
        }
        std::cout << count << (count == 1 ? " frame\n" : " frames\n");
    }
    return finishOutput(command);
}

}  // namespace

Runner addInfoCommand(CLI::App& app)
{
    CLI::App* info = app.add_subcommand(command, "List the frames of a recording");
    info->footer("One row per frame: position, packed size, picture size, picture kind (jpeg, bmp, "
                 "gif, icon, cursor, pcx, unknown; empty, unreadable or too-large for frames without a "
                 "picture, too-large meaning beyond any picture a reader shows), "
                 "width, height and colour components from the picture's header ('-' where "
                 "unknown), then the count. A file that is not a readable recording is an error.");
    auto path = std::make_shared<std::string>();
    auto json = std::make_shared<bool>(false);
    info->add_option("FILE", *path, "Recording file (.zaq)")->required();
    info->add_flag("--json", *json, "Print one JSON object {\"frames\": [...]} instead of rows");
    return [path, json] { return runInfo(*path, *json); };
}

}  // namespace zaq::tool

// zaqtool extract FILE DIR: each picture of a recording as a file of its own, byte for byte.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "format/file_bytes.h"
#include "tools/commands.h"
#include "tools/frame_reports.h"

namespace zaq::tool {
namespace {

constexpr const char* command = "extract";

std::string_view extensionFor(PictureKind kind)
{
    switch (kind) {
    case PictureKind::Jpeg: return "jpg";
    case PictureKind::Bmp: return "bmp";
    case PictureKind::Gif: return "gif";
    case PictureKind::Icon: return "ico";
    case PictureKind::Cursor: return "cur";
    case PictureKind::Pcx: return "pcx";
    case PictureKind::Unknown: break;
    }
    return "bin";
}

// frame-00001.jpg: five digits, more when the count needs them, so names sort in frame order.
std::string frameFileName(std::size_t position, std::size_t count, PictureKind kind)
{
    const int digits = std::max<int>(5, int(std::to_string(count).size()));
    std::string number = std::to_string(position);
    number.insert(0, std::size_t(digits) - std::min<std::size_t>(number.size(), digits), '0');
    return "frame-" + number + "." + std::string(extensionFor(kind));
}

int runExtract(const std::string& path, const std::string& folder)
{
    const std::optional<FrameList> frames = readRecording(command, path);
    if (!frames) {
        return 1;
    }
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder)) {
        reportError(command, folder,
                    "cannot create the folder" + (error ? ": " + error.message() : std::string()));
        return 1;
    }
    std::size_t written = 0;
    const std::size_t count = frames->count();
    for (std::size_t i = 1; i <= count; ++i) {
        const FrameReport report = inspectFrame(frames->item(i));
        if (report.state != FrameReport::State::Picture) {
            reportError(command, path,
                        "frame " + std::to_string(i) +
                            (report.state == FrameReport::State::Empty
                                 ? " is empty, skipped"
                                 : " is not a readable packed block, skipped"));
            continue;
        }
        const std::string target =
            (std::filesystem::path(folder) / frameFileName(i, count, report.kind)).string();
        if (!replaceOutputFileBytes(target, report.picture, error)) {
            reportError(command, target, "cannot write: " + error.message());
            return 1;
        }
        ++written;
    }
    std::cout << written << (written == 1 ? " picture" : " pictures") << " written to " << folder
              << '\n';
    return finishOutput(command);
}

}  // namespace

Runner addExtractCommand(CLI::App& app)
{
    CLI::App* extract = app.add_subcommand(command, "Write each picture of a recording to a folder");
    extract->footer("Pictures are written byte for byte as DIR/frame-00001.jpg, frame-00002.bmp, ... "
                    "(extension by kind: jpg, bmp, gif, ico, cur, pcx, bin). Empty and unreadable "
                    "frames are skipped and named on stderr. Existing files of those names are "
                    "replaced; any other thing of such a name (a link, a pipe) stops the extraction "
                    "and is left alone.");
    auto path = std::make_shared<std::string>();
    auto folder = std::make_shared<std::string>();
    extract->add_option("FILE", *path, "Recording file (.zaq)")->required();
    extract->add_option("DIR", *folder, "Folder for the pictures; made when missing")->required();
    return [path, folder] { return runExtract(*path, *folder); };
}

}  // namespace zaq::tool

// zaqtool extract FILE DIR: each picture of a recording as a file of its own, byte for byte.
#include <algorithm>
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "format/file_bytes.h"
#include "format/packed_block.h"
#include "format/platform_files.h"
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
    return {};
}

// Why a frame is not written, or nothing for a picture to write. A frame that does not even begin
// like a picture is not unpacked further, so frames of anything else cost no time or memory.
std::string skipReason(const StoredFrame& frame, FrameReport& report)
{
    if (frame.length == frame.bytes.size()) {
        const std::optional<Bytes> start = unpackBlockStart(frame.bytes, 6);
        if (start && start->size() == 6 && recognisePicture(*start) == PictureKind::Unknown) {
            return "is not a picture";
        }
    }
    report = examineFrame(frame.bytes, frame.length);
    switch (report.state) {
    case FrameReport::State::Empty: return "is empty";
    case FrameReport::State::Unreadable: return "is not a readable packed block";
    case FrameReport::State::TooLarge: return "is larger than any picture";
    case FrameReport::State::Picture: break;
    }
    return report.kind == PictureKind::Unknown ? "is not a picture" : "";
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
    // A first read checks the whole file and counts its frames, so that nothing is written for a
    // file that is not a sound recording and names have the digits the count needs.
    std::size_t count = 0;
    if (!readFrames(command, path, [&](const StoredFrame&) { ++count; }, 0)) {
        return 1;
    }
    std::error_code error;
    const std::filesystem::path folderPath = platform::pathOf(folder);
    std::filesystem::create_directories(folderPath, error);
    if (error || !std::filesystem::is_directory(folderPath)) {
        reportError(command, folder,
                    "cannot create the folder" + (error ? ": " + error.message() : std::string()));
        return 1;
    }
    std::size_t written = 0;
    std::size_t skipped = 0;
    bool failed = false;
    FrameNotes notes(command, path);
    const bool read = readFrames(command, path, [&](const StoredFrame& frame) {
        if (failed) {
            return;
        }
        FrameReport report;
        const std::string reason = skipReason(frame, report);
        if (!reason.empty()) {
            notes.add(frame.position, reason + ", skipped");
            ++skipped;
            return;
        }
        const std::string target =
            platform::textOf(folderPath / frameFileName(frame.position, count, report.kind));
        if (outputIsInput(command, target, path, "is the recording itself")) {
            notes.finish();
            failed = true;
            return;
        }
        if (!replaceOutputFileBytes(target, report.picture, error)) {
            notes.finish();
            reportError(command, target, "cannot write: " + error.message());
            failed = true;
            return;
        }
        ++written;
    }, 0);
    notes.finish();
    if (!read || failed) {
        return 1;
    }
    std::cout << written << (written == 1 ? " picture" : " pictures") << " written to " << folder;
    if (skipped > 0) {
        std::cout << ", " << skipped << (skipped == 1 ? " frame" : " frames") << " skipped";
    }
    std::cout << '\n';
    return finishOutput(command);
}

}  // namespace

Runner addExtractCommand(CLI::App& app)
{
    CLI::App* extract = app.add_subcommand(command, "Write each picture of a recording to a folder");
    extract->footer("Pictures are written byte for byte as DIR/frame-00001.jpg, frame-00002.bmp, ... "
                    "(extension by kind: jpg, bmp, gif, ico, cur, pcx). Frames that are empty, "
                    "unreadable, not a picture or larger than any picture are skipped, each named on "
                    "stderr with the reason (a run of them for the same reason in one line), and counted after the "
                    "pictures written. Existing files of those names are replaced; the recording itself, or any "
                    "other thing of such a name (a link, a pipe), stops the extraction and is left alone.");
    auto path = std::make_shared<std::string>();
    auto folder = std::make_shared<std::string>();
    extract->add_option("FILE", *path, "Recording file (.zaq)")->required();
    extract->add_option("DIR", *folder, "Folder for the pictures; made when missing")->required();
    return [path, folder] { return runExtract(*path, *folder); };
}

}  // namespace zaq::tool

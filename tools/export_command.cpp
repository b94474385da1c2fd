// zaqtool export IN OUT: a recording as a common video file (Matroska, AVI, MP4, WebM, GIF),
// through FFmpeg's libraries. Frames are decoded by the player's own picture decoding; JPEG frames
// of one size and colour kind can be copied into the file as they are.
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "canvas/picture_decoding.h"
#include "format/file_bytes.h"
#include "format/recording_reader.h"
#include "tools/commands.h"
#include "tools/frame_reports.h"
#include "tools/gif_palette.h"
#include "tools/terminal_progress.h"
#include "tools/video_writing.h"

namespace zaq::tool {
namespace {

constexpr const char* command = "export";

struct ExportOptions {
    std::string input;
    std::string output;
    double fps = 20;
    std::string codec;  // empty: by OUT's extension
    int crf = -1;
    bool force = false;
};

// Ctrl+C (and a polite kill) ends the export between two frames: the partial file is removed and
// an existing OUT stays as it was.
volatile std::sig_atomic_t stopRequested = 0;

void requestStop(int) { stopRequested = 1; }

class StopSignals {
public:
    StopSignals()
    {
        struct sigaction action {};
        action.sa_handler = requestStop;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGINT, &action, &oldInterrupt_);
        ::sigaction(SIGTERM, &action, &oldTerminate_);
    }
    ~StopSignals()
    {
        ::sigaction(SIGINT, &oldInterrupt_, nullptr);
        ::sigaction(SIGTERM, &oldTerminate_, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    struct sigaction oldInterrupt_ {};
    struct sigaction oldTerminate_ {};
};

// The frames of a recording as stored (packed), one at a time as the file is read: memory holds
// a frame or two whatever the recording's length.
class RecordingFrames {
public:
    explicit RecordingFrames(const std::string& path)
        : path_(path), reader_(path, std::uint64_t(maxPictureFileBytes))
    {
    }

    // The next frame; nullopt at the end of the recording or when reading fails.
    std::optional<Bytes> next() { return reader_.nextFrame(); }
    // Whether the frame last given was too large to be a picture (and so given empty).
    bool frameTooLarge() const { return reader_.frameTooLarge(); }
    // How much of the file has been read, 0 to 1.
    double fraction() const
    {
        return reader_.fileSize() > 0 ? double(reader_.bytesRead()) / double(reader_.fileSize()) : 0;
    }

    // At the end: whether reading failed, reported. The recording must be whole, as for every
    // zaqtool command: a damaged or cut-off one is not exported in part.
    bool failed() const
    {
        if (reader_.failed()) {
            reportError(command, path_, reader_.errorText());
        }
        return reader_.failed();
    }

private:
    std::string path_;
    RecordingReader reader_;
};

// One frame, looked at: its picture when it has one, else why not.
struct ExportFrame {
    FrameReport report;
    QImage picture;       // decoded (not in copy mode)
    std::string missing;  // why the frame has no picture; empty when it has one
};

ExportFrame lookAt(ByteView packed, bool tooLarge, bool decode)
{
    ExportFrame frame{inspectFrame(packed), {}, {}};
    const FrameReport& report = frame.report;
    if (tooLarge) {
        frame.missing = "is larger than any picture";
    } else if (report.state == FrameReport::State::Empty) {
        frame.missing = "is empty";
    } else if (report.state == FrameReport::State::Unreadable) {
        frame.missing = "is not a readable packed block";
    } else if (report.picture.size() > std::size_t(maxPictureFileBytes)) {
        frame.missing = "is larger than any picture";  // and than a packet may be
    } else if (decode) {
        frame.picture = decodePicture(report.picture);
        if (frame.picture.isNull()) {
            frame.missing = "does not decode as a picture";
        }
    } else if (report.kind == PictureKind::Unknown ||
               (report.kind == PictureKind::Jpeg && (!report.geometry.width || !report.geometry.height))) {
        // Copy: not a picture, or a JPEG whose header is broken. Other kinds stop the copy.
        frame.missing = "does not decode as a picture";
    }
    return frame;
}

std::string lowerExtension(const std::string& path)
{
    std::string extension = std::filesystem::path(path).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return char(std::tolower(c)); });
    return extension.empty() ? extension : extension.substr(1);
}

std::optional<VideoCodec> codecNamed(const std::string& name)
{
    if (name == "copy") return VideoCodec::Copy;
    if (name == "h264") return VideoCodec::H264;
    if (name == "vp9") return VideoCodec::Vp9;
    if (name == "gif") return VideoCodec::Gif;
    return std::nullopt;
}

std::optional<VideoCodec> codecForExtension(const std::string& extension)
{
    if (extension == "mkv" || extension == "avi") return VideoCodec::Copy;
    if (extension == "mp4") return VideoCodec::H264;
    if (extension == "webm") return VideoCodec::Vp9;
    if (extension == "gif") return VideoCodec::Gif;
    return std::nullopt;
}

std::string sizeText(std::uint32_t width, std::uint32_t height)
{
    return std::to_string(width) + "×" + std::to_string(height);
}

// Why JPEG frame `position` cannot be copied beside frame 1; empty when it can.
std::string copyRefusal(std::size_t position, const FrameReport& frame, const PictureGeometry& first)
{
    const std::string name = "frame " + std::to_string(position);
    if (frame.kind != PictureKind::Jpeg) {
        return name + " is a " + std::string(pictureKindName(frame.kind)) + " picture, not a JPEG";
    }
    const PictureGeometry& a = frame.geometry;
    const PictureGeometry& b = first;
    if (a.width != b.width || a.height != b.height) {
        return name + " is " + sizeText(*a.width, *a.height) + ", frame 1 " +
               sizeText(*b.width, *b.height);
    }
    if (a.components != b.components) {
        const auto kind = [](const PictureGeometry& g) {
            return g.components == 1u ? std::string("grey") : std::string("colour");
        };
        return name + " is " + kind(a) + ", frame 1 " + kind(b);
    }
    return {};
}

enum class Outcome { Done, Failed, Stopped, CopyRefused };

struct ExportRun {
    const ExportOptions& options;
    VideoCodec codec;
    std::string refusal;  // CopyRefused: why
    std::size_t frames = 0;
    std::size_t repeated = 0;
};

// Pass one of a GIF: the colours of every picture.
Outcome gatherPalette(const ExportOptions& o, PaletteBuilder& palette)
{
    RecordingFrames frames(o.input);
    TerminalProgress progress("palette");
    std::size_t done = 0;
    while (std::optional<Bytes> packed = frames.next()) {
        if (stopRequested) {
            return Outcome::Stopped;
        }
        const ExportFrame frame = lookAt(*packed, frames.frameTooLarge(), true);
        if (frame.missing.empty()) {
            palette.add(frame.picture);
        }
        progress.update(++done, frames.fraction());
    }
    progress.clear();
    return stopRequested ? Outcome::Stopped : frames.failed() ? Outcome::Failed : Outcome::Done;
}

Outcome exportOnce(ExportRun& run, FileReplacement& file)
{
    const ExportOptions& o = run.options;
    const bool copy = run.codec == VideoCodec::Copy;
    Palette palette{};
    if (run.codec == VideoCodec::Gif) {
        PaletteBuilder builder;
        if (const Outcome gathered = gatherPalette(o, builder); gathered != Outcome::Done) {
            return gathered;
        }
        palette = builder.build();
    }
    RecordingFrames frames(o.input);
    TerminalProgress progress(command);
    std::unique_ptr<VideoWriter> writer;
    PictureGeometry first;
    std::size_t position = 0;
    std::size_t waiting = 0;  // frames before the first picture, which shows for them too
    const auto fail = [&](const std::string& what) {
        progress.clear();
        reportError(command, o.output, what);
        return Outcome::Failed;
    };
    while (std::optional<Bytes> packed = frames.next()) {
        if (stopRequested) {
            return Outcome::Stopped;
        }
        ++position;
        ExportFrame frame = lookAt(*packed, frames.frameTooLarge(), !copy);
        if (!frame.missing.empty()) {
            progress.clear();
            reportError(command, o.input,
                        "frame " + std::to_string(position) + " " + frame.missing +
                            (writer ? ": the previous picture shows again" : ": the first picture shows for it"));
            ++run.repeated;
            if (writer && !writer->repeatLast()) {
                return fail(writer->error());
            }
            waiting += writer ? 0 : 1;
            progress.update(position, frames.fraction());
            continue;
        }
        if (copy) {
            run.refusal = copyRefusal(position, frame.report, writer ? first : frame.report.geometry);
            if (!run.refusal.empty()) {
                progress.clear();
                return Outcome::CopyRefused;
            }
        }
        if (!writer) {
            VideoSettings settings;
            settings.codec = run.codec;
            settings.fps = o.fps;
            settings.crf = o.crf;
            settings.width = copy ? int(*frame.report.geometry.width) : frame.picture.width();
            settings.height = copy ? int(*frame.report.geometry.height) : frame.picture.height();
            settings.palette = &palette;
            writer = std::make_unique<VideoWriter>(o.output, file.temporaryPath(), settings);
            if (!writer->error().empty()) {
                return fail(writer->error());
            }
            first = frame.report.geometry;
        }
        if (!(copy ? writer->writeJpeg(std::move(frame.report.picture)) : writer->writePicture(frame.picture))) {
            return fail(writer->error());
        }
        for (; waiting > 0; --waiting) {
            if (!writer->repeatLast()) {
                return fail(writer->error());
            }
        }
        progress.update(position, frames.fraction());
    }
    if (stopRequested) {
        return Outcome::Stopped;
    }
    progress.clear();
    if (frames.failed()) {
        return Outcome::Failed;
    }
    if (!writer) {
        reportError(command, o.input,
                    position == 0 ? "the recording has no frames" : "no frame of the recording holds a picture");
        return Outcome::Failed;
    }
    if (!writer->finish()) {
        return fail(writer->error());
    }
    run.frames = position;
    return Outcome::Done;
}

int runExport(const ExportOptions& o)
{
    // Choices that only make sense together are checked before anything is read.
    const std::string extension = lowerExtension(o.output);
    std::optional<VideoCodec> codec = o.codec.empty() ? codecForExtension(extension) : codecNamed(o.codec);
    if (!codec) {
        reportError(command, o.output,
                    "no codec goes with the extension \"" + extension +
                        "\": use .mkv, .avi, .mp4, .webm or .gif, or choose one with --codec");
        return 2;
    }
    if (!containerKnown(o.output)) {
        reportError(command, o.output, "FFmpeg knows no video container for the extension \"" + extension + "\"");
        return 2;
    }
    if (!containerHolds(o.output, *codec)) {
        reportError(command, o.output,
                    "a ." + extension + " file cannot hold " + videoCodecName(*codec) + " video");
        return 2;
    }
    if (o.crf >= 0) {
        const int most = *codec == VideoCodec::H264 ? 51 : *codec == VideoCodec::Vp9 ? 63 : -1;
        if (most < 0) {
            reportError(command, o.output, "--crf sets the quality of h264 and vp9 only");
            return 2;
        }
        if (o.crf > most) {
            reportError(command, o.output,
                        "--crf for " + std::string(videoCodecName(*codec)) + " is 0 to " + std::to_string(most));
            return 2;
        }
    }
    struct stat existing {};
    if (!o.force && ::lstat(o.output.c_str(), &existing) == 0) {
        reportError(command, o.output, "already exists; --force replaces it");
        return 1;
    }

    const StopSignals stopSignals;
    ExportRun run{o, *codec, {}, 0, 0};
    for (;;) {
        FileReplacement file(o.output);
        if (!file.valid()) {
            reportError(command, o.output, "cannot write: " + file.error().message());
            return 1;
        }
        const Outcome outcome = exportOnce(run, file);
        if (outcome == Outcome::Failed) {
            return 1;
        }
        if (outcome == Outcome::Stopped) {
            reportError(command, o.output, "stopped; nothing written");
            return 1;
        }
        if (outcome == Outcome::CopyRefused) {
            reportError(command, o.input,
                        run.refusal + ": the frames cannot be copied, they are encoded as Motion JPEG");
            run.codec = VideoCodec::Mjpeg;
            run.repeated = 0;
            continue;
        }
        if (!file.commit(o.force)) {
            reportError(command, o.output,
                        file.error() == std::errc::file_exists
                            ? "already exists; --force replaces it"
                            : "cannot write: " + file.error().message());
            return 1;
        }
        break;
    }
    if (run.repeated > 0) {
        reportError(command, o.input,
                    std::to_string(run.repeated) +
                        (run.repeated == 1 ? " frame has no picture of its own"
                                           : " frames have no picture of their own"));
    }
    std::cout << run.frames << (run.frames == 1 ? " frame" : " frames") << " exported to " << o.output
              << " (" << videoCodecName(run.codec) << ")\n";
    return finishOutput(command);
}

}  // namespace

Runner addExportCommand(CLI::App& app)
{
    CLI::App* exporting = app.add_subcommand(
        command, "Turn a recording into a common video file (Matroska, AVI, MP4, WebM or GIF)");
    exporting->footer(
        "The codec follows OUT's extension: .mkv and .avi copy the JPEG frames as they are (Motion "
        "JPEG; re-encoded when the frames differ in kind, size or colour), .mp4 is H.264, .webm VP9, "
        ".gif a GIF with a palette made for the recording. Each frame lasts 1/fps. Frames without a "
        "picture repeat the previous one and are named on stderr; frames of another size than the "
        "first are scaled to fit it, with black bars. OUT is written beside and renamed when "
        "complete; an existing OUT is replaced only with --force.");
    auto o = std::make_shared<ExportOptions>();
    exporting->add_option("IN", o->input, "Recording file (.zaq)")->required();
    exporting->add_option("OUT", o->output, "Video file to write (.mkv, .avi, .mp4, .webm, .gif)")->required();
    exporting->add_option("--fps", o->fps, "Frames a second")
        ->check(CLI::Range(0.1, 1000.0))
        ->capture_default_str();
    exporting->add_option("--codec", o->codec, "copy, h264, vp9 or gif instead of the extension's")
        ->check(CLI::IsMember({"copy", "h264", "vp9", "gif"}));
    exporting->add_option("--crf", o->crf, "Constant quality of h264 (default 23) or vp9 (default 32); lower is better")
        ->check(CLI::Range(0, 63));
    exporting->add_flag("--force", o->force, "Replace OUT when it exists");
    return [o] { return runExport(*o); };
}

}  // namespace zaq::tool

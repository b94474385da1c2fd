// zaqtool export IN OUT: a recording as a common video file (Matroska, AVI, MP4, WebM, GIF),
// through the export the recorder's save uses too (video_export.h); and the videos recover writes.
#include <algorithm>
#include <atomic>
#include <cctype>
#include <csignal>
#include <filesystem>
#include <iostream>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>

#include "encoder/picture_kind.h"
#include "format/file_bytes.h"
#include "format/recording_reader.h"
#include "tools/commands.h"
#include "tools/terminal_progress.h"
#include "video/video_export.h"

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

// Ctrl+C (and a polite kill) ends the export between two frames: the partial file is removed, an
// existing OUT stays as it was, and zaqtool ends with 128 and the signal's number (130 for
// Ctrl+C), as a shell reports a program that the signal ended.
volatile std::sig_atomic_t stopSignal = 0;

void requestStop(int signal) { stopSignal = signal; }

#ifdef _WIN32
// Windows' C runtime calls the handler for Ctrl+C and Ctrl+Break on a thread of its own.
class StopSignals {
public:
    StopSignals() : oldInterrupt_(std::signal(SIGINT, requestStop)), oldBreak_(std::signal(SIGBREAK, requestStop)) {}
    ~StopSignals()
    {
        std::signal(SIGINT, oldInterrupt_);
        std::signal(SIGBREAK, oldBreak_);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

private:
    void (*oldInterrupt_)(int);
    void (*oldBreak_)(int);
};
#else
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
#endif

// The frames of a recording as stored (packed), one at a time as the file is read: memory holds
// a frame or two whatever the recording's length.
class RecordingFrames final : public ExportFrames {
public:
    explicit RecordingFrames(const std::string& path) : reader_(path, std::uint64_t(maxPictureFileBytes)) {}

    std::optional<Bytes> next() override { return reader_.nextFrame(); }
    bool frameTooLarge() const override { return reader_.frameTooLarge(); }
    double fraction() const override
    {
        return reader_.fileSize() > 0 ? double(reader_.bytesRead()) / double(reader_.fileSize()) : 0;
    }
    // The recording must be whole, as for every zaqtool command: a damaged or cut-off one is not
    // exported in part.
    std::string failure() const override { return reader_.failed() ? reader_.errorText() : std::string(); }

private:
    RecordingReader reader_;
};

// The frames of the recording, counted by a reader of its own while the export reads them too:
// the progress shows a total only once it is the true one, and no guess before (a recording
// states no count, and the bytes read so far foretell it badly: the file is read in large
// chunks). Counting takes a copy's time, little beside the export's; frames are not kept.
class FrameCount {
public:
    explicit FrameCount(const std::string& path)
        : thread_([this, path](std::stop_token stop) {
              RecordingReader reader(path, 0, stop);
              std::size_t frames = 0;
              while (reader.nextFrame()) {
                  ++frames;
              }
              if (reader.outcome() == RecordingReader::Outcome::Complete) {
                  frames_ = frames;
              }
          })
    {
    }

    // The count, or 0 until it is known.
    std::size_t frames() const { return frames_; }

private:
    std::atomic<std::size_t> frames_{0};
    std::jthread thread_;  // last: stopped and joined before the count goes
};

std::optional<VideoCodec> codecNamed(const std::string& name)
{
    if (name == "copy") return VideoCodec::Copy;
    if (name == "h264") return VideoCodec::H264;
    if (name == "vp9") return VideoCodec::Vp9;
    if (name == "gif") return VideoCodec::Gif;
    return std::nullopt;
}

int runExport(const ExportOptions& o)
{
    // Choices that only make sense together are checked before anything is read.
    const std::string extension = lowerExtension(o.output);
    std::optional<VideoCodec> codec = o.codec.empty() ? codecForExtension(extension) : codecNamed(o.codec);
    if (!codec) {
        return reportUsageError(command, o.output + ": no codec goes with the extension '" + extension +
                                             "': use .mkv, .avi, .mp4, .webm or .gif, or choose one with --codec");
    }
    if (!containerKnown(o.output)) {
        return reportUsageError(command,
                                o.output + ": FFmpeg knows no video container for the extension '" + extension + "'");
    }
    if (!containerHolds(o.output, *codec)) {
        return reportUsageError(command, o.output + ": a ." + extension + " file cannot hold " +
                                             videoCodecName(*codec) + " video");
    }
    if (o.crf >= 0) {
        const int most = *codec == VideoCodec::H264 ? 51 : *codec == VideoCodec::Vp9 ? 63 : -1;
        if (most < 0) {
            return reportUsageError(command, "--crf sets the quality of h264 and vp9 only");
        }
        if (o.crf > most) {
            return reportUsageError(command, "--crf for " + std::string(videoCodecName(*codec)) + " is 0 to " +
                                                 std::to_string(most) + ", not " + std::to_string(o.crf));
        }
    }
    if (outputIsInput(command, o.output, o.input, "is the recording itself; name another file")) {
        return 1;
    }
    if (existsWithoutForce(command, o.output, o.force)) {
        return 1;
    }

    const StopSignals stopSignals;
    FileReplacement file(o.output, FileReplacement::Link::RegularFileOnly);
    if (!file.valid()) {
        reportError(command, o.output, "cannot write: " + file.error().message());
        return 1;
    }
    // A GIF's first pass gathers its palette; the frames counted again from 1 begin the next pass.
    TerminalProgress progress(*codec == VideoCodec::Gif ? "palette" : command);
    const FrameCount count(o.input);
    std::size_t lastPosition = 0;
    VideoExportEvents events;
    events.stopRequested = [] { return stopSignal != 0; };
    FrameNotes notes(command, o.input);
    events.frameMissing = [&](std::size_t position, const std::string& why, bool previousShows) {
        progress.clear();
        notes.add(position, why + (previousShows ? ": the previous picture shows again" : ": the first picture shows for it"));
    };
    events.copyRefused = [&](const std::string& why) {
        progress.clear();
        reportError(command, o.input, why + ": the frames cannot be copied, they are encoded as Motion JPEG");
    };
    events.scaledDown = [&](int width, int height, int videoWidth, int videoHeight) {
        progress.clear();
        reportError(command, o.input,
                    "the pictures are " + std::to_string(width) + "×" + std::to_string(height) + ": the " +
                        videoCodecName(*codec) + " video is made " + std::to_string(videoWidth) + "×" +
                        std::to_string(videoHeight) + ", the most it is written at");
    };
    // The bar waits for the count: the share of the file read runs ahead of the frames by a
    // chunk, and would go back once the count is known.
    events.progress = [&](double, std::size_t position) {
        if (position <= lastPosition) {
            progress.restart(command);
        }
        lastPosition = position;
        progress.update(position, count.frames(), 0);
    };
    const VideoExportResult run = exportVideo({o.output, file.temporaryPath(), *codec, o.fps, o.crf},
                                              [&] { return std::make_unique<RecordingFrames>(o.input); }, events);
    progress.clear();
    notes.finish();
    switch (run.outcome) {
    case VideoExportResult::Outcome::Done: break;
    case VideoExportResult::Outcome::Stopped:
        reportError(command, o.output, "stopped; nothing written");
        return 128 + stopSignal;
    case VideoExportResult::Outcome::NoFrames:
        reportError(command, o.input, "the recording has no frames");
        return 1;
    case VideoExportResult::Outcome::NoPictures:
        reportError(command, o.input, "no frame of the recording holds a picture");
        return 1;
    case VideoExportResult::Outcome::ReadFailed:
        reportError(command, o.input, run.error);
        return 1;
    case VideoExportResult::Outcome::WriteFailed:
        reportError(command, o.output, run.error);
        return 1;
    }
    if (!file.commit(o.force)) {
        reportError(command, o.output,
                    file.error() == std::errc::file_exists ? "already exists; --force replaces it"
                                                           : "cannot write: " + file.error().message());
        return 1;
    }
    if (run.withoutPicture > 0) {
        reportError(command, o.input,
                    std::to_string(run.withoutPicture) +
                        (run.withoutPicture == 1 ? " frame has no picture of its own"
                                                 : " frames have no picture of their own"));
    }
    std::cout << run.frames << (run.frames == 1 ? " frame" : " frames") << " exported to " << o.output
              << " (" << videoCodecName(run.codec) << ")\n";
    return finishOutput(command);
}

}  // namespace

bool writeVideoOutput(std::string_view command, const std::string& input, const std::string& output,
                      VideoCodec codec, const FrameList& frames, const std::vector<std::uint32_t>& times)
{
    FileReplacement file(output, FileReplacement::Link::RegularFileOnly);
    if (!file.valid()) {
        reportError(command, output, "cannot write: " + file.error().message());
        return false;
    }
    VideoExportEvents events;
    FrameNotes notes(command, input);
    events.frameMissing = [&](std::size_t position, const std::string& why, bool previousShows) {
        notes.add(position, why + (previousShows ? ": the previous picture shows again" : ": the first picture shows for it"));
    };
    const VideoExportResult result =
        exportVideo({output, file.temporaryPath(), codec, 20, -1}, listFrames(frames, times), events);
    notes.finish();
    using Outcome = VideoExportResult::Outcome;
    if (result.outcome == Outcome::NoFrames || result.outcome == Outcome::NoPictures) {
        reportError(command, input, "no frame holds a picture");
        return false;
    }
    if (result.outcome != Outcome::Done) {
        reportError(command, result.outcome == Outcome::ReadFailed ? input : output, result.error);
        return false;
    }
    if (!file.commit()) {
        reportError(command, output, "cannot write: " + file.error().message());
        return false;
    }
    return true;
}

Runner addExportCommand(CLI::App& app)
{
    CLI::App* exporting = app.add_subcommand(
        command, "Turn a recording into a common video file (Matroska, AVI, MP4, WebM or GIF)");
    exporting->footer(
        "The codec follows OUT's extension: .mkv and .avi copy the JPEG frames as they are (Motion "
        "JPEG; re-encoded when the frames differ in kind, size or colour), .mp4 is H.264, .webm VP9, "
        ".gif a GIF with a palette made for the recording. Each frame lasts 1/fps. Frames without a "
        "picture repeat the previous one and are named on stderr (a run of them in one line); frames "
        "of another size than the first are scaled to fit it, with black bars. OUT must be another file than IN; it is written "
        "beside and renamed when complete, and Ctrl+C leaves nothing behind. An existing OUT is replaced "
        "only with --force, and only when it is a regular file: a link, a pipe, a device, a socket or a "
        "folder at OUT is refused and left alone.");
    auto o = std::make_shared<ExportOptions>();
    exporting->add_option("IN", o->input, "Recording file (.zaq)")->required();
    exporting->add_option("OUT", o->output, "Video file to write (.mkv, .avi, .mp4, .webm, .gif)")->required();
    exporting->add_option("--fps", o->fps, "Frames a second")
        ->check(numberBetween(0.1, 1000, false))
        ->capture_default_str();
    exporting->add_option("--codec", o->codec, "copy, h264, vp9 or gif instead of the extension's")
        ->check(oneOf({"copy", "h264", "vp9", "gif"}));
    exporting->add_option("--crf", o->crf, "Constant quality of h264 (default 23) or vp9 (default 32); lower is better")
        ->check(numberBetween(0, 63, true));
    exporting->add_flag("--force", o->force, "Replace OUT when it exists");
    return [o] { return runExport(*o); };
}

}  // namespace zaq::tool

#pragma once
// A recording's frames written as a common video file: what zaqtool export and the recorder's
// save (and recovery) share. Frames are unpacked and decoded on the calling thread while the
// encoder runs on a thread of its own. JPEG frames of one size and colour kind can be copied as
// they are; when they cannot, they are encoded as Motion JPEG instead.
//
// The video's time runs in frames of the rate asked for. Frames that come with times (the
// recorder's) are placed on the nearest frame of that rate to their own time (or the next free
// one), so the video lasts as long as the recording did: each lasts until the next, kept as a
// length where the container keeps one, else by repeating the picture. The first picture shows
// from the recording's start. Frames without times each last 1/fps. A frame whose packed bytes
// are those of the frame before shows its picture again without decoding it anew.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "format/bytes.h"
#include "format/frame_list.h"
#include "video/video_writing.h"

namespace zaq {

// Where the frames come from. Each pass over them (a GIF takes two) makes a new one.
class ExportFrames {
public:
    virtual ~ExportFrames() = default;
    // The next packed frame; nullopt at the end or when reading fails.
    virtual std::optional<Bytes> next() = 0;
    // Whether the frame last given was too large to be a picture (and so given empty).
    virtual bool frameTooLarge() const { return false; }
    // When the frame last given was taken, in milliseconds from the recording's start; nullopt for
    // frames without times.
    virtual std::optional<std::int64_t> timeMs() const { return std::nullopt; }
    // Frames with times: when the recording ended, where known (else the last frame lasts one
    // frame of the rate asked for).
    virtual std::optional<std::int64_t> endMs() const { return std::nullopt; }
    // How much has been given, 0 to 1.
    virtual double fraction() const = 0;
    // At the end: why reading failed; empty when it did not.
    virtual std::string failure() const { return {}; }
};
using ExportFramesMaker = std::function<std::unique_ptr<ExportFrames>()>;

// The frames of a list, with their times (milliseconds of recording, one per frame) or without
// (`times` empty or not matching the frames), and when the recording ended (nullopt: unknown).
ExportFramesMaker listFrames(FrameList frames, std::vector<std::uint32_t> times,
                             std::optional<std::int64_t> endMs = std::nullopt);

struct VideoExportRequest {
    std::string formatName;  // the target's name: its extension names the container
    std::string path;        // the file written
    VideoCodec codec = VideoCodec::H264;
    double fps = 20;  // the video's rate; frames without times each last one frame of it
    int crf = -1;     // see VideoSettings
};

// What an export tells as it goes. Every member may be empty. Called on the exporting thread.
struct VideoExportEvents {
    // Asked between frames: true ends the export (Stopped).
    std::function<bool()> stopRequested;
    // Frame `position` has no picture (`why`: "is empty", …); the previous picture shows for it,
    // or the first one when none came before.
    std::function<void(std::size_t position, const std::string& why, bool previousShows)> frameMissing;
    // The frames cannot be copied (`why`); they are encoded as Motion JPEG from the start again.
    std::function<void(const std::string& why)> copyRefused;
    // The pictures (the first one's size given) are larger than the codec is written at: the
    // video is made at the smaller size, each picture scaled down to fit (see encodedSize).
    std::function<void(int width, int height, int videoWidth, int videoHeight)> scaledDown;
    // After each frame: the work done so far, 0 to 1, and the frame's position in its pass.
    std::function<void(double done, std::size_t position)> progress;
};

struct VideoExportResult {
    enum class Outcome { Done, Stopped, NoFrames, NoPictures, ReadFailed, WriteFailed };
    Outcome outcome = Outcome::Done;
    std::string error;  // ReadFailed, WriteFailed: why
    int errorNumber = 0;  // WriteFailed: the system's error number, when one caused it
    VideoCodec codec = VideoCodec::H264;  // the codec written (Motion JPEG after a refused copy)
    std::size_t frames = 0;               // Done: the frames of the recording
    std::size_t withoutPicture = 0;       // Done: of them, those that had no picture
};

// Writes the frames to request.path as a video. Blocks; the file is complete when it reports Done.
VideoExportResult exportVideo(const VideoExportRequest& request, const ExportFramesMaker& frames,
                              const VideoExportEvents& events = {});

}  // namespace zaq

// Saving as a video, where the build writes videos (ZAQ_VIDEO): through the export zaqtool uses,
// with each frame at the time its tick took it.
#include "format/file_bytes.h"
#include "recorder/recorder_window.h"
#include "video/video_export.h"

namespace zaq {

SaveJob videoSaveJob(FrameList snapshot, std::vector<std::uint32_t> times, std::optional<std::int64_t> endMs,
                     std::string target, VideoCodec codec)
{
    return [frames = listFrames(std::move(snapshot), std::move(times), endMs), target = std::move(target),
            codec](const EncodeProgress& progress, std::error_code& error) {
        // Beside the target and renamed over it when complete and synced, as a recording is, and
        // like it into a folder that takes no new file.
        FileReplacement file(target, FileReplacement::Link::ReplaceTarget,
                             FileReplacement::InPlace::WhenFolderIsLocked);
        if (!file.valid()) {
            error = file.error();
            return false;
        }
        VideoExportEvents events;
        events.stopRequested = savesCutShort;
        constexpr std::uint64_t kWhole = 1000;
        events.progress = [&progress](double done, std::size_t) {
            progress(std::uint64_t(done * kWhole), kWhole);
        };
        // The recorder's own rate, a frame a tick: each frame goes on its tick.
        const VideoExportResult result =
            exportVideo({target, file.temporaryPath(), codec, 20, -1}, frames, events);
        using Outcome = VideoExportResult::Outcome;
        switch (result.outcome) {
        case Outcome::Done:
            break;
        case Outcome::NoFrames:
        case Outcome::NoPictures:
            error = videoSaveError(VideoSaveError::NoPictures);
            return false;
        case Outcome::ReadFailed:
            error = std::make_error_code(std::errc::io_error);
            return false;
        case Outcome::Stopped:
            error = std::make_error_code(std::errc::operation_canceled);
            return false;
        default:
            error = result.errorNumber != 0 ? std::error_code(result.errorNumber, std::generic_category())
                                            : videoSaveError(VideoSaveError::EncodingFailed);
            return false;
        }
        if (!file.commit()) {
            error = file.error();
            return false;
        }
        return true;
    };
}

SaveJob saveJobFor(const QString& extension, FrameList snapshot, std::vector<std::uint32_t> times,
                   std::optional<std::int64_t> endMs, std::string target)
{
    if (extension == QStringLiteral("zaq")) {
        return recordingSaveJob(std::move(snapshot), std::move(target));
    }
    return videoSaveJob(std::move(snapshot), std::move(times), endMs, std::move(target),
                        codecForExtension(extension.toStdString()).value_or(VideoCodec::H264));
}

}  // namespace zaq

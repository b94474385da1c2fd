// zaqtool recover: a journal left by a recorder that no longer runs, written as a recording, or as
// a video (by OUT's extension) with each frame at the time the recorder took it.
#include <sys/stat.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "format/frame_store.h"
#include "tools/commands.h"
#include "video/video_export.h"

namespace zaq::tool {
namespace {

constexpr const char* command = "recover";

struct RecoverOptions {
    std::string journal;
    std::string output;
};

int runRecover(const RecoverOptions& o)
{
    std::string problem;
    const std::optional<OpenedJournal> journal = openJournal(o.journal, problem);
    if (!journal) {
        reportError(command, o.journal, problem);
        return 1;
    }
    struct stat in {}, out {};
    if (::stat(o.output.c_str(), &out) == 0 && ::stat(o.journal.c_str(), &in) == 0 &&
        in.st_dev == out.st_dev && in.st_ino == out.st_ino) {
        reportError(command, o.output, "is the journal itself");
        return 1;
    }
    const std::size_t n = journal->frames.count();
    for (const DroppedRange& range : journal->dropped) {
        reportError(command, o.journal,
                    "no whole frame in the " + std::to_string(range.length) + " bytes at offset " +
                        std::to_string(range.offset) + " (" +
                        (range.framesBefore == 0 ? std::string("before frame 1")
                                                 : "after frame " + std::to_string(range.framesBefore)) +
                        "): dropped");
    }
    const std::optional<VideoCodec> video = codecForExtension(lowerExtension(o.output));
    if (n > 0 && !(video ? writeVideoOutput(command, o.journal, o.output, *video, journal->frames, journal->times)
                         : writeRecordingOutput(command, o.output, journal->frames))) {
        return 1;
    }
    // The journal goes only once the recording is on disk, and while its lock is still held.
    std::error_code error;
    const std::string kept = retireJournal(*journal, error);
    if (error) {
        reportError(command, o.journal,
                    std::string(journal->onlyCutOffEnd ? "cannot remove it: " : "cannot set it aside: ") +
                        error.message());
        return 1;
    }
    const std::string fate = kept.empty() ? "removed" : "kept as " + kept;
    if (n == 0) {
        reportError(command, o.journal, "holds no whole frame; nothing written; " + fate);
        return 1;
    }
    if (!kept.empty()) {
        reportError(command, o.journal, "damaged: " + fate);
    }
    std::cout << n << (n == 1 ? " frame" : " frames") << " recovered into " << o.output << '\n';
    return finishOutput(command);
}

}  // namespace

Runner addRecoverCommand(CLI::App& app)
{
    CLI::App* recover = app.add_subcommand(
        command, "Write the frames of a recorder's journal (left in ~/.cache/zaq by a recorder that was "
                 "killed or crashed) as a recording. Every whole frame is recovered, in order; each "
                 "stretch where none holds (damage, zeros, a cut-off end) is named on stderr. Once OUT "
                 "is written JOURNAL is removed when nothing but a cut-off last frame or zeros at its "
                 "end was dropped, else kept as JOURNAL.damaged. OUT must not be a link, a pipe or anything "
                 "but a regular file. An OUT ending in .mkv, .avi, .mp4, .webm or .gif is written as a video "
                 "of that kind (as export writes it), each frame at the time the recorder took it.");
    auto o = std::make_shared<RecoverOptions>();
    recover->add_option("JOURNAL", o->journal, "Journal file (.journal)")->required();
    recover->add_option("OUT", o->output, "Recording file to write (.zaq), or a video (.mkv, .avi, .mp4, .webm, .gif)")
        ->required();
    return [o] { return runRecover(*o); };
}

}  // namespace zaq::tool

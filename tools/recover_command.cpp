// zaqtool recover: a journal left by a recorder that no longer runs, written as a recording, or as
// a video (by OUT's extension) with each frame at the time the recorder took it.
#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "format/frame_store.h"
#include "tools/commands.h"

namespace zaq::tool {
namespace {

constexpr const char* command = "recover";

// Where the recorder keeps its journals (userCacheFolder), as the user would type it.
#ifdef _WIN32
constexpr const char* journalFolder = "%LOCALAPPDATA%\\zaq";
#else
constexpr const char* journalFolder = "~/.cache/zaq";
#endif

// What was dropped in a range of the journal, as the user reads it.
std::string droppedWhat(const DroppedRange& range)
{
    // Starts with a space because each message puts the length before it: length 512 at offset
    // 4096 reads "512 bytes at offset 4096".
    const std::string bytes = " bytes at offset " + std::to_string(range.offset);
    switch (range.reason) {
    case DropReason::otherJournal:
        return "a record of another journal in the " + std::to_string(range.length) + bytes;
    case DropReason::outOfOrder:
        return "a record out of order in the " + std::to_string(range.length) + bytes;
    case DropReason::repeated:
        return "a copy of a record read already in the " + std::to_string(range.length) + bytes;
    case DropReason::pictureLost:
        return "a repeated frame whose picture is lost in the " + std::to_string(range.length) + bytes;
    // Leaves the switch for the return below, which also answers for a value outside the enum.
    // With no default here, a compiler can warn when a reason is added but not handled.
    case DropReason::damaged:
        break;
    }
    return "no whole frame in the " + std::to_string(range.length) + bytes;
}

struct RecoverOptions {
    std::string journal;
    std::string output;
};

// Opens the journal, names what was dropped, writes OUT, retires the journal and only then prints
// the count. Each failure returns 1 at once, so a journal whose frames could not be written stays
// where it is and the command can be run again.
int runRecover(const RecoverOptions& o)
{
    std::string problem;
    const std::optional<OpenedJournal> journal = openJournal(o.journal, problem);
    if (!journal) {
        reportError(command, o.journal, problem);
        return 1;
    }
    // Must come before the writing, which would otherwise replace the file the frames come from.
    // The test compares device and file identity, so another spelling of the same path is caught
    // too; an OUT that does not exist yet passes.
    if (outputIsInput(command, o.output, o.journal, "is the journal itself")) {
        return 1;
    }
    const std::size_t n = journal->frames.count();
    // Named before OUT is written, so the losses are known even when the writing fails. With
    // framesBefore 0 the place reads "before frame 1", with 12 "after frame 12".
    for (const DroppedRange& range : journal->dropped) {
        reportError(command, o.journal,
                    droppedWhat(range) + " (" +
                        (range.framesBefore == 0 ? std::string("before frame 1")
                                                 : "after frame " + std::to_string(range.framesBefore)) +
                        "): dropped");
    }
    // The extension is lowered first, so OUT.MKV is treated as OUT.mkv. Without a codec for it,
    // OUT is written as a recording.
    const std::optional<VideoCodec> video = codecForExtension(lowerExtension(o.output));
    // With no frames neither writer runs and no OUT is made, but the journal is still retired
    // below.
    if (n > 0 && !(video ? writeVideoOutput(command, o.journal, o.output, *video, journal->frames, journal->times)
                         : writeRecordingOutput(command, o.output, journal->frames))) {
        return 1;
    }
    // The journal goes only once the recording is on disk, and while its lock is still held.
    std::error_code error;
    // The name returned is empty when the journal was removed, else it is the name it now has.
    const std::string kept = retireJournal(*journal, error);
    if (error) {
        // OUT is already written here, yet the command fails, since the journal was not retired.
        // onlyCutOffEnd tells which step was tried: removing or setting aside.
        reportError(command, o.journal,
                    std::string(journal->onlyCutOffEnd ? "cannot remove it: " : "cannot set it aside: ") +
                        error.message());
        return 1;
    }
    const std::string fate = kept.empty() ? "removed" : "kept as " + kept;
    // Tested after the journal is retired so that the message can tell what became of it.
    // Recovering nothing counts as a failure.
    if (n == 0) {
        reportError(command, o.journal, "holds no whole frame; nothing written; " + fate);
        return 1;
    }
    // Damage alone does not change the exit code: the frames that could be read are in OUT.
    if (!kept.empty()) {
        reportError(command, o.journal, "damaged: " + fate);
    }
    std::cout << n << (n == 1 ? " frame" : " frames") << " recovered into " << o.output << '\n';
    // The saved frames are counted from the first: 1 gives "frame 1", 40 gives "frames 1 to 40".
    // They are in OUT as well.
    if (journal->savedCount > 0) {
        std::cout << (journal->savedCount == 1 ? std::string("frame 1")
                                               : "frames 1 to " + std::to_string(journal->savedCount))
                  << " had been saved by the recorder\n";
    }
    // Flushes standard output and returns 1 if the lines above could not be written, although the
    // recovery itself is done.
    return finishOutput(command);
}

}  // namespace

Runner addRecoverCommand(CLI::App& app)
{
    const std::string videos = ZAQ_VIDEO ? " An OUT ending in .mkv, .avi, .mp4, .webm or .gif is written as a video "
                                           "of that kind (as export writes it), each frame at the time the recorder "
                                           "took it."
                                         : "";
    CLI::App* recover = app.add_subcommand(
        command, "Write the frames of a recorder's journal (left in " + std::string(journalFolder) +
                     " by a recorder that was killed, crashed or closed with frames unsaved) as a recording");
    recover->footer("Every whole frame is recovered, in order; each stretch where none holds (damage, zeros, a "
                    "cut-off end), and each record left out (of another journal, out of order, a copy, a repeat "
                    "whose picture is lost), is named on stderr, and the frames a save of the recorder had "
                    "written already are named after the count. Once OUT is written JOURNAL is removed when "
                    "nothing but a cut-off last frame or zeros at its end was dropped, else kept as "
                    "JOURNAL.damaged. OUT must be another file than JOURNAL, and not a link, a pipe or anything "
                    "but a regular file." + videos);
    // The options are bound to these fields by reference and filled when the command line is
    // parsed, after this function has returned. The copy of the pointer in the returned lambda
    // keeps them alive until the command runs.
    auto o = std::make_shared<RecoverOptions>();
    recover->add_option("JOURNAL", o->journal, "Journal file (.journal)")->required();
    recover->add_option("OUT", o->output, ZAQ_VIDEO ? "Recording file to write (.zaq), or a video (.mkv, .avi, .mp4, .webm, .gif)"
                                                    : "Recording file to write (.zaq)")
        ->required();
    return [o] { return runRecover(*o); };
}

}  // namespace zaq::tool

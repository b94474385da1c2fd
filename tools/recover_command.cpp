// zaqtool recover: a journal left by a recorder that no longer runs, written as a recording.
#include <unistd.h>

#include <iostream>
#include <memory>
#include <optional>
#include <string>

#include "format/frame_store.h"
#include "tools/commands.h"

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
    const std::size_t n = journal->frames.count();
    if (journal->droppedBytes > 0) {
        reportError(command, o.journal,
                    "frame " + std::to_string(n + 1) + " is cut off (" +
                        std::to_string(journal->droppedBytes) + " bytes): dropped");
    }
    if (!writeRecordingOutput(command, o.output, journal->frames)) {
        return 1;
    }
    // The journal goes only once the recording is on disk, and while its lock is still held.
    ::unlink(o.journal.c_str());
    std::cout << n << (n == 1 ? " frame" : " frames") << " recovered into " << o.output << '\n';
    return finishOutput(command);
}

}  // namespace

Runner addRecoverCommand(CLI::App& app)
{
    CLI::App* recover = app.add_subcommand(
        command, "Write the frames of a recorder's journal (left in ~/.cache/zaq by a recorder that was "
                 "killed or crashed) as a recording; a cut-off last frame is dropped. JOURNAL is removed "
                 "once OUT is written.");
    auto o = std::make_shared<RecoverOptions>();
    recover->add_option("JOURNAL", o->journal, "Journal file (.journal)")->required();
    recover->add_option("OUT", o->output, "Recording file to write (.zaq)")->required();
    return [o] { return runRecover(*o); };
}

}  // namespace zaq::tool

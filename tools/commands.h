#pragma once
// zaqtool's subcommands. Each add function adds exactly one subcommand to `app` and returns what
// runs it when chosen; a run returns the exit status (0 success, 1 failure, 130 stopped by Ctrl+C;
// usage errors, 2, are found while parsing, or at the start of a run for options that only make
// sense together, through reportUsageError). Errors go to stderr through reportError.
//
// Videos are written where the build has FFmpeg's libraries (ZAQ_VIDEO is 1): export_command.cpp.
// Elsewhere export_unavailable.cpp stands in for it: export is hidden from the help and only says
// that it is not available, and writeVideoOutput refuses.
#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "format/frame_list.h"
#include "video/video_codecs.h"

namespace zaq::tool {

using Runner = std::function<int()>;

Runner addInfoCommand(CLI::App& app);
Runner addExtractCommand(CLI::App& app);
Runner addConvertCommand(CLI::App& app);
Runner addPackCommand(CLI::App& app);
Runner addExportCommand(CLI::App& app);
Runner addRecoverCommand(CLI::App& app);

// Prints "zaqtool: COMMAND: FILE: what" on stderr; an empty FILE shows as "".
void reportError(std::string_view command, std::string_view file, std::string_view what);

// Prints "zaqtool: COMMAND: what; see zaqtool COMMAND --help" on stderr (without COMMAND when it
// is empty) and returns 2: every usage error reads so.
int reportUsageError(std::string_view command, std::string_view what);

// A number option's check, in the words of the usage errors: "is 1 to 100, not 0" (a whole
// number when `whole`). Its description in the help is the range.
CLI::Validator numberBetween(double least, double most, bool whole);
// A word option's check: "is copy, h264 or gif, not 'av1'".
CLI::Validator oneOf(const std::vector<std::string>& words);

// True, once reported as "zaqtool: COMMAND: OUTPUT: WHAT", when `output` names the file `input`
// names, through another spelling of its path or a hard link too (the same device and identity):
// a command never writes over what it reads. `what` names the input: "is the recording itself".
bool outputIsInput(std::string_view command, const std::string& output, const std::string& input,
                   std::string_view what);

// True, once reported as "zaqtool: COMMAND: OUTPUT: already exists; --force replaces it", when a
// regular file stands at `output` and `force` is false. --force replaces a regular file only:
// anything else there is refused when writing, with or without it.
bool existsWithoutForce(std::string_view command, const std::string& output, bool force);

// Names frames of `file` on stderr, "frame N WHAT", and a run of consecutive frames with the same
// WHAT in one line, "frames N to M each WHAT": a recording may hold millions of empty frames in a
// row. A line is printed when its run ends: at a frame that breaks it, at finish() or at the end.
class FrameNotes {
public:
    FrameNotes(std::string_view command, std::string_view file) : command_(command), file_(file) {}
    ~FrameNotes() { finish(); }
    FrameNotes(const FrameNotes&) = delete;
    FrameNotes& operator=(const FrameNotes&) = delete;

    void add(std::size_t position, const std::string& what);
    void finish();

private:
    std::string command_;
    std::string file_;
    std::string what_;
    std::size_t first_ = 0;
    std::size_t last_ = 0;  // 0: no run held
};

// Writes the frames as a recording at `output` (see writeRecordingFile), never through a link or
// into anything but a regular file; false once the failure is reported.
bool writeRecordingOutput(std::string_view command, const std::string& output, const FrameList& frames);

// The extension of `path`'s name, in lower case, without the dot; empty when it has none.
std::string lowerExtension(const std::string& path);

// Writes the frames as a video at `output` (see exportVideo), with `codec`, each frame at its time
// (`times`, one per frame, milliseconds of recording) or each lasting 1/20 s when there are none;
// frames without a picture are named on stderr as frames of `input`. False once the failure is
// reported (without videos, always).
bool writeVideoOutput(std::string_view command, const std::string& input, const std::string& output,
                      VideoCodec codec, const FrameList& frames, const std::vector<std::uint32_t>& times);

// Flushes standard output at the end of a run: 0 when everything printed reached it, else 1 after
// reporting the failure (a full disk, a closed pipe), so that scripts never take a cut-short
// listing for a whole one.
int finishOutput(std::string_view command);

}  // namespace zaq::tool

#pragma once
// libjpeg's default error handling prints and calls exit(). Ours never prints: a fatal error
// long-jumps back into the function that owns the libjpeg object, which must keep only trivial
// locals (the jump skips destructors), destroys the object and returns a failure.
#include <atomic>
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jerror.h>
#include <jpeglib.h>

namespace zaq {

// Which of libjpeg's warnings (corrupt data it works around) end the work like a fatal error.
// Reading, a progression that contradicts itself (a scan repeated, refining bits never sent)
// always does: repeating scans is how a small file makes libjpeg work for minutes.
enum class JpegWarnings {
    Ignore,            // writing: libjpeg warns of nothing that spoils the output
    ShowDamage,        // reading to show: damaged or missing data gives what decoded, the rest
                       // filled by libjpeg
    FailWhenCutShort,  // reading to encode again: a picture cut short is a failure, not a
                       // grey-filled picture with a warning
};

struct JpegErrors {
    jpeg_error_mgr manager;  // first member: libjpeg hands back a pointer to it
    std::jmp_buf jump;
    JpegWarnings warnings = JpegWarnings::Ignore;
};

// Sets up `errors` silent and jumping; returns the manager for the `err` field of the object.
jpeg_error_mgr* silentJpegErrors(JpegErrors& errors);

// A progressive JPEG may hold any number of scans, each a pass over the whole picture; real ones
// have about ten. Readers refuse more than this many.
inline constexpr int maxJpegScans = 500;

// libjpeg's progress manager, and the caller's flag for giving the work up.
struct JpegProgress {
    jpeg_progress_mgr manager{};  // first member: libjpeg hands back a pointer to it
    const std::atomic<bool>* abandon = nullptr;
};

// Makes the decompression object (created already) abandon its work at the scan after
// maxJpegScans, or soon after `progress.abandon`, when given, becomes true; `progress` must live
// as long as the object's work.
void limitJpegScans(jpeg_decompress_struct& info, JpegProgress& progress);

// Long-jumps back to the `jump` of the JpegErrors the object was set up with: for hooks of our
// own (a progress monitor) that decide to stop the work.
[[noreturn]] void abandonJpegWork(j_common_ptr object);

}  // namespace zaq

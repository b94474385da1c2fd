#pragma once
// libjpeg's default error handling prints and calls exit(). Ours never prints: a fatal error
// long-jumps back into the function that owns the libjpeg object, which must keep only trivial
// locals (the jump skips destructors), destroys the object and returns a failure.
#include <atomic>
#include <csetjmp>
#include <cstdint>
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

// Each scan costs a pass over the blocks of its components, so the work a file asks for is
// bounded too: real progressive pictures of the largest size have about 10 scans, 4 to 8 million
// blocks in all, and this leaves them three times that (under a second to decode).
inline constexpr std::uint64_t maxJpegScanBlocks = std::uint64_t(24) << 20;

// libjpeg's progress manager, and the caller's flag for giving the work up.
struct JpegProgress {
    jpeg_progress_mgr manager{};  // first member: libjpeg hands back a pointer to it
    const std::atomic<bool>* abandon = nullptr;
    int countedScan = 0;           // the scans counted so far...
    std::uint64_t scanBlocks = 0;  // ...and their blocks
};

// Makes the decompression object (created already) abandon its work at the scan after
// maxJpegScans, at the scan that takes its blocks past maxJpegScanBlocks, or soon after
// `progress.abandon`, when given, becomes true; `progress` must live as long as the object's
// work.
void limitJpegScans(jpeg_decompress_struct& info, JpegProgress& progress);

// A JPEG of several scans (progressive ones) is decoded through coefficient buffers of the whole
// picture, two bytes for each of its 64 a block. This is what the largest picture needs with
// colour at half resolution both ways, as JPEG writers store it by default (about 95 MiB at
// 7680 × 4320); a picture that needs more is refused before libjpeg allocates it.
inline constexpr std::uint64_t maxJpegCoefficientBytes = std::uint64_t(96) << 20;

// Call after jpeg_read_header: false when the picture is larger than the limits of
// picture_kind.h or its coefficient buffers would exceed maxJpegCoefficientBytes. Also gives
// libjpeg that much memory (and room for its row buffers) at most, so that it fails rather than
// allocate more.
bool limitJpegMemory(jpeg_decompress_struct& info);

// Long-jumps back to the `jump` of the JpegErrors the object was set up with: for hooks of our
// own (a progress monitor) that decide to stop the work.
[[noreturn]] void abandonJpegWork(j_common_ptr object);

}  // namespace zaq

#pragma once
// Hostile recordings made in memory: decompression bombs that are small files; and long sound
// recordings written straight to a file. Their content is built by repeating one deflated piece,
// so a file that unpacks to gigabytes is made without ever holding what it unpacks to. Used by the
// tests, the fuzzers' seeds and the benchmarks.
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "format/bytes.h"

namespace zaq::test {

inline constexpr std::uint64_t FourGiB = std::uint64_t(1) << 32;

// A zlib stream whose content is `head`, then `piece` repeated `times` times. Each is deflated once
// and ends in a full flush, so no match reaches into the bytes before it; the copies are then laid
// end to end, and the Adler-32 is combined.
Bytes repeatedStream(ByteView head, ByteView piece, std::uint64_t times);
// The same stream handed to `write` part by part, never held whole: for files of gigabytes.
using StreamWriter = std::function<void(ByteView)>;
void repeatedStream(ByteView head, ByteView piece, std::uint64_t times, const StreamWriter& write);

// A packed block: the magic, `stated` as the length field, then `stream` as it is.
Bytes blockWithStream(std::uint32_t stated, ByteView stream);

// The packed block of `data`, stating its length modulo 2^32 (zlib, level 9: small bombs).
Bytes smallBlock(ByteView data);

// A 32-bit BMP of zeros, packed: the header (its reserved field set to `reserved`, which readers
// ignore, so that frames of one picture differ), then the rows, deflated a mebibyte at a time.
Bytes packedZeroBmp(std::uint32_t width, std::uint32_t height, std::uint32_t reserved = 0);

// A recording of `frames` (packed already), deflated as a whole: repeated frames cost nothing.
Bytes recordingOfPacked(const std::vector<Bytes>& frames);

struct HostileRecording {
    std::string name;
    Bytes file;
};

// The bombs a player and a tool must survive in bounded memory and disk:
//  zero-length-4gib: states length 0, unpacks to exactly 4 GiB (4.2 MB file)
//  frame-4gib:       one frame that unpacks to 4 GiB (10 KB file)
//  bin-frames:       8 frames that unpack to 256 MiB each of bytes that are no picture (5 KB)
//  big-frames:       2 frames that unpack to 1 GiB each (5 KB file)
//  separators:       5 million separators, so 5 million empty frames (61 KB file)
std::vector<HostileRecording> hostileRecordings();

// Recordings of a few kilobytes whose pictures ask for far more than a screen's memory or work,
// each in a form the limits refuse and in one just within them:
//  jpeg-4096x32767, progressive-4096x32767: a 64 × 48 JPEG (baseline, progressive) whose header
//      states 4096 × 32767; jpeg-7680x4320, progressive-7680x4320: the same stating 7680 × 4320
//  bmp-11585-32bit: two 11585 × 11585 32-bit BMP frames; bmp-7680x4320-32bit: two 7680 × 4320
//  scans-8192: three 8192 × 8192 grey frames of 127 scans; scans-4320: three 4320 × 4320
std::vector<HostileRecording> hugePictureRecordings();

// A sound recording of 4097 frames of 1 MiB: more than 4 GiB joined, so its length field holds
// that modulo 2^32 (20 MB file; inflating it takes seconds).
Bytes recordingOver4GiB();

// Writes to `path` a sound recording of the frame `first`, then `copies` copies of `frame`, as the
// file is made: in pieces, so that a file of gigabytes costs a frame's memory and the disk's speed.
// Throws std::runtime_error when it cannot be written.
void writeRecordingOfCopies(const std::string& path, ByteView first, ByteView frame, std::uint64_t copies);

}  // namespace zaq::test

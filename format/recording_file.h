#pragma once
// The recording file: one packed block of the frames joined by FrameSeparator. All operations are
// pure and may run on any thread.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>

#include "format/bytes.h"
#include "format/file_bytes.h"
#include "format/frame_list.h"
#include "format/zlib_stream_writer.h"

namespace zaq {

// The arrows "←↑→↓" in GBK.
inline constexpr std::array<std::uint8_t, 8> FrameSeparator = {0xA1, 0xFB, 0xA1, 0xFC,
                                                               0xA1, 0xFA, 0xA1, 0xFD};

// The frames with a separator after every frame but the last.
Bytes joinFrames(const FrameList& list);

// The pieces of `data` between separators, left to right. A separator at the start or two in a
// row give empty elements; one at the very end does not. A frame that holds the separator bytes
// by chance is cut in two: stored files rely on exactly this rule.
FrameList splitFrames(ByteView data);
// The same without copying: the elements are slices of `data`, which they keep alive.
FrameList splitFrames(std::shared_ptr<const Bytes> data);

// The length of joinFrames(list), from the frames' lengths alone.
std::uint64_t joinedLength(const FrameList& list);

// How far a streaming encode has come: the joined bytes fed to deflate so far, of `total`. Called
// on the encoding thread after each frame.
using EncodeProgress = std::function<void(std::uint64_t done, std::uint64_t total)>;

// packBlock(joinFrames(list)) made as a stream and handed to `sink` piece by piece: the header with
// the joined length (modulo 2^32, known from the frames' lengths before compressing), then one
// zlib stream fed frame by frame and separator by separator: packed frames (entropy-coded) and the
// separator after each in stored blocks, the rest deflated at level 6 on `threads` cores. Memory stays a few MB whatever the recording's length. False when the sink refuses a
// piece or a frame cannot be read (`error` then says EIO) or memory runs out.
bool encodeRecording(const FrameList& list, const ZlibStreamWriter::Sink& sink,
                     std::error_code& error, unsigned threads = defaultDeflateThreads(),
                     const EncodeProgress& progress = {});

// The same into memory: the content of a recording file, or an empty byte string when memory runs
// out (no recording is empty).
Bytes encodeRecording(const FrameList& list);

// The recording of `list` written to the file at `path`, replacing an existing file only by a
// complete one (see FileReplacement; in place only when the folder takes no new file): flushed to
// disk, with its folder, before it reports true. False, with `error` saying why, when it cannot be
// written; the old file is then as it was, unless fileOverwrittenInPart(error). `link` says what a symbolic link (or anything but a
// regular file) at `path` means: the user's own save follows it, a command line's output refuses it.
bool writeRecordingFile(const std::string& path, const FrameList& list, std::error_code& error,
                        const EncodeProgress& progress = {}, unsigned threads = defaultDeflateThreads(),
                        FileReplacement::Link link = FileReplacement::Link::ReplaceTarget);

// splitFrames(unpackBlock(file)), read frame by frame with RecordingReader, so that the unpacked
// recording is never held whole; an empty list for a file that is not a readable recording.
FrameList decodeRecording(ByteView file);
// The same, but nullopt for a file that is not a readable recording (for callers that must tell
// it from the empty recording).
std::optional<FrameList> tryDecodeRecording(ByteView file);

}  // namespace zaq

/*
 * Turns a list of frames into one packed block and back. Encoding adds up the joined length first,
 * because the header that states it goes out before any frame is read, then passes the frames in
 * order through a compressing stream to a sink. Saving to disk supplies a sink that gathers
 * pieces, and commits the file after the stream has ended well. Decoding pulls frames from a
 * RecordingReader and drops them all if it fails. Items are counted from 1, and measuring, joining
 * and encoding must place separators alike.
 */
#include "format/recording_file.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <new>
#include <utility>

#include "format/file_bytes.h"
#include "format/packed_block.h"
#include "format/recording_reader.h"

namespace zaq {

std::uint64_t joinedLength(const FrameList& list)
{
    const std::size_t n = list.count();
    std::uint64_t total = 0;
    for (std::size_t i = 1; i <= n; ++i) {
        total += list.itemLength(i);
    }
    // Guards the subtraction, which would wrap for an empty list. Frames of 10 and 20 bytes give
    // 30 + 8 = 38.
    if (n > 1) {
        total += std::uint64_t(n - 1) * FrameSeparator.size();
    }
    return total;
}

Bytes joinFrames(const FrameList& list)
{
    const std::size_t n = list.count();
    Bytes joined;
    joined.reserve(std::size_t(joinedLength(list)));
    for (std::size_t i = 1; i <= n; ++i) {
        const Bytes frame = list.item(i);
        joined.insert(joined.end(), frame.begin(), frame.end());
        if (i != n) {
            joined.insert(joined.end(), FrameSeparator.begin(), FrameSeparator.end());
        }
    }
    return joined;
}

FrameList splitFrames(std::shared_ptr<const Bytes> data)
{
    FrameList list;
    if (!data || data->empty()) {
        return list;
    }
    const std::uint8_t* bytes = data->data();
    const std::size_t size = data->size();
    constexpr std::size_t width = FrameSeparator.size();
    std::size_t start = 0;
    std::size_t pos = 0;
    while (size - pos >= width) {
        const void* found = std::memchr(bytes + pos, FrameSeparator[0], size - pos);
        if (!found) {
            break;
        }
        const std::size_t at = std::size_t(static_cast<const std::uint8_t*>(found) - bytes);
        if (size - at < width) {
            break;
        }
        if (std::memcmp(bytes + at, FrameSeparator.data(), width) == 0) {
            // With 3 bytes, a separator and 2 bytes, this adds the slice at 0 of length 3 and
            // moves start to 11; the last 2 bytes are added after the loop.
            list.appendSlice(data, start, at - start);
            start = pos = at + width;
        } else {
            // Goes on one byte further, not eight, because the separator's first byte recurs
            // inside it. In A1 FB A1 FB A1 FC A1 FA A1 FD the try at 0 fails and the one at 2
            // matches.
            pos = at + 1;
        }
    }
    // After a closing separator start equals size and nothing is added, so an empty last frame is
    // lost in a round trip: "abc" and "" come back as "abc" alone.
    if (start < size) {
        list.appendSlice(data, start, size - start);
    }
    return list;
}

FrameList splitFrames(ByteView data)
{
    if (data.empty()) {
        return {};
    }
    return splitFrames(std::make_shared<const Bytes>(data.begin(), data.end()));
}

bool encodeRecording(const FrameList& list, const ZlibStreamWriter::Sink& sink,
                     std::error_code& error, unsigned threads, const EncodeProgress& progress)
{
    error.clear();
    try {
        const std::uint64_t total = joinedLength(list);
        std::array<std::uint8_t, PackedBlockHeaderSize> header{};
        std::copy(PackedBlockMagic.begin(), PackedBlockMagic.end(), header.begin());
        for (int i = 0; i < 4; ++i) {
            // Lowest byte first: a length of 38 is written as 26 00 00 00.
            header[4 + std::size_t(i)] = std::uint8_t(total >> (8 * i));
        }
        if (!sink(header)) {
            // A refusal by the sink leaves error clear; writeRecordingFile relies on this to fill
            // in the file's own reason.
            return false;
        }
        if (total == 0) {
            return true;  // the empty recording is the header alone
        }
        ZlibStreamWriter stream(sink, threads);
        const std::size_t n = list.count();
        std::uint64_t done = 0;
        for (std::size_t i = 1; i <= n; ++i) {
            const Bytes frame = list.item(i);
            if (frame.size() != list.itemLength(i)) {
                // The store could not give the frame back: the recording would lack it.
                error = std::make_error_code(std::errc::io_error);
                return false;
            }
            // A packed frame is entropy-coded: stored at the speed of a copy, with the separator
            // after it, instead of searched for matches that are not there. Whatever else may
            // shrink is deflated.
            const bool incompressible = packedBlockIsEntropyCoded(frame);
            const auto add = [&](ByteView bytes) {
                return incompressible ? stream.store(bytes) : stream.feed(bytes);
            };
            if (!add(frame) || (i != n && !add(FrameSeparator))) {
                return false;
            }
            done += frame.size() + (i != n ? FrameSeparator.size() : 0);
            if (progress) {
                progress(done, total);
            }
        }
        // Until this succeeds the zlib stream has no end, and what the sink holds is not a
        // readable recording.
        return stream.finish();
    } catch (const std::bad_alloc&) {
        error = std::make_error_code(std::errc::not_enough_memory);
        return false;
    }
}

Bytes encodeRecording(const FrameList& list)
{
    Bytes file;
    std::error_code error;
    const bool encoded = encodeRecording(
        list,
        [&file](ByteView piece) {
            file.insert(file.end(), piece.begin(), piece.end());
            return true;
        },
        error);
    if (!encoded) {
        return {};
    }
    file.shrink_to_fit();
    return file;
}

bool writeRecordingFile(const std::string& path, const FrameList& list, std::error_code& error,
                        const EncodeProgress& progress, unsigned threads, FileReplacement::Link link)
{
    // A recording the user chose to save is written even into a folder that takes no new file.
    FileReplacement file(path, link, FileReplacement::InPlace::WhenFolderIsLocked);
    error = file.error();
    if (!file.valid()) {
        return false;
    }
    // The pieces are gathered into writes of about a megabyte.
    constexpr std::size_t kWriteSize = std::size_t(1) << 20;
    Bytes pending;
    pending.reserve(kWriteSize);
    const auto sink = [&](ByteView piece) {
        // Empties the buffer before it would outgrow its reserve: 1000000 bytes waiting and a
        // piece of 100000 exceed 1048576, so the waiting bytes go first.
        if (pending.size() + piece.size() > kWriteSize && !pending.empty()) {
            if (!file.write(pending)) {
                return false;
            }
            pending.clear();
        }
        // Such a piece always finds the buffer empty, since the test above has just written it
        // out, so the order of the bytes holds.
        if (piece.size() >= kWriteSize) {
            return file.write(piece);
        }
        pending.insert(pending.end(), piece.begin(), piece.end());
        return true;
    };
    // The order matters: the last gathered bytes are written after the stream's end, and commit
    // runs only if everything before it succeeded.
    const bool done = encodeRecording(list, sink, error, threads, progress) && file.write(pending) &&
                      file.commit();
    if (!done && !error) {
        error = file.error();
    }
    return done;
}

std::optional<FrameList> tryDecodeRecording(ByteView file)
{
    RecordingReader reader(file);
    FrameList list;
    while (std::optional<Bytes> frame = reader.nextFrame()) {
        list.append(std::move(*frame));
    }
    // nextFrame returns nothing both at the end and on failure, so this must be asked before the
    // list is trusted.
    if (reader.failed()) {
        return std::nullopt;
    }
    return list;
}

FrameList decodeRecording(ByteView file)
{
    std::optional<FrameList> list = tryDecodeRecording(file);
    return list ? std::move(*list) : FrameList();
}

}  // namespace zaq

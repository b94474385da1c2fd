#include "format/recording_file.h"

#include <cstring>
#include <new>
#include <utility>

#include "format/packed_block.h"
#include "format/recording_reader.h"

namespace zaq {

Bytes joinFrames(const FrameList& list)
{
    const std::size_t n = list.count();
    std::size_t total = 0;
    for (std::size_t i = 1; i <= n; ++i) {
        total += list.item(i).size();
    }
    if (n > 1) {
        total += (n - 1) * FrameSeparator.size();
    }
    Bytes joined;
    joined.reserve(total);
    for (std::size_t i = 1; i <= n; ++i) {
        const ByteView frame = list.item(i);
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
            list.appendSlice(data, start, at - start);
            start = pos = at + width;
        } else {
            pos = at + 1;
        }
    }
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

Bytes encodeRecording(const FrameList& list)
{
    // Like packing, encoding fails only for lack of memory, and says so with an empty result.
    try {
        return packBlock(joinFrames(list));
    } catch (const std::bad_alloc&) {
        return {};
    }
}

std::optional<FrameList> tryDecodeRecording(ByteView file)
{
    RecordingReader reader(file);
    FrameList list;
    while (std::optional<Bytes> frame = reader.nextFrame()) {
        list.append(std::move(*frame));
    }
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

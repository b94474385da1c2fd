#pragma once
// FrameList: the ordered frames of a recording, positions 1..count().
//
// Elements are immutable once appended and shared between copies, so copying a list (the
// snapshot a save takes) costs pointer copies, and a later clear() of the original cannot free
// what a copy still holds. An element may be a slice of a larger shared buffer (a decoded
// recording keeps all its frames in one). A list is not locked: each copy belongs to one thread
// at a time.
#include <cstddef>
#include <memory>
#include <vector>

#include "format/bytes.h"

namespace zaq {

class FrameList {
public:
    std::size_t count() const { return elements_.size(); }

    // The frame at `position`, 1 to count(); an empty view for any other position. The view stays
    // valid as long as this list (or a copy) holds the element.
    ByteView item(std::size_t position) const;

    // Adds a copy of `frame` at the end.
    void append(ByteView frame);
    // Adds `frame` at the end without copying it.
    void append(Bytes&& frame);
    // Adds bytes [offset, offset + length) of a shared buffer at the end without copying them.
    // Throws std::out_of_range when the range is not inside the buffer.
    void appendSlice(std::shared_ptr<const Bytes> buffer, std::size_t offset, std::size_t length);

    // Releases every element; the list is then empty.
    void clear();

private:
    struct Element {
        std::shared_ptr<const Bytes> buffer;  // null for an empty element
        std::size_t offset = 0;
        std::size_t length = 0;
    };
    std::vector<Element> elements_;
};

}  // namespace zaq

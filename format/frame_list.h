#pragma once
// FrameList: the ordered frames of a recording, positions 1..count().
//
// Elements are immutable once appended and shared between copies, so copying a list (the
// snapshot a save takes) costs pointer copies, and a later clear() of the original cannot free
// what a copy still holds. A list is not locked: each copy belongs to one thread at a time.
#include <cstddef>
#include <memory>
#include <vector>

#include "format/bytes.h"

namespace zaq {

class FrameList {
public:
    std::size_t count() const { return elements_.size(); }

    // The frame at `position`, 1 to count().
    ByteView item(std::size_t position) const;

    // Adds a copy of `frame` at the end.
    void append(ByteView frame);
    // Adds `frame` at the end without copying it.
    void append(Bytes&& frame);
    // Adds bytes [offset, offset + length) of a shared buffer at the end without copying them.
    void appendSlice(std::shared_ptr<const Bytes> buffer, std::size_t offset, std::size_t length);

    // Releases every element; the list is then empty.
    void clear();

private:
    struct Element {
        std::shared_ptr<const Bytes> buffer;
        std::size_t offset = 0;
        std::size_t length = 0;
    };
    std::vector<Element> elements_;
};

}  // namespace zaq

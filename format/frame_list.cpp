#include "format/frame_list.h"

#include <stdexcept>
#include <utility>

namespace zaq {

ByteView FrameList::item(std::size_t position) const
{
    if (position < 1 || position > elements_.size()) {
        return {};
    }
    const Element& element = elements_[position - 1];
    if (!element.buffer) {
        return {};
    }
    return ByteView(*element.buffer).subspan(element.offset, element.length);
}

void FrameList::append(ByteView frame)
{
    append(Bytes(frame.begin(), frame.end()));
}

void FrameList::append(Bytes&& frame)
{
    const std::size_t length = frame.size();
    if (length == 0) {
        elements_.push_back({});
        return;
    }
    elements_.push_back({std::make_shared<const Bytes>(std::move(frame)), 0, length});
}

void FrameList::appendSlice(std::shared_ptr<const Bytes> buffer, std::size_t offset,
                            std::size_t length)
{
    const std::size_t size = buffer ? buffer->size() : 0;
    if (offset > size || length > size - offset) {
        throw std::out_of_range("FrameList::appendSlice: range outside the buffer");
    }
    if (length == 0) {
        elements_.push_back({});
        return;
    }
    elements_.push_back({std::move(buffer), offset, length});
}

void FrameList::clear()
{
    // Swapping with an empty vector gives back the element array too, not only the frames.
    std::vector<Element>().swap(elements_);
}

}  // namespace zaq

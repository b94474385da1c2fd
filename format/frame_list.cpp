#include "format/frame_list.h"

#include <stdexcept>
#include <utility>

#include "format/frame_store.h"

namespace zaq {

FrameList::FrameList(FrameStoreMaker makeStore) : makeStore_(std::move(makeStore)) {}

Bytes FrameList::item(std::size_t position) const
{
    if (position < 1 || position > elements_.size()) {
        return {};
    }
    const Element& element = elements_[position - 1];
    if (element.store) {
        return element.store->read(element.offset, std::size_t(element.length));
    }
    if (element.buffer) {
        const auto begin = element.buffer->begin() + std::ptrdiff_t(element.offset);
        return Bytes(begin, begin + std::ptrdiff_t(element.length));
    }
    return {};
}

std::uint64_t FrameList::itemLength(std::size_t position) const
{
    if (position < 1 || position > elements_.size()) {
        return 0;
    }
    return elements_[position - 1].length;
}

bool FrameList::store(ByteView frame)
{
    if (!makeStore_ || storeFailed_) {
        return false;
    }
    if (!store_) {
        store_ = makeStore_();
    }
    const std::optional<std::uint64_t> offset = store_ ? store_->append(frame) : std::nullopt;
    if (!offset) {
        // From here on the frames stay in memory: none is lost to a full disk.
        storeFailed_ = true;
        return false;
    }
    elements_.push_back({store_, nullptr, *offset, frame.size()});
    return true;
}

// Empty frames go to the store too, so that a journal read back holds every frame.
void FrameList::append(ByteView frame)
{
    if (!store(frame)) {
        append(Bytes(frame.begin(), frame.end()));
    }
}

void FrameList::append(Bytes&& frame)
{
    if (store(frame)) {
        return;
    }
    const std::size_t length = frame.size();
    if (length == 0) {
        elements_.push_back({});
    } else {
        elements_.push_back({nullptr, std::make_shared<const Bytes>(std::move(frame)), 0, length});
    }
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
    elements_.push_back({nullptr, std::move(buffer), offset, length});
}

void FrameList::appendList(const FrameList& other)
{
    elements_.insert(elements_.end(), other.elements_.begin(), other.elements_.end());
}

void FrameList::appendStored(std::shared_ptr<const FrameStore> store, std::uint64_t offset,
                             std::uint64_t length)
{
    if (length == 0 || !store) {
        elements_.push_back({});
        return;
    }
    elements_.push_back({std::move(store), nullptr, offset, length});
}

void FrameList::clear()
{
    // Swapping with an empty vector gives back the element array too, not only the frames.
    std::vector<Element>().swap(elements_);
    store_.reset();
    storeFailed_ = false;
}

}  // namespace zaq

#include "format/frame_list.h"

#include <algorithm>
#include <stdexcept>
#include <utility>

#include "format/frame_store.h"

namespace zaq {

FrameList::FrameList(FrameStoreMaker makeStore) : makeStore_(std::move(makeStore)) {}

const FrameList::Element& FrameList::elementAt(std::size_t position) const
{
    return *std::lower_bound(elements_.begin(), elements_.end(), std::uint64_t(position),
                             [](const Element& element, std::uint64_t p) { return element.end < p; });
}

Bytes FrameList::item(std::size_t position) const
{
    if (position < 1 || position > count()) {
        return {};
    }
    const Element& element = elementAt(position);
    if (element.length == 0) {
        return {};
    }
    const Source& source = sources_[element.source];
    if (source.store) {
        return source.store->read(element.offset, std::size_t(element.length));
    }
    const auto begin = source.buffer->begin() + std::ptrdiff_t(element.offset);
    return Bytes(begin, begin + std::ptrdiff_t(element.length));
}

std::uint64_t FrameList::itemLength(std::size_t position) const
{
    if (position < 1 || position > count()) {
        return 0;
    }
    return elementAt(position).length;
}

std::uint32_t FrameList::sourceIndex(const Source& source)
{
    if (sources_.empty() || !(sources_.back() == source)) {
        sources_.push_back(source);
    }
    return std::uint32_t(sources_.size() - 1);
}

void FrameList::appendEmpty()
{
    if (!elements_.empty() && elements_.back().length == 0) {
        ++elements_.back().end;
    } else {
        elements_.push_back({count() + 1, 0, 0, 0});
    }
}

void FrameList::appendBytes(const Source& source, std::uint64_t offset, std::uint64_t length)
{
    const std::uint32_t index = sourceIndex(source);
    elements_.push_back({count() + 1, offset, length, index});
}

bool FrameList::store(ByteView frame, std::uint32_t timeMs)
{
    if (!makeStore_ || storeFailed_) {
        return false;
    }
    if (!store_) {
        store_ = makeStore_();
    }
    const std::optional<std::uint64_t> offset = store_ ? store_->append(frame, timeMs) : std::nullopt;
    if (!offset) {
        // From here on the frames stay in memory: none is lost to a full disk.
        storeFailed_ = true;
        return false;
    }
    if (frame.empty()) {
        appendEmpty();
    } else {
        appendBytes({store_, nullptr}, *offset, frame.size());
    }
    return true;
}

// Empty frames go to the store too, so that a journal read back holds every frame.
void FrameList::append(ByteView frame, std::uint32_t timeMs)
{
    if (!store(frame, timeMs)) {
        append(Bytes(frame.begin(), frame.end()));
    }
}

void FrameList::append(Bytes&& frame, std::uint32_t timeMs)
{
    if (store(frame, timeMs)) {
        return;
    }
    if (frame.empty()) {
        appendEmpty();
    } else {
        const std::size_t length = frame.size();
        appendBytes({nullptr, std::make_shared<const Bytes>(std::move(frame))}, 0, length);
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
        appendEmpty();
    } else {
        appendBytes({nullptr, std::move(buffer)}, offset, length);
    }
}

void FrameList::appendList(const FrameList& other)
{
    if (&other == this) {
        const FrameList copy = other;
        appendList(copy);
        return;
    }
    std::uint64_t before = 0;  // the end of other's element before
    for (const Element& element : other.elements_) {
        const std::uint64_t frames = element.end - before;
        before = element.end;
        if (element.length != 0) {
            appendBytes(other.sources_[element.source], element.offset, element.length);
        } else if (!elements_.empty() && elements_.back().length == 0) {
            elements_.back().end += frames;
        } else {
            elements_.push_back({count() + frames, 0, 0, 0});
        }
    }
}

void FrameList::appendStored(std::shared_ptr<const FrameStore> store, std::uint64_t offset,
                             std::uint64_t length)
{
    if (length == 0 || !store) {
        appendEmpty();
    } else {
        appendBytes({std::move(store), nullptr}, offset, length);
    }
}

void FrameList::clear()
{
    // Swapping with empty vectors gives back the arrays too, not only the frames.
    std::vector<Element>().swap(elements_);
    std::vector<Source>().swap(sources_);
    store_.reset();
    storeFailed_ = false;
}

}  // namespace zaq

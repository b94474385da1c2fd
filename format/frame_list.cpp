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
    appendShared({}, {});
}

void FrameList::appendBytes(const Source& source, std::uint64_t offset, std::uint64_t length,
                            std::uint32_t record)
{
    const std::uint32_t index = sourceIndex(source);
    elements_.push_back({count() + 1, offset, length, index, record});
}

void FrameList::appendShared(const Source& source, const Element& element, std::uint64_t frames)
{
    if (!elements_.empty()) {
        Element& last = elements_.back();
        if (last.length == element.length && last.offset == element.offset && last.record == element.record &&
            (element.length == 0 || sources_[last.source] == source)) {
            last.end += frames;
            return;
        }
    }
    const std::uint32_t index = element.length == 0 ? 0 : sourceIndex(source);
    elements_.push_back({count() + frames, element.offset, element.length, index, element.record});
}

FrameStore* FrameList::currentStore()
{
    if (!makeStore_) {
        return nullptr;
    }
    // Once a make or a write failed, not tried again at every frame: a failing call costs little,
    // but a tick may come every few milliseconds.
    if (problem_ && std::chrono::steady_clock::now() < retryAt_) {
        return nullptr;
    }
    if (!store_) {
        StoreProblem problem;
        store_ = makeStore_(problem);
        if (!store_) {
            storeFailed(std::move(problem));
        }
    }
    return store_.get();
}

void FrameList::storeFailed(StoreProblem problem)
{
    problem_ = std::move(problem);
    retryAt_ = std::chrono::steady_clock::now() + std::chrono::seconds(1);
}

void FrameList::storeFailed(const FrameStore& store, std::error_code error)
{
    // An unlinked store has no path: its folder is the stores' folder.
    const std::string& path = store.path();
    storeFailed({path.empty() ? frameStoreFolderPath() : path.substr(0, path.find_last_of('/')), error});
}

bool FrameList::store(ByteView frame, std::uint32_t timeMs)
{
    FrameStore* const store = currentStore();
    if (store == nullptr) {
        return false;
    }
    std::error_code error;
    const std::optional<FrameStore::Written> written = store->append(frame, timeMs, error);
    if (!written) {
        // Until the store takes frames again they stay in memory: none is lost to a full disk.
        storeFailed(*store, error);
        return false;
    }
    problem_.reset();
    if (frame.empty()) {
        appendEmpty();
    } else {
        appendBytes({store_, nullptr}, written->offset, frame.size(), written->record);
    }
    noteRecord(count(), written->record);
    return true;
}

void FrameList::noteRecord(std::uint64_t position, std::uint32_t record)
{
    if (!makeStore_ || position > count()) {
        return;
    }
    if (!runs_.empty()) {
        const JournalRun& run = runs_.back();
        const std::uint64_t step = position - run.position;
        if (run.record == 0 ? record == 0 : record != 0 && record - run.record == step) {
            return;
        }
    }
    runs_.push_back({position, record});
}

std::uint32_t FrameList::lastRecordThrough(std::size_t position) const
{
    auto run = std::upper_bound(runs_.begin(), runs_.end(), std::uint64_t(position),
                                [](std::uint64_t p, const JournalRun& r) { return p < r.position; });
    while (run != runs_.begin()) {
        --run;
        if (run->record != 0) {
            return std::uint32_t(run->record + (position - run->position));
        }
        // Frames not in the journal: the last one before them that is.
        position = std::size_t(run->position - 1);
    }
    return 0;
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
    noteRecord(count(), 0);
}

void FrameList::appendRepeat(std::size_t position, std::uint32_t timeMs)
{
    if (position < 1 || position > count()) {
        throw std::out_of_range("FrameList::appendRepeat: no frame at that position");
    }
    const Element element = elementAt(position);
    if (element.length == 0) {
        append(ByteView(), timeMs);
        return;
    }
    const Source source = sources_[element.source];
    FrameStore* const store = currentStore();
    if (store != nullptr && source.store.get() == store && element.record != 0 && !store->path().empty()) {
        // In this journal already: a small record names the one that holds the picture.
        std::error_code error;
        const std::optional<std::uint32_t> record = store->appendRepeat(element.record, timeMs, error);
        if (record) {
            problem_.reset();
            appendShared(source, element);
            noteRecord(count(), *record);
            return;
        }
        storeFailed(*store, error);
    } else if (store != nullptr && !store->path().empty()) {
        // Its bytes are not in this journal (kept in memory while it could not be written): written
        // whole now, so that the frame is safe.
        if (source.buffer) {
            const ByteView bytes(source.buffer->data() + element.offset, std::size_t(element.length));
            if (this->store(bytes, timeMs)) {
                return;
            }
        } else if (this->store(item(position), timeMs)) {
            return;
        }
    }
    // In memory, or in a store that needs no record of it: the element shares the bytes.
    appendShared(source, element);
    noteRecord(count(), 0);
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
    noteRecord(count(), 0);
}

void FrameList::appendList(const FrameList& other)
{
    if (&other == this) {
        const FrameList copy = other;
        appendList(copy);
        return;
    }
    const std::uint64_t first = count() + 1;
    std::uint64_t before = 0;  // the end of other's element before
    for (const Element& element : other.elements_) {
        const std::uint64_t frames = element.end - before;
        before = element.end;
        appendShared(element.length == 0 ? Source{} : other.sources_[element.source], element, frames);
    }
    // Handed over, not written: in no record of this list's journal.
    noteRecord(first, 0);
}

void FrameList::appendStored(std::shared_ptr<const FrameStore> store, std::uint64_t offset,
                             std::uint64_t length)
{
    if (length == 0 || !store) {
        appendEmpty();
    } else {
        appendBytes({std::move(store), nullptr}, offset, length);
    }
    noteRecord(count(), 0);
}

void FrameList::markSaved(std::size_t count)
{
    const std::uint32_t record = lastRecordThrough(std::min(count, this->count()));
    if (!store_ || store_->path().empty() || record <= savedRecord_) {
        return;
    }
    std::error_code error;
    if (store_->markSaved(record, error)) {
        savedRecord_ = record;
    }
    // A mark that cannot be written leaves the frames unsaved as far as the journal knows: a close
    // keeps it, and recovery gives them again, which loses nothing.
}

void FrameList::endAtClose()
{
    if (store_ && !store_->path().empty() && lastRecordThrough(count()) > savedRecord_) {
        std::error_code error;
        if (!store_->markClosed(error)) {
            // Kept all the same: its frames are what matters, the mark only words the next start's box.
        }
        store_->keep();
    }
    clear();
}

void FrameList::clear()
{
    // Swapping with empty vectors gives back the arrays too, not only the frames.
    std::vector<Element>().swap(elements_);
    std::vector<Source>().swap(sources_);
    std::vector<JournalRun>().swap(runs_);
    store_.reset();
    problem_.reset();
    savedRecord_ = 0;
}

}  // namespace zaq

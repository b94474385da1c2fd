// Any bytes after a journal's header, read back as recovery reads them, as a journal of each layout:
// today's (records carry the journal's identity, their number and kind: frames, repeats, marks),
// the one before (a time before the frame) and the first (the frame alone). No crash, no undefined
// behaviour, and every byte accounted for: the records taken and the ranges dropped follow one
// another from the header to the end of the file (the last record may be one whose length was
// damaged), each record taken holding its check; every frame is its record's picture, a repeat the
// picture of the record it names, and the frames come in the records' order.
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

#include "format/file_bytes.h"
#include "format/frame_store.h"

namespace {

enum class Layout { untimed, timed, numbered };

// The identity of the journal the target reads: records of it in the seeds carry it.
constexpr std::uint8_t kIdentity[8] = {'f', 'u', 'z', 'z', 'j', 'r', 'n', 'l'};

// A journal file of the fuzzer's own, in a folder removed at the end.
const std::string& journalPath()
{
    static const std::string path = [] {
        std::string folder = (std::filesystem::temp_directory_path() / "zaq-fuzz-journal-XXXXXX").string();
        if (::mkdtemp(folder.data()) == nullptr) {
            std::abort();
        }
        static const std::string made = folder;
        std::atexit([] { std::filesystem::remove_all(made); });
        return folder + "/left.journal";
    }();
    return path;
}

void check(bool holds)
{
    if (!holds) {
        std::abort();
    }
}

// Whether a whole record whose check holds starts at `pos`: its length is then set.
bool recordAt(const zaq::Bytes& file, std::uint64_t pos, std::uint32_t& length)
{
    if (file.size() - pos < 8) {
        return false;
    }
    length = zaq::littleEndian32(&file[pos]);
    if (file.size() - pos - 8 < length) {
        return false;
    }
    // (libdeflate takes a null buffer, an empty record's, as a request for the initial value.)
    const std::uint32_t lengthCheck = libdeflate_crc32(0, &file[pos], 4);
    const std::uint32_t check = length == 0 ? lengthCheck : libdeflate_crc32(lengthCheck, &file[pos + 8], length);
    return check == zaq::littleEndian32(&file[pos + 4]);
}

void readBack(const std::uint8_t* data, std::size_t size, Layout layout)
{
    const std::uint8_t version = layout == Layout::untimed ? 0x01 : layout == Layout::timed ? 0x02 : 0x03;
    zaq::Bytes file = {'Z', 'A', 'Q', 'J', 'R', 'N', 'L', version, 0, 0, 0, 0, 0, 0, 0, 0};
    if (layout == Layout::numbered) {
        file.insert(file.end(), kIdentity, kIdentity + 8);
    }
    const std::uint64_t header = file.size();
    file.insert(file.end(), data, data + size);
    check(zaq::writeFileBytes(journalPath(), file));
    std::string problem;
    const std::optional<zaq::OpenedJournal> journal = zaq::openJournal(journalPath(), problem);
    check(journal.has_value());
    const std::size_t count = journal->frames.count();
    check(journal->times.size() == (layout == Layout::untimed ? 0 : count));
    check(journal->savedCount <= count);
    // Gone only when nothing but a cut-off end or zeros was dropped.
    check(journal->dropped.empty() ? journal->onlyCutOffEnd
                                   : !journal->onlyCutOffEnd || (journal->dropped.size() == 1 &&
                                                                 journal->dropped[0].reason == zaq::DropReason::damaged));

    // The records taken, in file order, against the frames read back.
    std::map<std::uint32_t, std::size_t> frameOfRecord;  // a numbered record's frame, from 1
    std::size_t frame = 0;
    std::size_t dropped = 0;
    std::uint32_t lastNumber = 0;
    for (std::uint64_t pos = header; pos < file.size();) {
        if (dropped < journal->dropped.size() && journal->dropped[dropped].offset == pos) {
            const zaq::DroppedRange& range = journal->dropped[dropped++];
            check(range.length > 0 && range.length <= file.size() - pos && range.framesBefore == frame);
            pos += range.length;
            continue;
        }
        std::uint32_t length = 0;
        if (!recordAt(file, pos, length)) {
            // The last record, read back though its length was damaged: what it holds tells its
            // length, whose check must then hold; only zeros are dropped after it.
            check(file.size() - pos >= 8);
            if (frame == count) {
                // One that gave no frame (a mark, or a record too short for its time).
                check(journal->dropped.size() - dropped <= 1);
                break;
            }
            const std::size_t bytes = journal->frames.itemLength(frame + 1);
            const std::size_t room = file.size() - pos - 8;
            length = std::uint32_t(layout == Layout::untimed ? bytes
                                   : layout == Layout::timed ? 4 + bytes
                                   : room >= 17 && file[pos + 8 + 12] == 1 ? 21 : 17 + bytes);
            check(length <= room);
            zaq::Bytes field = {std::uint8_t(length), std::uint8_t(length >> 8), std::uint8_t(length >> 16),
                                std::uint8_t(length >> 24)};
            field.insert(field.end(), file.begin() + long(pos + 8), file.begin() + long(pos + 8 + length));
            check(libdeflate_crc32(0, field.data(), field.size()) == zaq::littleEndian32(&file[pos + 4]));
        }
        const std::uint64_t end = pos + 8 + length;
        const std::uint8_t* body = &file[pos + 8];
        pos = end;
        if (layout != Layout::numbered) {
            const std::size_t timeSize = layout == Layout::timed ? 4 : 0;
            if (length < timeSize) {
                continue;  // too short for its time: no frame, and nothing lost
            }
            check(frame < count);
            const zaq::Bytes bytes = journal->frames.item(++frame);
            check(bytes.size() == length - timeSize && journal->frames.itemLength(frame) == bytes.size());
            check(std::equal(bytes.begin(), bytes.end(), body + timeSize));
            check(timeSize == 0 || journal->times[frame - 1] == zaq::littleEndian32(body));
            continue;
        }
        // Numbered: this journal's, taken as a frame, a repeat or a mark (drops are named above),
        // in rising order.
        check(length >= 17 && std::equal(kIdentity, kIdentity + 8, body));
        const std::uint32_t number = zaq::littleEndian32(body + 8);
        check(number > lastNumber);
        lastNumber = number;
        const std::uint8_t kind = body[12];
        if (kind == 2 || kind == 3) {
            check(length == (kind == 2 ? 21u : 17u));
            continue;
        }
        check(frame < count);
        const zaq::Bytes bytes = journal->frames.item(++frame);
        check(journal->times[frame - 1] == zaq::littleEndian32(body + 13));
        if (kind == 0) {
            check(bytes.size() == length - 17 && std::equal(bytes.begin(), bytes.end(), body + 17));
        } else {
            check(kind == 1 && length == 21);
            const auto picture = frameOfRecord.find(zaq::littleEndian32(body + 17));
            check(picture != frameOfRecord.end() && bytes == journal->frames.item(picture->second));
        }
        frameOfRecord[number] = frame;
    }
    check(frame == count);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    readBack(data, size, Layout::numbered);
    readBack(data, size, Layout::timed);
    readBack(data, size, Layout::untimed);
    return 0;
}

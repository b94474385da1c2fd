// Any bytes after a journal's header, read back as recovery reads them, as a journal of today
// (records hold a time before the frame) and as one of the version before (the frame alone): no
// crash, no undefined behaviour, and every byte accounted for: the whole records found and the
// ranges dropped follow one another from the header to the end of the file, each record's check
// holding.
#include <libdeflate.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "format/file_bytes.h"
#include "format/frame_store.h"

namespace {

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

void readBack(const std::uint8_t* data, std::size_t size, bool timed)
{
    zaq::Bytes file = {'Z', 'A', 'Q', 'J', 'R', 'N', 'L', std::uint8_t(timed ? 0x02 : 0x01), 0, 0, 0, 0, 0, 0, 0, 0};
    file.insert(file.end(), data, data + size);
    if (!zaq::writeFileBytes(journalPath(), file)) {
        std::abort();
    }
    std::string problem;
    const std::optional<zaq::OpenedJournal> journal = zaq::openJournal(journalPath(), problem);
    if (!journal) {
        std::abort();
    }
    const std::size_t count = journal->frames.count();
    const std::size_t timeSize = timed ? 4 : 0;
    if (journal->times.size() != (timed ? count : 0)) {
        std::abort();
    }
    std::uint64_t pos = 16;
    std::size_t dropped = 0;
    std::uint32_t length = 0;
    for (std::size_t frame = 0;; ++frame) {
        for (;;) {
            if (timed && recordAt(file, pos, length) && length < timeSize) {
                pos += 8 + length;  // too short for its time: no frame, and nothing lost
            } else if (dropped < journal->dropped.size() && journal->dropped[dropped].framesBefore == frame) {
                const zaq::DroppedRange& range = journal->dropped[dropped++];
                if (range.offset != pos || range.length == 0) {
                    std::abort();
                }
                pos += range.length;
            } else {
                break;
            }
        }
        if (frame == count) {
            break;
        }
        const zaq::Bytes bytes = journal->frames.item(frame + 1);
        if (!recordAt(file, pos, length) || length != timeSize + bytes.size() ||
            journal->frames.itemLength(frame + 1) != bytes.size() ||
            !std::equal(bytes.begin(), bytes.end(), file.begin() + long(pos + 8 + timeSize)) ||
            (timed && journal->times[frame] != zaq::littleEndian32(&file[pos + 8]))) {
            std::abort();
        }
        pos += 8 + length;
    }
    if (pos != file.size() || dropped != journal->dropped.size() ||
        (journal->dropped.empty() && !journal->onlyCutOffEnd)) {
        std::abort();
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    readBack(data, size, true);
    readBack(data, size, false);
    return 0;
}

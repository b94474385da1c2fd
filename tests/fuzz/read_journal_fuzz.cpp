// Any bytes after a journal's header, read back as recovery reads them: no crash, no undefined
// behaviour, and every byte accounted for: the whole records found and the ranges dropped follow
// one another from the header to the end of the file, each record's check holding.
#include <libdeflate.h>
#include <unistd.h>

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

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    zaq::Bytes file = {'Z', 'A', 'Q', 'J', 'R', 'N', 'L', 0x01, 0, 0, 0, 0, 0, 0, 0, 0};
    file.insert(file.end(), data, data + size);
    if (!zaq::writeFileBytes(journalPath(), file)) {
        std::abort();
    }
    std::string problem;
    const std::optional<zaq::OpenedJournal> journal = zaq::openJournal(journalPath(), problem);
    if (!journal) {
        std::abort();
    }
    std::uint64_t pos = 16;
    std::size_t dropped = 0;
    const std::size_t count = journal->frames.count();
    for (std::size_t frame = 0; frame <= count; ++frame) {
        for (; dropped < journal->dropped.size() && journal->dropped[dropped].framesBefore == frame; ++dropped) {
            const zaq::DroppedRange& range = journal->dropped[dropped];
            if (range.offset != pos || range.length == 0) {
                std::abort();
            }
            pos += range.length;
        }
        if (frame == count) {
            break;
        }
        const std::uint64_t length = journal->frames.itemLength(frame + 1);
        if (file.size() - pos < 8 + length || zaq::littleEndian32(&file[pos]) != length) {
            std::abort();
        }
        const zaq::Bytes bytes = journal->frames.item(frame + 1);
        // (libdeflate takes a null buffer, an empty frame's, as a request for the initial value.)
        const std::uint32_t lengthCheck = libdeflate_crc32(0, &file[pos], 4);
        const std::uint32_t check =
            bytes.empty() ? lengthCheck : libdeflate_crc32(lengthCheck, bytes.data(), bytes.size());
        if (bytes.size() != length || !std::equal(bytes.begin(), bytes.end(), file.begin() + long(pos + 8)) ||
            check != zaq::littleEndian32(&file[pos + 4])) {
            std::abort();
        }
        pos += 8 + length;
    }
    if (pos != file.size() || dropped != journal->dropped.size() ||
        (journal->dropped.empty() && !journal->onlyCutOffEnd)) {
        std::abort();
    }
    return 0;
}

/*
 * Gets pixels out of picture files in two ways. BMPs are read from an open file: readBmpHeader
 * checks the header against the file's size and gives a layout, from which BmpFileRows loads
 * blocks of rows on demand. JPEGs and PNGs are decoded whole from memory: readWorkingPicture picks
 * the decoder by signature, and the decoder sizes its pixels through allocatePicture. Failures
 * travel as PictureFault values, which pictureFaultText puts into words.
 */
#include "encoder/picture_reading.h"

#include <png.h>

#include <algorithm>
#include <cerrno>
#include <initializer_list>
#include <string>

#include "encoder/libjpeg_errors.h"
#include "encoder/picture_kind.h"
#include "encoder/picture_readers.h"
#include "format/platform_files.h"

namespace zaq {
namespace {

std::int64_t i32At(const std::uint8_t* p)
{
    // The 32-bit cast brings the sign back; the wider result lets the lowest value, -2147483648,
    // be negated without overflow.
    return std::int32_t(littleEndian32(p));
}

bool startsWith(ByteView file, std::initializer_list<std::uint8_t> signature)
{
    return file.size() >= signature.size() && std::equal(signature.begin(), signature.end(), file.begin());
}

}  // namespace

// `start` may be just the beginning of the file, while `fileSize` is the length of all of it.
// `fault` is written only on failure, so a caller must not read it after success.
std::optional<BmpLayout> readBmpHeader(ByteView start, std::uint64_t fileSize, PictureFault* fault)
{
    auto fail = [&](PictureFault why) {
        if (fault != nullptr) {
            *fault = why;
        }
        return std::nullopt;
    };
    constexpr std::uint64_t fileHeaderLength = 14;
    if (start.size() < 2 || start[0] != 'B' || (start[1] != 'M' && start[1] != 'A')) {
        return fail(PictureFault::NotAPicture);
    }
    if (start.size() < fileHeaderLength) {
        return fail(PictureFault::CutOff);
    }
    const std::uint64_t pixelOffset = littleEndian32(&start[10]);
    // An offset of 14 or less would leave no information header and could make the subtraction for
    // headerLength wrap round.
    if (pixelOffset <= fileHeaderLength) {
        return fail(PictureFault::Damaged);
    }
    if (pixelOffset > fileSize) {
        return fail(PictureFault::CutOff);
    }
    // The information header runs from the end of the file header to the pixels.
    const std::uint64_t headerLength = pixelOffset - fileHeaderLength;
    // Nothing when the header holds `length` bytes, else why not.
    auto lacks = [&](std::uint64_t length) {
        // A header too short for its fields is damage; a long enough one that `start` does not
        // reach is a cut. With pixels at 54 the header has 40 bytes, so asking for 20 passes here,
        // but a `start` of 30 bytes is short of 34 and gives CutOff.
        if (headerLength < length) {
            return PictureFault::Damaged;
        }
        return start.size() < fileHeaderLength + length ? PictureFault::CutOff : PictureFault::None;
    };
    if (const PictureFault missing = lacks(4); missing != PictureFault::None) {
        return fail(missing);
    }
    const std::uint8_t* header = &start[fileHeaderLength];

    BmpLayout layout;
    layout.pixelOffset = pixelOffset;
    std::uint64_t width = 0;
    std::uint64_t height = 0;
    std::uint32_t bitsPerPixel = 0;
    // The first field is the header's own size. The 12-byte form has unsigned 16-bit sides; any
    // other size is read as the longer form with signed 32-bit sides.
    if (littleEndian32(header) == 12) {
        if (const PictureFault missing = lacks(12); missing != PictureFault::None) {
            return fail(missing);
        }
        width = littleEndian16(header + 4);
        height = littleEndian16(header + 6);
        bitsPerPixel = littleEndian16(header + 10);
    } else {
        // Twenty bytes reach to the end of the compression field, the last one read.
        if (const PictureFault missing = lacks(20); missing != PictureFault::None) {
            return fail(missing);
        }
        const std::int64_t signedWidth = i32At(header + 4);
        const std::int64_t signedHeight = i32At(header + 8);
        if (signedWidth < 1 || signedHeight == 0) {
            return fail(PictureFault::Damaged);
        }
        width = std::uint64_t(signedWidth);
        // A negative height marks rows stored top first.
        layout.bottomUp = signedHeight > 0;
        height = std::uint64_t(layout.bottomUp ? signedHeight : -signedHeight);
        bitsPerPixel = littleEndian16(header + 14);
        const std::uint32_t compression = littleEndian32(header + 16);
        if (compression > 3) {
            return fail(PictureFault::Unsupported);
        }
        // Run-length encoded bitmaps are 8 (RLE8) or 4 (RLE4) bits deep whatever the bit count says.
        if (compression == 1) {
            // Overriding the count makes the depth check below refuse run-length data even when
            // the header claims 24 bits.
            bitsPerPixel = 8;
        } else if (compression == 2) {
            bitsPerPixel = 4;
        }
    }
    if (width == 0 || height == 0) {
        return fail(PictureFault::Damaged);
    }
    if (bitsPerPixel != 24) {
        return fail(PictureFault::Unsupported);
    }
    if (!pictureSizeAllowed(std::int64_t(width), std::int64_t(height))) {
        return fail(PictureFault::TooLarge);
    }
    // Every stored row is padded to a multiple of four bytes and must be in the file whole.
    layout.stride = (width * 24 + 31) / 32 * 4;
    // A width of 5 takes 15 bytes, padded to a stride of 16; two such rows with pixels at 54 need
    // a file of at least 86 bytes. The subtraction cannot wrap, as an offset past the file's end
    // was refused above.
    if (layout.stride * height > fileSize - pixelOffset) {
        return fail(PictureFault::CutOff);
    }
    layout.width = std::uint32_t(width);
    layout.height = std::uint32_t(height);
    return layout;
}

BmpFileRows::BmpFileRows(int fd, const BmpLayout& layout) : fd_(fd), layout_(layout)
{
    // Nothing is read here; row() loads what it needs.
    width = layout.width;
    height = layout.height;
    order = PixelOrder::Bgr;
}

// The pointer lasts only until a later call loads another block into the same buffer. `y` must be
// below `height`; null means that the read or the allocation failed.
const std::uint8_t* BmpFileRows::row(std::uint32_t y)
{
    // Rows are asked for top first; a bottom-up file stores them from its end backwards.
    const std::uint32_t stored = layout_.bottomUp ? height - 1 - y : y;
    if (stored < blockFirst_ || stored - blockFirst_ >= blockRows_) {
        // About 256 KiB a block: few reads, and the block stays in the processor's cache.
        const auto perBlock =
            std::uint32_t(std::clamp<std::uint64_t>((256 * 1024) / layout_.stride, 1, height));
        // Top-down rows are asked for in file order, so the block starts at the wanted row and
        // stops at the last one.
        std::uint32_t first = stored;
        std::uint32_t count = std::min(perBlock, height - stored);
        // Bottom-up rows are asked for backwards, so the block ends at the wanted row. With 100
        // rows and 45 a block, y = 0 loads stored rows 55 to 99, y = 45 loads 10 to 54, and y = 90
        // loads 0 to 9.
        if (layout_.bottomUp) {
            first = stored + 1 >= perBlock ? stored + 1 - perBlock : 0;
            count = stored - first + 1;
        }
        if (!load(first, count)) {
            return nullptr;
        }
    }
    return block_.data() + std::size_t(stored - blockFirst_) * layout_.stride;
}

bool BmpFileRows::load(std::uint32_t firstStored, std::uint32_t count)
{
    const std::size_t length = std::size_t(count) * layout_.stride;
    if (block_.size() < length) {
        try {
            block_.resize(length);
        } catch (...) {
            return false;
        }
    }
    // The old rows are about to be overwritten. Marking the block empty first keeps row() from
    // serving half-replaced data after a failed read.
    blockRows_ = 0;
    std::size_t done = 0;
    const std::uint64_t offset = layout_.pixelOffset + std::uint64_t(firstStored) * layout_.stride;
    while (done < length) {
        // A read may return fewer bytes than asked for, so the loop goes on from where it stopped.
        const std::int64_t n = platform::readAt(fd_, block_.data() + done, length - done, offset + done);
        if (n <= 0) {
            return false;  // a row cut short: the file shrank since its header was read
        }
        done += std::size_t(n);
    }
    blockFirst_ = firstStored;
    blockRows_ = count;
    return true;
}

const std::uint8_t* WorkingPicture::row(std::uint32_t y)
{
    // Rows lie end to end without padding, 3 bytes a pixel at depth 24 and 1 at depth 8, just as
    // readJpeg writes them.
    return pixels.data() + std::size_t(y) * width * std::size_t(depth / 8);
}

std::string pictureFaultText(PictureFault fault)
{
    switch (fault) {
    // No fault gives an empty string.
    case PictureFault::None: break;
    case PictureFault::NotAPicture: return "not a picture this tool reads (JPEG, PNG or 24-bit BMP)";
    case PictureFault::Unsupported:
        return "a kind of picture this tool does not read (only grey or colour JPEGs, PNGs and 24-bit BMPs)";
    case PictureFault::CutOff: return "cut off: the file ends before its picture does";
    case PictureFault::TooManyScans:
        return "too many scans: more than " + std::to_string(maxJpegScans) +
               " in one progressive JPEG, or over more than " + std::to_string(maxJpegScanBlocks) +
               " blocks in all";
    case PictureFault::TooLarge:
        return "too large: beyond the largest screen (" + std::to_string(maxPictureSide) + " pixels a side, " +
               std::to_string(maxPicturePixels) + " in all) or the memory such a picture needs";
    case PictureFault::Damaged: return "damaged: its picture data cannot be decoded";
    case PictureFault::NoMemory: return "not enough memory to read it";
    }
    return {};
}

// BMPs are not handled here and come back as NotAPicture. After a failure `picture` may hold
// pixels decoded only in part, so use it only when this returns true.
bool readWorkingPicture(ByteView file, WorkingPicture& picture, PictureFault* fault)
{
    PictureFault found = PictureFault::NotAPicture;
    if (startsWith(file, {0xFF, 0xD8})) {
        found = detail::readJpeg(file, picture);
    } else if (file.size() >= 8 && png_sig_cmp(file.data(), 0, 8) == 0) {
        found = detail::readPng(file, picture);
    }
    // The decoder sets the depth, so the order can only be chosen after it has run.
    picture.order = picture.depth == 8 ? PixelOrder::Grey : PixelOrder::Rgb;
    if (fault != nullptr) {
        *fault = found;
    }
    return found == PictureFault::None;
}

namespace detail {

PictureFault allocatePicture(WorkingPicture& picture, std::uint32_t width, std::uint32_t height,
                             int channels) noexcept
{
    // Widening first keeps the product of two 32-bit sides from overflowing.
    const std::uint64_t pixelCount = std::uint64_t(width) * height;
    if (pixelCount == 0) {
        return PictureFault::Damaged;
    }
    if (!pictureSizeAllowed(width, height)) {
        return PictureFault::TooLarge;
    }
    try {
        // The largest picture at three channels takes 7680 × 4320 × 3 = 99532800 bytes. An
        // exception leaving this noexcept function would end the program, hence the catch.
        picture.pixels.resize(pixelCount * std::uint64_t(channels));
    } catch (...) {
        return PictureFault::NoMemory;
    }
    // The sides are set only once the memory is there; the depth is left to the caller.
    picture.width = width;
    picture.height = height;
    return PictureFault::None;
}

}  // namespace detail
}  // namespace zaq

#pragma once
// Reading picture files (24-bit BMP, JPEG, PNG) for the frame image encoder. The input is
// untrusted: every size is checked in 64-bit arithmetic before memory is allocated, and pictures
// beyond the limits of picture_kind.h are refused.
// Functions are pure and objects belong to one thread: safe on any thread at the same time.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "format/bytes.h"

namespace zaq {

// Why a picture file cannot be read.
enum class PictureFault {
    None,
    NotAPicture,   // neither a JPEG, a PNG nor a BMP
    Unsupported,   // one of them, of a form this does not read (a BMP of other than 24 bits, a CMYK JPEG)
    CutOff,        // the file ends before its picture does
    TooManyScans,  // a progressive JPEG of more than maxJpegScans scans, or scan work beyond
                   // maxJpegScanBlocks
    TooLarge,      // beyond pictureSizeAllowed, or for a JPEG limitJpegMemory
    Damaged,       // anything else wrong inside
    NoMemory,
};

// The fault in plain words for messages: "cut off: the file ends before its picture does".
std::string pictureFaultText(PictureFault fault);

// Bgrx pixels are 4 bytes: blue, green, red and one unused (the screen grab's form).
enum class PixelOrder { Grey, Rgb, Bgr, Bgrx };

// A picture handed to the encoder row by row, top row first. Each row holds `width` pixels of 1
// (Grey), 3 or 4 (Bgrx) bytes.
class PictureRows {
public:
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    PixelOrder order = PixelOrder::Rgb;

    // Row y (below height), valid until the next call; nullptr when it cannot be read. Never throws.
    virtual const std::uint8_t* row(std::uint32_t y) = 0;

protected:
    ~PictureRows() = default;
};

// A decoded picture: depth 24 (red, green, blue) or 8 (grey), top row first, rows unpadded.
struct WorkingPicture final : PictureRows {
    int depth = 24;
    Bytes pixels;

    const std::uint8_t* row(std::uint32_t y) override;
};

// Decodes a JPEG or PNG file held in memory. False when it is neither, is damaged or cut short,
// or is too large; for a JPEG also with more scans than the player decodes (maxJpegScans) or a
// progression that contradicts itself. `fault`, when given, tells which.
bool readWorkingPicture(ByteView file, WorkingPicture& picture, PictureFault* fault = nullptr);

// Where the pixels of a 24-bit BMP are.
struct BmpLayout {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    bool bottomUp = true;
    std::uint64_t pixelOffset = 0;
    std::uint64_t stride = 0;  // bytes per stored row, padded to a multiple of four
};

// Reads the layout from the start of a BMP file `fileSize` bytes long (`start` holds at least its
// first 34 bytes, or the whole file). Only 24-bit BMPs with the 12-byte or the 40-byte (or
// longer) header pass, and only when every stored row lies within the file. `fault`, when given,
// tells why one does not.
std::optional<BmpLayout> readBmpHeader(ByteView start, std::uint64_t fileSize, PictureFault* fault = nullptr);

// The rows of a 24-bit BMP read from an open file as the encoder asks for them, a block of rows
// at a time, so that the file is never held in memory whole. The descriptor stays the caller's.
class BmpFileRows final : public PictureRows {
public:
    BmpFileRows(int fd, const BmpLayout& layout);

    const std::uint8_t* row(std::uint32_t y) override;

private:
    bool load(std::uint32_t firstStored, std::uint32_t count);

    int fd_;
    BmpLayout layout_;
    Bytes block_;
    std::uint32_t blockFirst_ = 0;  // stored row index of the block's first row
    std::uint32_t blockRows_ = 0;
};

}  // namespace zaq

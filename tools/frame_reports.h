#pragma once
// What zaqtool's looking commands share: reading a recording strictly, and telling what each
// frame holds. Every size read from a file is checked before use.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "encoder/picture_kind.h"
#include "format/bytes.h"

namespace zaq::tool {

// One frame as the recording stores it: its bytes, empty when it is longer than any frame that
// holds a picture (maxPackedFrameBytes), and then only its length is known.
struct StoredFrame {
    std::size_t position = 0;  // from 1
    Bytes bytes;
    std::uint64_t length = 0;
};

// Reads the recording in `path` frame by frame and hands each frame to `use`, in order; memory
// holds one frame, besides what is held back. Stricter than the player: a file that is not a
// readable recording is reported (as `command`) and gives false. The 8-byte empty recording has
// no frames. Frames are held back until about `holdBytes` of them are read or the file is read
// whole, so that a damaged file that small is reported before `use` sees any of its frames; a
// larger one can fail after some. A progress bar shows on a terminal while a large file is read.
using FrameUse = std::function<void(const StoredFrame&)>;
bool readFrames(std::string_view command, const std::string& path, const FrameUse& use,
                std::uint64_t holdBytes = std::uint64_t(16) << 20);

// Size facts from a picture's own header; unset where the header does not say.
struct PictureGeometry {
    std::optional<std::uint32_t> width;
    std::optional<std::uint32_t> height;
    std::optional<std::uint32_t> components;
};

// From the JPEG frame header (any SOFn) or the BMP header (12-byte and 40-byte forms and their
// extensions; 3 components for 24 bits per pixel). Nothing for other kinds or broken headers.
PictureGeometry pictureGeometry(PictureKind kind, ByteView picture);

struct FrameReport {
    enum class State { Picture, Empty, Unreadable, TooLarge };
    State state = State::Unreadable;
    std::uint64_t packedBytes = 0;
    Bytes picture;  // the unpacked frame
    PictureKind kind = PictureKind::Unknown;
    PictureGeometry geometry;
};

// Unpacks one frame and looks at it. Empty: a packed block of no bytes. Unreadable: not a
// readable packed block at all. TooLarge: stored (`storedLength`, when more than the bytes given)
// or unpacked larger than any picture a reader shows (maxPackedFrameBytes, maxPictureFileBytes):
// it is not unpacked beyond that.
FrameReport inspectFrame(ByteView packed, std::uint64_t storedLength = 0);

// "jpeg", "bmp", …, "unknown", or "empty" / "unreadable" / "too-large" for frames without a
// picture.
std::string_view frameKindName(const FrameReport& report);

}  // namespace zaq::tool

#pragma once
// What a stored frame holds, told from its bytes alone: unpacked, its picture's kind and the size
// its header states. Every size read is checked before use. Pure; any thread.
#include <cstdint>
#include <optional>
#include <string_view>

#include "encoder/picture_kind.h"
#include "format/bytes.h"

namespace zaq {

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
    Bytes picture;                  // the unpacked frame, or its first bytes (PictureKept::Header)
    std::uint64_t pictureBytes = 0;  // the unpacked frame's length
    PictureKind kind = PictureKind::Unknown;
    PictureGeometry geometry;
};

// What of the picture a report holds: all of it, or only the first pictureHeaderBytes (enough for
// the kind and the geometry of any picture but a JPEG with more metadata before its frame header).
enum class PictureKept { Whole, Header };
inline constexpr std::size_t pictureHeaderBytes = std::size_t(1) << 20;

// Unpacks one frame and looks at it. Empty: a packed block of no bytes. Unreadable: not a
// readable packed block at all. TooLarge: stored (`storedLength`, when more than the bytes given)
// or unpacked larger than any picture a reader shows (maxPackedFrameBytes, maxPictureFileBytes):
// it is not unpacked beyond that. With PictureKept::Header the whole frame is still unpacked and
// checked, but past its first bytes only counted, never held.
FrameReport examineFrame(ByteView packed, std::uint64_t storedLength = 0,
                        PictureKept kept = PictureKept::Whole);

// "jpeg", "bmp", …, "unknown", or "empty" / "unreadable" / "too-large" for frames without a
// picture.
std::string_view frameKindName(const FrameReport& report);

}  // namespace zaq

#pragma once
// What zaqtool's looking commands share: reading a recording strictly, and telling what each
// frame holds. Every size read from a file is checked before use.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "encoder/picture_kind.h"
#include "format/bytes.h"
#include "format/frame_list.h"

namespace zaq::tool {

// The frames of the recording in `path`. Stricter than the players: a file that is not a readable
// recording is reported (as `command`) and gives nullopt. The 8-byte empty recording has no frames.
std::optional<FrameList> readRecording(std::string_view command, const std::string& path);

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
    enum class State { Picture, Empty, Unreadable };
    State state = State::Unreadable;
    std::size_t packedBytes = 0;
    Bytes picture;  // the unpacked frame
    PictureKind kind = PictureKind::Unknown;
    PictureGeometry geometry;
};

// Unpacks one frame and looks at it. Empty: a packed block of no bytes. Unreadable: not a
// readable packed block at all.
FrameReport inspectFrame(ByteView packed);

// "jpeg", "bmp", …, "unknown", or "empty" / "unreadable" for frames without a picture.
std::string_view frameKindName(const FrameReport& report);

}  // namespace zaq::tool

#pragma once
// Which kind of picture a byte string holds, judged by its first six bytes.
#include <string_view>

#include "format/bytes.h"

namespace zaq {

enum class PictureKind { Unknown, Jpeg, Bmp, Icon, Cursor, Gif, Pcx };

// Unknown for fewer than six bytes or any start that is not one of the kinds.
PictureKind recognisePicture(ByteView bytes);

// "jpeg", "bmp", "icon", "cursor", "gif", "pcx" or "unknown".
std::string_view pictureKindName(PictureKind kind);

}  // namespace zaq

#pragma once
// The decoders behind readWorkingPicture, one file each. Not for use outside the encoder.
#include <cstdint>

#include "encoder/picture_reading.h"

namespace zaq::detail {

// Sizes `picture` for width × height pixels of `channels` bytes each; TooLarge or NoMemory, with
// nothing allocated, when that is beyond pictureSizeAllowed or memory cannot be had.
PictureFault allocatePicture(WorkingPicture& picture, std::uint32_t width, std::uint32_t height,
                             int channels) noexcept;

// Each gives the fault that stopped it, PictureFault::None when the picture is read; `file`
// starts with the reader's signature.
PictureFault readJpeg(ByteView file, WorkingPicture& picture);
PictureFault readPng(ByteView file, WorkingPicture& picture);

}  // namespace zaq::detail

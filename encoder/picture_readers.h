#pragma once
// The decoders behind readWorkingPicture, one file each. Not for use outside the encoder.
#include <cstdint>

#include "encoder/picture_reading.h"

namespace zaq::detail {

// Sizes `picture` for width × height pixels of `channels` bytes each; false, with nothing
// allocated, when that is more than maxReadPixels or memory cannot be had.
bool allocatePicture(WorkingPicture& picture, std::uint32_t width, std::uint32_t height,
                     int channels) noexcept;

// Each fails (false) on any damage, a picture cut short or one too large; `file` starts with the
// reader's signature.
bool readJpeg(ByteView file, WorkingPicture& picture);
bool readPng(ByteView file, WorkingPicture& picture);

}  // namespace zaq::detail

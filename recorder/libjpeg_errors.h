#pragma once
// libjpeg's default error handling prints and calls exit(). Ours never prints: a fatal error
// long-jumps back into the function that owns the libjpeg object, which must keep only trivial
// locals (the jump skips destructors), destroys the object and returns a failure.
#include <csetjmp>
#include <cstdio>  // jpeglib.h needs FILE and size_t declared first

#include <jerror.h>
#include <jpeglib.h>

namespace zaq::detail {

struct JpegErrors {
    jpeg_error_mgr manager;  // first member: libjpeg hands back a pointer to it
    std::jmp_buf jump;
    // Reading: a picture cut short is a failure, not a grey-filled picture with a warning.
    bool failWhenCutShort = false;
};

// Sets up `errors` silent and jumping; returns the manager for the `err` field of the object.
jpeg_error_mgr* silentJpegErrors(JpegErrors& errors);

}  // namespace zaq::detail

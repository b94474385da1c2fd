#pragma once
// Whole-file helpers.
#include <string>

#include "format/bytes.h"

namespace zaq {

// Creates the file or cuts it to zero length, writes the bytes, closes it. False for an empty path,
// a file that cannot be opened or a failed write.
bool writeFileBytes(const std::string& path, ByteView bytes);

// The whole content of the file; empty for an empty path, a file that cannot be opened, an empty
// file or a read error. A shorter read gives what was read.
Bytes readFileBytes(const std::string& path);

// Rewrites the file in place: never follows a symbolic link, creates a missing file with mode
// 0600, writes over the old content and then trims the length. Rewriting a file this way (rather
// than truncating first) keeps ext4 from flushing the new data to disk at close.
bool rewriteFileBytes(const std::string& path, ByteView bytes);

// Replaces the file only by a complete one: writes a new file beside it, then renames it over the
// old one. On failure the old file is untouched and nothing is left behind.
bool replaceFileBytes(const std::string& path, ByteView bytes);

}  // namespace zaq

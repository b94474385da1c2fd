#pragma once
// The naming and creation behind makeTempFilePath, open to tests.
#include <QString>
#include <cstdint>

namespace zaq {

// Creates and returns directory + "%x" of n + ".tmp", where n = tickCount + callCounter (32-bit
// arithmetic); callCounter then grows by 1 (makeTempFilePath passes the process's own counter).
// The file is created at once, exclusively, without following a link, with mode 0600, and left
// empty; while the name is in use the next number is taken. When creation fails for another
// reason (a missing folder, say) the candidate is returned all the same: the function never
// fails, and later writes to the path fail quietly. A "/" is appended to a non-empty directory
// that lacks one.
QString makeTempFilePathIn(QString directory, std::uint32_t tickCount, std::uint32_t& callCounter);

}  // namespace zaq

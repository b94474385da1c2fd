// The temporary file lives in a shared, world-writable folder. Checking that a name is free and
// creating the file later would let another local user put a link or a readable file at the
// predicted name and receive every frame of the screen; so the file is created here, exclusively
// and private to the user, and a name already taken (a link included) is simply skipped.
#include "recorder/temp_file_path.h"

#include <QDir>
#include <QtGlobal>
#include <cerrno>
#include <chrono>

#include "format/platform_files.h"
#include "recorder/recorder_window.h"

namespace zaq {
namespace {

// Milliseconds of the monotonic clock (since boot on Linux and Windows), wrapping at 32 bits.
std::uint32_t tickCount()
{
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return static_cast<std::uint32_t>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count());
}

}  // namespace

QString makeTempFilePathIn(QString directory, std::uint32_t tickCount, std::uint32_t& callCounter)
{
    if (!directory.isEmpty() && !directory.endsWith(QLatin1Char('/'))) {
        directory += QLatin1Char('/');
    }
    std::uint32_t n = tickCount + callCounter++;
    // At most one try per 32-bit number, so that even a folder where every name is taken ends.
    for (std::uint32_t tries = 1;; ++tries, ++n) {
        const QString candidate = directory + QString::number(n, 16) + QStringLiteral(".tmp");
        const int fd = platform::openFile(candidate.toStdString(), platform::kWrite | platform::kCreate | platform::kExclusive
                                                                        | platform::kNoFollow | platform::kPrivate);
        if (fd >= 0) {
            platform::closeFile(fd);
            return candidate;
        }
        if (errno != EEXIST || tries == 0) {
            return candidate;
        }
    }
}

QString makeTempFilePath()
{
    // $TMPDIR as it is, even where the folder is missing (Qt would make that the current folder);
    // else the system's: /tmp, or GetTempPath's folder on Windows.
    QString directory = qEnvironmentVariable("TMPDIR");
    if (directory.isEmpty()) {
        directory = QDir::tempPath();
    }
    // Called on the user-interface thread only, so the counter needs no guard.
    static std::uint32_t callCounter = 0;
    return makeTempFilePathIn(directory, tickCount(), callCounter);
}

}  // namespace zaq

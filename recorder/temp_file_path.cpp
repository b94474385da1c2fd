// The temporary file lives in a shared, world-writable folder. Checking that a name is free and
// creating the file later would let another local user put a link or a readable file at the
// predicted name and receive every frame of the screen; so the file is created here, exclusively
// and private to the user, and a name already taken (a link included) is simply skipped.
#include "recorder/temp_file_path.h"

#include <QFile>
#include <QtGlobal>
#include <cerrno>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

#include "recorder/recorder_window.h"

namespace zaq {
namespace {

// Milliseconds since boot, wrapping at 32 bits.
std::uint32_t tickCount()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.tv_sec) * 1000u
                                      + static_cast<std::uint64_t>(now.tv_nsec) / 1000000u);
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
        const QByteArray name = QFile::encodeName(candidate);
        int fd;
        do {
            fd = ::open(name.constData(), O_CREAT | O_EXCL | O_NOFOLLOW | O_WRONLY | O_CLOEXEC, 0600);
        } while (fd < 0 && errno == EINTR);
        if (fd >= 0) {
            ::close(fd);
            return candidate;
        }
        if (errno != EEXIST || tries == 0) {
            return candidate;
        }
    }
}

QString makeTempFilePath()
{
    QString directory = qEnvironmentVariable("TMPDIR");
    if (directory.isEmpty()) {
        directory = QStringLiteral("/tmp");
    }
    // Called on the user-interface thread only, so the counter needs no guard.
    static std::uint32_t callCounter = 0;
    return makeTempFilePathIn(directory, tickCount(), callCounter);
}

}  // namespace zaq

#pragma once
// A small disk for the tests of full disks, read-only disks and folders that take no new file: a
// tmpfs of a few megabytes mounted on a folder for the life of a test, of a size that even root
// cannot exceed, read-only if asked (root only: elsewhere valid() is false and the test skips), or a
// file system of another kind (ramfs: no size limit, and no reserving of room).
// POSIX (Linux) only.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace zaq::test {

class SmallDisk {
public:
    enum class Access { ReadWrite, ReadOnly };

    // `mode`: the permission bits of the disk's top folder (0700 where it stands for a private one).
    SmallDisk(const std::filesystem::path& where, std::size_t bytes, Access access = Access::ReadWrite,
              const char* type = "tmpfs", unsigned mode = 0755)
        : path_(where)
    {
        std::error_code ignored;
        std::filesystem::create_directories(where, ignored);
        char options[64];
        std::snprintf(options, sizeof options, "size=%zu,mode=%04o", bytes, mode);
        mounted_ = ::geteuid() == 0 &&
                   ::mount(type, where.c_str(), type, access == Access::ReadOnly ? MS_RDONLY : 0, options) == 0;
    }
    ~SmallDisk()
    {
        if (mounted_) {
            ::umount2(path_.c_str(), MNT_DETACH);
        }
    }
    SmallDisk(const SmallDisk&) = delete;
    SmallDisk& operator=(const SmallDisk&) = delete;

    bool valid() const { return mounted_; }
    const std::filesystem::path& path() const { return path_; }

    // Takes every byte left with the file `name`; true when the disk is full.
    bool fill(const std::string& name) const
    {
        const int fd = ::open((path_ / name).c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0) {
            return false;
        }
        const std::vector<char> block(4096, 'f');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        const bool full = errno == ENOSPC;
        ::close(fd);
        return full;
    }

    // Makes `folder` take no new file and lose none, for root too (the immutable flag), while the
    // files in it stay writable; or undoes it.
    static bool lockFolder(const std::filesystem::path& folder, bool locked)
    {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        int flags = 0;
        bool done = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = locked ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        if (fd >= 0) {
            ::close(fd);
        }
        return done;
    }

private:
    std::filesystem::path path_;
    bool mounted_ = false;
};

}  // namespace zaq::test

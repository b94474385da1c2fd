#pragma once
// A small file system of its own (tmpfs) mounted at a folder for the life of a test: read-only, or
// of a size that even root cannot exceed. Only where the test may mount (as root): mounted() says
// whether it did, and the test skips what needs it otherwise.
#include <sys/mount.h>

#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace zaq::test {

class SmallFileSystem {
public:
    SmallFileSystem(const std::string& folder, bool readOnly, std::size_t bytes = std::size_t(1) << 20)
        : folder_(folder)
    {
        std::error_code ignored;
        std::filesystem::create_directories(folder_, ignored);
        const std::string options = "mode=0700,size=" + std::to_string(bytes);
        mounted_ = mount("tmpfs", folder_.c_str(), "tmpfs", readOnly ? MS_RDONLY : 0, options.c_str()) == 0;
    }
    ~SmallFileSystem()
    {
        if (mounted_) {
            umount2(folder_.c_str(), MNT_DETACH);
        }
    }
    SmallFileSystem(const SmallFileSystem&) = delete;
    SmallFileSystem& operator=(const SmallFileSystem&) = delete;

    bool mounted() const { return mounted_; }

    // Fills it to the last byte with the file `name`; false when that file cannot be made.
    bool fill(const std::string& name) const
    {
        std::FILE* file = std::fopen((folder_ + "/" + name).c_str(), "wb");
        if (file == nullptr) {
            return false;
        }
        std::setvbuf(file, nullptr, _IONBF, 0);
        const std::vector<char> block(4096);
        while (std::fwrite(block.data(), 1, block.size(), file) == block.size()) {
        }
        while (std::fputc(0, file) != EOF) {  // the last bytes of a page written in part
        }
        std::fclose(file);
        return true;
    }

private:
    std::string folder_;
    bool mounted_ = false;
};

}  // namespace zaq::test

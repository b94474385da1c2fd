// Any bytes as a picture file: the BMP header check with the rows read from a file, and the JPEG
// and PNG decoders. No crash, no undefined behaviour, no read outside what was handed out.
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>

#include "encoder/picture_reading.h"

// Where the row sums go, so that the reads cannot be left out.
volatile unsigned rowSum;

namespace {

// Touches every byte of every row, so that the sanitizer sees any row that is not all there.
void readAllRows(zaq::PictureRows& rows)
{
    const std::size_t rowBytes = std::size_t(rows.width) * (rows.order == zaq::PixelOrder::Grey ? 1 : 3);
    unsigned sum = 0;
    for (std::uint32_t y = 0; y < rows.height; ++y) {
        const std::uint8_t* row = rows.row(y);
        if (row == nullptr) {
            std::abort();  // the file was checked to hold every row
        }
        for (std::size_t i = 0; i < rowBytes; ++i) {
            sum += row[i];
        }
    }
    rowSum = sum;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const zaq::ByteView file(data, size);
    if (const auto layout = zaq::readBmpHeader(file, size)) {
        const int fd = ::memfd_create("picture", MFD_CLOEXEC);
        if (fd < 0 || ::write(fd, data, size) != ssize_t(size)) {
            std::abort();
        }
        zaq::BmpFileRows rows(fd, *layout);
        readAllRows(rows);
        ::close(fd);
    }
    zaq::WorkingPicture picture;
    if (zaq::readWorkingPicture(file, picture)) {
        if (picture.pixels.size() != std::size_t(picture.width) * picture.height * std::size_t(picture.depth / 8)) {
            std::abort();
        }
        readAllRows(picture);
    }
    return 0;
}

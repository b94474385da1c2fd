/*
 * Makes, alters and reads back the pictures that tests work on. The generators fill a Pixels with
 * interleaved samples, top row first and without padding; makeBmp and makeJpeg encode one, and
 * pixelsOfBmp and jpegFacts decode file bytes so that results can be compared. Other functions
 * edit finished JPEG bytes by walking or searching their markers, without decoding. Unreadable
 * input gives an empty Pixels or nullopt, while makePng and withJpegSize throw.
 */
#include "tests/support/pictures.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <stdexcept>

#include <jpeglib.h>
#include <png.h>

#include "encoder/libjpeg_errors.h"

namespace zaq::test {

Pixels solidPixels(std::uint32_t width, std::uint32_t height, std::array<std::uint8_t, 3> rgb)
{
    Pixels pixels{width, height, 3, Bytes(std::size_t(width) * height * 3)};
    for (std::size_t i = 0; i < pixels.samples.size(); i += 3) {
        std::memcpy(&pixels.samples[i], rgb.data(), 3);
    }
    return pixels;
}

Pixels texturedPixels(std::uint32_t width, std::uint32_t height, std::uint32_t seed)
{
    // The standard fixes the output of mt19937, so a seed gives the same picture everywhere. Each
    // pixel draws exactly two numbers, green before blue; another order or number of draws would
    // change every picture made from a seed.
    std::mt19937 random(seed);
    Pixels pixels{width, height, 3, Bytes(std::size_t(width) * height * 3)};
    for (std::uint32_t y = 0; y < height; ++y) {
        for (std::uint32_t x = 0; x < width; ++x) {
            std::uint8_t* p = &pixels.samples[(std::size_t(y) * width + x) * 3];
            // A chequerboard of cells 5 wide and 3 high: green is 200 to 239 in one kind and 0 to
            // 39 in the other, which gives hard edges.
            const bool stripe = (x / 5 + y / 3) % 2 == 0;
            // A ramp from 0 at the left to 255 at the right; the max keeps a picture one pixel
            // wide from dividing by zero.
            p[0] = std::uint8_t(x * 255 / std::max(1u, width - 1));
            p[1] = stripe ? std::uint8_t(200 + random() % 40) : std::uint8_t(random() % 40);
            // The division is done before the exclusive or, so the noise changes only the low four
            // bits of the vertical ramp.
            p[2] = std::uint8_t(y * 255 / std::max(1u, height - 1) ^ (random() % 16));
        }
    }
    return pixels;
}

Pixels greyOf(const Pixels& rgb)
{
    Pixels grey{rgb.width, rgb.height, 1, Bytes(std::size_t(rgb.width) * rgb.height)};
    for (std::size_t i = 0; i < grey.samples.size(); ++i) {
        const std::uint8_t* p = &rgb.samples[i * 3];
        // The weights add up to 1024, so the shift by 10 brings white back to exactly 255 and
        // nothing overflows a byte.
        grey.samples[i] = std::uint8_t((306 * p[0] + 601 * p[1] + 117 * p[2]) >> 10);
    }
    return grey;
}

namespace {

void put16(Bytes& out, std::uint32_t v)
{
    out.push_back(std::uint8_t(v));
    out.push_back(std::uint8_t(v >> 8));
}

void put32(Bytes& out, std::uint32_t v)
{
    // The low half goes first, which together with put16 gives the little-endian order of BMP
    // fields.
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}

}  // namespace

Bytes makeBmp(const Pixels& rgb, const BmpLayout& layout)
{
    // Rows are rounded up to whole 32-bit units: 3 pixels of 24 bits are 72 bits, (72 + 31) / 32 =
    // 3 units, so 12 bytes.
    const std::size_t stride = (std::size_t(rgb.width) * std::size_t(layout.bitCount) + 31) / 32 * 4;
    const std::size_t dataSize = stride * rgb.height;
    const std::uint32_t pixelOffset = 14 + std::uint32_t(layout.headerSize);
    Bytes out;
    out.push_back('B');
    out.push_back(std::uint8_t(layout.second));
    put32(out, std::uint32_t(pixelOffset + dataSize));
    put32(out, 0);
    put32(out, pixelOffset);
    put32(out, std::uint32_t(layout.headerSize));
    // The 12-byte header has 16-bit sizes and neither a compression field nor a way to mark rows
    // stored top first.
    if (layout.headerSize == 12) {
        put16(out, rgb.width);
        put16(out, rgb.height);
        put16(out, 1);
        put16(out, std::uint32_t(layout.bitCount));
    } else {
        put32(out, rgb.width);
        // A negative height is how a BMP says that its top row is stored first.
        put32(out, layout.topDown ? std::uint32_t(-std::int32_t(rgb.height)) : rgb.height);
        put16(out, 1);
        put16(out, std::uint32_t(layout.bitCount));
        put32(out, std::uint32_t(layout.compression));
        put32(out, std::uint32_t(dataSize));
        put32(out, 2835);
        put32(out, 2835);
        put32(out, 0);
        put32(out, 0);
        // Headers longer than 40 bytes are filled up with zeros: for 108, the file grows from 54
        // to 122 bytes before the pixels. For 40 this changes nothing.
        out.resize(pixelOffset, 0);
    }
    const std::size_t dataStart = out.size();
    out.resize(dataStart + dataSize, 0);
    // Only 24-bit files receive the picture. At other depths the pixel data has its right size but
    // stays zero, which suits tests of the header.
    if (layout.bitCount == 24) {
        for (std::uint32_t y = 0; y < rgb.height; ++y) {
            const std::uint32_t stored = layout.topDown ? y : rgb.height - 1 - y;
            std::uint8_t* row = &out[dataStart + stored * stride];
            for (std::uint32_t x = 0; x < rgb.width; ++x) {
                const std::uint8_t* p = rgb.at(x, y);
                row[x * 3] = p[2];
                row[x * 3 + 1] = p[1];
                row[x * 3 + 2] = p[0];
            }
            // Padding that is not zero must not leak into the picture.
            for (std::size_t i = std::size_t(rgb.width) * 3; i < stride; ++i) {
                row[i] = 0xEE;
            }
        }
    }
    return out;
}

// Reads one layout only, 24-bit uncompressed with a 40-byte header, in either row order. Anything
// else, or a file shorter than its header promises, gives an empty Pixels.
Pixels pixelsOfBmp(ByteView bmp)
{
    // The length is tested first, so the field reads after it stay within the 54 bytes.
    if (bmp.size() < 54 || bmp[0] != 'B' || bmp[1] != 'M' || u32At(bmp, 14) != 40 || u16At(bmp, 28) != 24 ||
        u32At(bmp, 30) != 0) {
        return {};
    }
    const std::int32_t width = std::int32_t(u32At(bmp, 18));
    const std::int32_t storedHeight = std::int32_t(u32At(bmp, 22));
    const bool topDown = storedHeight < 0;
    // Widened before the sign is changed, because the lowest 32-bit value has no positive
    // counterpart in 32 bits.
    const std::int64_t height = topDown ? -std::int64_t(storedHeight) : storedHeight;
    // A negative width is taken as 0 here, so it cannot turn into a huge unsigned number before
    // the next test rejects it.
    const std::uint64_t stride = (std::uint64_t(std::max(width, 0)) * 3 + 3) / 4 * 4;
    const std::uint64_t offset = u32At(bmp, 10);
    // Even the largest 32-bit sizes give a product below 2^64, so this comparison cannot wrap and
    // let a short file through.
    if (width <= 0 || height <= 0 || offset + stride * std::uint64_t(height) > bmp.size()) {
        return {};
    }
    Pixels pixels{std::uint32_t(width), std::uint32_t(height), 3,
                  Bytes(std::size_t(width) * std::size_t(height) * 3)};
    for (std::uint32_t y = 0; y < pixels.height; ++y) {
        const std::uint32_t stored = topDown ? y : pixels.height - 1 - y;
        const std::uint8_t* row = bmp.data() + offset + stride * stored;
        std::uint8_t* out = &pixels.samples[std::size_t(y) * pixels.width * 3];
        for (std::uint32_t x = 0; x < pixels.width; ++x) {
            out[x * 3] = row[x * 3 + 2];
            out[x * 3 + 1] = row[x * 3 + 1];
            out[x * 3 + 2] = row[x * 3];
        }
    }
    return pixels;
}

namespace {

// libpng hands over the file in parts; the pointer given to png_set_write_fn comes back as the
// vector they are added to.
void appendPng(png_structp png, png_bytep data, std::size_t length)
{
    auto* out = static_cast<Bytes*>(png_get_io_ptr(png));
    out->insert(out->end(), data, data + length);
}

// Must be passed although it does nothing: given null, libpng would use its default flush, which
// expects a FILE.
void flushNothing(png_structp) {}

}  // namespace

Bytes makePng(std::uint32_t width, std::uint32_t height, int colourType, int bitDepth,
              const Bytes& samples, bool interlaced, const std::vector<std::array<std::uint8_t, 3>>& palette)
{
    Bytes out;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // A libpng error jumps back to this line with a nonzero value, so the jump has to be set
    // before the calls that may fail.
    if (setjmp(png_jmpbuf(png))) {
        throw std::runtime_error("libpng could not write the test picture");
    }
    png_set_write_fn(png, &out, appendPng, flushNothing);
    png_set_IHDR(png, info, width, height, bitDepth, colourType,
                 interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
                 PNG_FILTER_TYPE_DEFAULT);
    std::vector<png_color> colours;
    for (const auto& c : palette) {
        colours.push_back(png_color{c[0], c[1], c[2]});
    }
    if (!colours.empty()) {
        // The palette must be set before png_write_info, which writes the chunks that precede the
        // pixels.
        png_set_PLTE(png, info, colours.data(), int(colours.size()));
    }
    png_write_info(png, info);
    // `samples` must hold `height` rows of this length, packed as PNG packs them: 3 pixels of one
    // bit take one byte, not three.
    const std::size_t rowBytes = png_get_rowbytes(png, info);
    std::vector<png_bytep> rows(height);
    for (std::uint32_t y = 0; y < height; ++y) {
        rows[y] = const_cast<png_bytep>(&samples[y * rowBytes]);
    }
    // Interlacing goes over the picture in several passes, so libpng is given all the rows at once
    // and handles the passes itself.
    png_write_image(png, rows.data());
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return out;
}

Bytes makeJpeg(const Pixels& pixels, const JpegOptions& options)
{
    jpeg_compress_struct encoder;
    jpeg_error_mgr errors;
    // The standard error handler ends the process on a fatal error, so callers must pass a picture
    // that libjpeg can encode.
    encoder.err = jpeg_std_error(&errors);
    jpeg_create_compress(&encoder);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // With a null buffer and size 0, libjpeg allocates the memory and enlarges it as needed; it
    // remains ours to free.
    jpeg_mem_dest(&encoder, &buffer, &size);
    encoder.image_width = pixels.width;
    encoder.image_height = pixels.height;
    encoder.input_components = pixels.components;
    // One component is grey and four are CMYK; any other count is taken as RGB.
    encoder.in_color_space = pixels.components == 1 ? JCS_GRAYSCALE : pixels.components == 4 ? JCS_CMYK : JCS_RGB;
    // Needs the input colour space set above, and resets the other settings, so each option has to
    // be applied after it.
    jpeg_set_defaults(&encoder);
    if (options.libjpegGrey) {
        jpeg_set_colorspace(&encoder, JCS_GRAYSCALE);
    }
    if (options.fullColour) {
        // The defaults sample brightness twice as densely as colour in both directions; a factor
        // of 1 makes all components equally dense.
        encoder.comp_info[0].h_samp_factor = 1;
        encoder.comp_info[0].v_samp_factor = 1;
    }
    encoder.optimize_coding = options.optimizeCoding ? TRUE : FALSE;
    encoder.smoothing_factor = options.smoothing;
    jpeg_set_quality(&encoder, options.quality, TRUE);
    if (options.progressive) {
        // The scan script depends on the components, so this comes after the colour space may have
        // been changed to grey.
        jpeg_simple_progression(&encoder);
    }
    jpeg_start_compress(&encoder, TRUE);
    const std::size_t stride = std::size_t(pixels.width) * std::size_t(pixels.components);
    while (encoder.next_scanline < encoder.image_height) {
        JSAMPROW row = const_cast<JSAMPROW>(&pixels.samples[encoder.next_scanline * stride]);
        jpeg_write_scanlines(&encoder, &row, 1);
    }
    jpeg_finish_compress(&encoder);
    jpeg_destroy_compress(&encoder);
    Bytes out(buffer, buffer + size);
    // jpeg_destroy_compress does not free the memory destination's buffer, so it is freed here
    // once copied.
    std::free(buffer);
    return out;
}

// Makes a square grey progressive JPEG with 1 + 63 × (1 + refinements) scans, so 127 for one
// refinement. A decoder has to go over the whole picture's blocks for each scan, although nearly
// all of them are flat.
Bytes manyScanJpeg(int refinements, int side)
{
    jpeg_compress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);
    jpeg_create_compress(&info);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &out, &size);
    info.image_width = JDIMENSION(side);
    info.image_height = JDIMENSION(side);
    info.input_components = 1;
    info.in_color_space = JCS_GRAYSCALE;
    jpeg_set_defaults(&info);
    std::vector<jpeg_scan_info> scans;
    // One scan for the DC values, then each of the 63 other coefficients alone: first without its
    // lowest `refinements` bits, then one scan for each bit. With 2, a coefficient is sent at bit
    // 2, then refined to 1 and to 0.
    scans.push_back({1, {0}, 0, 0, 0, 0});
    for (int k = 1; k < 64; ++k) {
        scans.push_back({1, {0}, k, k, 0, refinements});
        for (int bit = refinements; bit > 0; --bit) {
            scans.push_back({1, {0}, k, k, bit, bit - 1});
        }
    }
    // Set after jpeg_set_defaults, which clears the script. libjpeg keeps the pointer, so `scans`
    // must live until the compression is finished.
    info.scan_info = scans.data();
    info.num_scans = int(scans.size());
    jpeg_start_compress(&info, TRUE);
    std::vector<std::uint8_t> row(std::size_t(side), 128);
    for (int y = 0; y < side; ++y) {
        for (int x = 0; x < std::min(side, 16); ++x) {
            // Only the top left 16 × 16 pixels vary, from 0 to 15 × 16 + 15 = 255. Later rows put
            // 128 back because the buffer is reused; 128 is the zero level of JPEG samples, so
            // flat blocks have only zero coefficients.
            row[std::size_t(x)] = y < 16 ? std::uint8_t(x * 16 + y) : 128;
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    Bytes result(out, out + size);
    jpeg_destroy_compress(&info);
    std::free(out);
    return result;
}

// `copies` is the total number of times the first scan appears in the result, not the number
// added: 1 gives the input back and 0 removes the scan.
Bytes withFirstScanRepeated(ByteView jpeg, int copies)
{
    // Starts behind the two-byte start marker. Each length counts its own two bytes but not the
    // marker's, so a length of 67 moves on by 69.
    std::size_t start = 2;
    while (start + 3 < jpeg.size() && !(jpeg[start] == 0xFF && jpeg[start + 1] == 0xDA)) {
        start += 2 + (std::size_t(jpeg[start + 2]) << 8 | jpeg[start + 3]);  // marker segments
    }
    // The coded data ends at the first marker that is neither a stuffed zero nor a restart.
    std::size_t end = start + 2 + (std::size_t(jpeg[start + 2]) << 8 | jpeg[start + 3]);
    while (end + 1 < jpeg.size() &&
           !(jpeg[end] == 0xFF && jpeg[end + 1] != 0x00 && (jpeg[end + 1] & 0xF8) != 0xD0)) {
        ++end;
    }
    Bytes result(jpeg.begin(), jpeg.begin() + std::ptrdiff_t(start));
    for (int i = 0; i < copies; ++i) {
        // The range runs from the scan's marker to the end of its coded data, so each copy has its
        // own scan header, while the tables before it are shared.
        result.insert(result.end(), jpeg.begin() + std::ptrdiff_t(start), jpeg.begin() + std::ptrdiff_t(end));
    }
    result.insert(result.end(), jpeg.begin() + std::ptrdiff_t(end), jpeg.end());
    return result;
}

// Overwrites only the stated size in the first frame header found; the coded data keeps the size
// it was made with. Both sizes are stored in two bytes, high byte first, so 4096 becomes 10 00 and
// neither may exceed 65535.
Bytes withJpegSize(Bytes jpeg, int width, int height)
{
    for (std::size_t i = 2; i + 9 < jpeg.size(); ++i) {
        // Start of frame, baseline (C0) or progressive (C2): length, precision, height, width.
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            jpeg[i + 5] = std::uint8_t(height >> 8);
            jpeg[i + 6] = std::uint8_t(height);
            jpeg[i + 7] = std::uint8_t(width >> 8);
            jpeg[i + 8] = std::uint8_t(width);
            return jpeg;
        }
    }
    throw std::runtime_error("no frame header");
}

namespace {

// Keeps only trivial locals: a libjpeg error long-jumps back into it.
bool readJpeg(ByteView jpeg, JpegFacts& facts)
{
    jpeg_decompress_struct decoder;
    // Zeroed so that the error path can destroy the decoder even if libjpeg fails before
    // jpeg_create_decompress has set it up.
    std::memset(&decoder, 0, sizeof decoder);
    JpegErrors errors;
    decoder.err = silentJpegErrors(errors);
    // Reached again when a later call fails. `facts` belongs to the caller and may be partly
    // filled by then, so it must not be used after false.
    if (setjmp(errors.jump)) {
        jpeg_destroy_decompress(&decoder);
        return false;
    }
    jpeg_create_decompress(&decoder);
    jpeg_mem_src(&decoder, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
    jpeg_read_header(&decoder, TRUE);

    facts.width = int(decoder.image_width);
    facts.height = int(decoder.image_height);
    for (int c = 0; c < decoder.num_components; ++c) {
        const jpeg_component_info& info = decoder.comp_info[c];
        facts.components.push_back({info.component_id, info.h_samp_factor, info.v_samp_factor,
                                    info.quant_tbl_no, info.dc_tbl_no, info.ac_tbl_no});
    }
    // Only the first two of libjpeg's four table slots are copied; a slot that the file does not
    // define leaves its entry as it was.
    for (int t = 0; t < 2; ++t) {
        if (decoder.quant_tbl_ptrs[t] != nullptr) {
            for (int i = 0; i < 64; ++i) {
                facts.quantTables[t][i] = decoder.quant_tbl_ptrs[t]->quantval[i];
            }
        }
    }
    facts.progressive = decoder.progressive_mode;
    facts.arithmetic = decoder.arith_code;
    facts.jfif = decoder.saw_JFIF_marker;
    facts.jfifMajor = decoder.JFIF_major_version;
    facts.jfifMinor = decoder.JFIF_minor_version;
    facts.densityUnit = decoder.density_unit;
    facts.xDensity = decoder.X_density;
    facts.yDensity = decoder.Y_density;

    // The output sizes are read only after this call, which works them out; the facts above come
    // from the header alone.
    jpeg_start_decompress(&decoder);
    Pixels& pixels = facts.pixels;
    pixels.width = decoder.output_width;
    pixels.height = decoder.output_height;
    pixels.components = decoder.output_components;
    pixels.samples.resize(std::size_t(pixels.width) * pixels.height * std::size_t(pixels.components));
    const std::size_t stride = std::size_t(pixels.width) * std::size_t(pixels.components);
    while (decoder.output_scanline < decoder.output_height) {
        JSAMPROW row = &pixels.samples[decoder.output_scanline * stride];
        jpeg_read_scanlines(&decoder, &row, 1);
    }
    jpeg_finish_decompress(&decoder);
    jpeg_destroy_decompress(&decoder);
    return true;
}

}  // namespace

std::optional<JpegFacts> jpegFacts(ByteView jpeg)
{
    JpegFacts facts;
    // The partly filled facts of a failed read are dropped here, so callers see either a complete
    // result or none.
    if (!readJpeg(jpeg, facts)) {
        return std::nullopt;
    }
    return facts;
}

// Lists marker codes in file order without decoding. Segments with a length are jumped over, so an
// FF inside a table is not taken for a marker, and coded data is searched byte by byte, which also
// finds restart markers and later scans.
std::vector<std::uint8_t> jpegMarkers(ByteView jpeg)
{
    std::vector<std::uint8_t> markers;
    std::size_t i = 0;
    while (i + 1 < jpeg.size()) {
        if (jpeg[i] != 0xFF) {
            ++i;  // entropy-coded data
            continue;
        }
        const std::uint8_t code = jpeg[i + 1];
        if (code == 0x00 || code == 0xFF) {
            // After FF FF it moves by one only, because the second FF may itself begin a marker.
            i += code == 0xFF ? 1 : 2;  // a stuffed zero in the scan, or fill
            continue;
        }
        markers.push_back(code);
        const bool standalone = code == 0xD8 || code == 0xD9 || (code >= 0xD0 && code <= 0xD7);
        // The start, end and restart markers carry no length. A marker too close to the end for
        // its length to be read is stepped over in the same way.
        if (standalone || i + 3 >= jpeg.size()) {
            i += 2;
        } else {
            i += 2 + (std::size_t(jpeg[i + 2]) << 8 | jpeg[i + 3]);
        }
    }
    return markers;
}

Bytes tinyGif()
{
    return {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x03, 0x00, 0x02, 0x00, 0xf2, 0x05, 0x00, 0x00, 0x00,
            0x00, 0xff, 0x00, 0x00, 0x00, 0xff, 0x00, 0xff, 0xff, 0x00, 0x00, 0x00, 0xff, 0xff, 0xff,
            0xff, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x00, 0x00, 0x00, 0x00, 0x00,
            0x2c, 0x00, 0x00, 0x00, 0x00, 0x03, 0x00, 0x02, 0x00, 0x00, 0x03, 0x04, 0x18, 0x42, 0x30,
            0x95, 0x00, 0x3b};
}

}  // namespace zaq::test

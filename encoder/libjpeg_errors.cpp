/*
 * Turns libjpeg's callbacks into long jumps and resource limits. silentJpegErrors fills a
 * JpegErrors whose hooks end in abandonJpegWork, so the owning function must have run setjmp on
 * its `jump` before libjpeg can fail. While decoding, the progress hook adds up the blocks of each
 * scan in the caller's JpegProgress and jumps out the same way once a limit is passed.
 * limitJpegMemory instead works from the header alone and reports by its return value.
 */
#include "encoder/libjpeg_errors.h"

#include <cstdint>

#include "encoder/picture_kind.h"

namespace zaq {
namespace {

JpegErrors& errorsOf(j_common_ptr object)
{
    // JpegErrors is standard-layout and starts with the manager libjpeg was given.
    return *reinterpret_cast<JpegErrors*>(object->err);
}

bool warningFails(JpegWarnings rule, int code)
{
    switch (rule) {
    case JpegWarnings::Ignore: return false;
    case JpegWarnings::ShowDamage: return code == JWRN_BOGUS_PROGRESSION;
    case JpegWarnings::FailWhenCutShort: return code == JWRN_BOGUS_PROGRESSION || code == JWRN_JPEG_EOF;
    }
    return false;
}

void emitMessage(j_common_ptr object, int level)
{
    JpegErrors& errors = errorsOf(object);
    // libjpeg gives warnings a negative level and trace messages zero or more, so traces never end
    // the work. This hook replaces the default one that counts warnings, so num_warnings stays 0.
    if (level < 0 && warningFails(errors.warnings, errors.manager.msg_code)) {
        abandonJpegWork(object);
    }
}

void outputNothing(j_common_ptr) {}

// Counts the blocks of the scan being read, once a scan.
bool scanWithinLimits(jpeg_decompress_struct& info, JpegProgress& progress)
{
    // libjpeg calls the progress hook many times in a scan. Both numbers are 0 until the first
    // scan header is read, so the component list below is not touched before it is filled.
    if (info.input_scan_number == progress.countedScan) {
        return true;
    }
    progress.countedScan = info.input_scan_number;
    for (int c = 0; c < info.comps_in_scan; ++c) {
        const jpeg_component_info& component = *info.cur_comp_info[c];
        // A 1920 × 1080 scan with colour halved both ways adds 240 × 135 + 2 × (120 × 68) = 48720
        // blocks.
        progress.scanBlocks += std::uint64_t(component.width_in_blocks) * component.height_in_blocks;
    }
    return info.input_scan_number <= maxJpegScans && progress.scanBlocks <= maxJpegScanBlocks;
}

void onJpegProgress(j_common_ptr info)
{
    // JpegProgress is standard-layout and starts with the manager libjpeg was given.
    auto* progress = reinterpret_cast<JpegProgress*>(info->progress);
    // The caller's flag works for compression too; the cast to a decompressor is reached only when
    // is_decompressor says so.
    if ((progress->abandon && progress->abandon->load(std::memory_order_relaxed)) ||
        (info->is_decompressor && !scanWithinLimits(*reinterpret_cast<j_decompress_ptr>(info), *progress))) {
        abandonJpegWork(info);
    }
}

}  // namespace

void abandonJpegWork(j_common_ptr object)
{
    std::longjmp(errorsOf(object).jump, 1);
}

jpeg_error_mgr* silentJpegErrors(JpegErrors& errors)
{
    // jpeg_std_error fills in the whole manager, so our hooks must be set after it.
    jpeg_error_mgr* manager = jpeg_std_error(&errors.manager);
    manager->error_exit = abandonJpegWork;
    manager->emit_message = emitMessage;
    manager->output_message = outputNothing;
    return manager;
}

void limitJpegScans(jpeg_decompress_struct& info, JpegProgress& progress)
{
    progress.manager.progress_monitor = onJpegProgress;
    // jpeg_create_decompress clears the object, so a progress pointer set before it would be lost.
    info.progress = &progress.manager;
}

bool limitJpegMemory(jpeg_decompress_struct& info)
{
    if (!pictureSizeAllowed(info.image_width, info.image_height)) {
        return false;
    }
    // Row buffers of the widest picture: a few MCU rows of every component, several times over.
    constexpr std::uint64_t rowBufferRoom = std::uint64_t(16) << 20;
    info.mem->max_memory_to_use = long(maxJpegCoefficientBytes + rowBufferRoom);
    // A picture in one scan is decoded a few rows at a time and needs no whole-picture
    // coefficients.
    if (!jpeg_has_multiple_scans(&info)) {
        return true;
    }
    // Each component's blocks, rounded up to whole MCUs as libjpeg stores them.
    const auto up = [](std::uint64_t n, std::uint64_t d) { return (n + d - 1) / d; };
    const auto hMax = std::uint64_t(info.max_h_samp_factor);
    const auto vMax = std::uint64_t(info.max_v_samp_factor);
    std::uint64_t blocks = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        const auto h = std::uint64_t(component.h_samp_factor);
        const auto v = std::uint64_t(component.v_samp_factor);
        const std::uint64_t wide = up(up(info.image_width * h, 8 * hMax), h) * h;
        const std::uint64_t high = up(up(info.image_height * v, 8 * vMax), v) * v;
        blocks += wide * high;
    }
    // For 7680 × 4320 with colour halved both ways: 960 × 540 + 2 × (480 × 270) = 777600 blocks,
    // 99532800 bytes, which fits. At full colour resolution it is 1555200 blocks, twice as much,
    // and is refused.
    return blocks * DCTSIZE2 * sizeof(JCOEF) <= maxJpegCoefficientBytes;
}

}  // namespace zaq

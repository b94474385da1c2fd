#include "encoder/libjpeg_errors.h"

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
    if (level < 0 && warningFails(errors.warnings, errors.manager.msg_code)) {
        abandonJpegWork(object);
    }
}

void outputNothing(j_common_ptr) {}

void onJpegProgress(j_common_ptr info)
{
    // JpegProgress is standard-layout and starts with the manager libjpeg was given.
    const auto* progress = reinterpret_cast<const JpegProgress*>(info->progress);
    if ((progress->abandon && progress->abandon->load(std::memory_order_relaxed)) ||
        (info->is_decompressor &&
         reinterpret_cast<j_decompress_ptr>(info)->input_scan_number > maxJpegScans)) {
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
    jpeg_error_mgr* manager = jpeg_std_error(&errors.manager);
    manager->error_exit = abandonJpegWork;
    manager->emit_message = emitMessage;
    manager->output_message = outputNothing;
    return manager;
}

void limitJpegScans(jpeg_decompress_struct& info, JpegProgress& progress)
{
    progress.manager.progress_monitor = onJpegProgress;
    info.progress = &progress.manager;
}

}  // namespace zaq

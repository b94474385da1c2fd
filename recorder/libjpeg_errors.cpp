/*
 * Turns libjpeg's fatal errors into a long jump to the caller's setjmp, which must be set before
 * the first libjpeg call, and silences its messages.
 */
#include "recorder/libjpeg_errors.h"

namespace zaq::detail {
namespace {

JpegErrors& errorsOf(j_common_ptr object)
{
    // JpegErrors is standard-layout and starts with the manager libjpeg was given.
    return *reinterpret_cast<JpegErrors*>(object->err);
}

[[noreturn]] void jumpBack(j_common_ptr object)
{
    std::longjmp(errorsOf(object).jump, 1);
}

void emitMessage(j_common_ptr object, int level)
{
    JpegErrors& errors = errorsOf(object);
    // Warnings have level -1, traces 0 or more; other warnings pass uncounted, so num_warnings
    // stays 0.
    if (level < 0 && errors.failWhenCutShort && errors.manager.msg_code == JWRN_JPEG_EOF) {
        jumpBack(object);
    }
}

void outputNothing(j_common_ptr) {}

}  // namespace

jpeg_error_mgr* silentJpegErrors(JpegErrors& errors)
{
    jpeg_error_mgr* manager = jpeg_std_error(&errors.manager);
    // Set after jpeg_std_error, which fills in every handler and would overwrite these.
    manager->error_exit = jumpBack;
    manager->emit_message = emitMessage;
    manager->output_message = outputNothing;
    return manager;
}

}  // namespace zaq::detail

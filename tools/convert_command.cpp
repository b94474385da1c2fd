// zaqtool convert SRC DST: a picture file to a JPEG, as the recorder turns each screen grab into a
// frame; the defaults are the capture's settings.
#include <memory>
#include <string>

#include "encoder/frame_image_encoding.h"
#include "format/file_bytes.h"
#include "tools/commands.h"
#include "tools/picture_conversion.h"

namespace zaq::tool {
namespace {

constexpr const char* command = "convert";

struct ConvertOptions {
    std::string source;
    std::string target;
    int quality = captureQuality;
    bool grey = false;
    int smoothing = captureSmoothing;
    bool noOptimize = false;
};

int runConvert(const ConvertOptions& o)
{
    if (o.target.empty()) {
        reportError(command, o.target, "empty file name");
        return 1;
    }
    if (outputIsInput(command, o.target, o.source, "is the picture itself; name another file")) {
        return 1;
    }
    Bytes jpeg;
    std::string why;
    if (encodeToJpeg(o.source, o.grey ? 1 : 0, o.quality, !o.noOptimize, o.smoothing, jpeg, &why) != 1) {
        reportError(command, o.source, why);
        return 1;
    }
    // Beside the target and renamed over it: a failing write (a full disk) leaves it as it was.
    std::error_code error;
    if (!replaceOutputFileBytes(o.target, jpeg, error)) {
        reportError(command, o.target, "cannot write the JPEG: " + error.message());
        return 1;
    }
    return 0;
}

}  // namespace

Runner addConvertCommand(CLI::App& app)
{
    CLI::App* convert = app.add_subcommand(
        command, "Convert a picture (JPEG, 24-bit BMP or PNG) to a JPEG the way the recorder makes its frames");
    convert->footer("DST must be another file than SRC, and not a link, a pipe or anything but a regular file. "
                    "A picture that cannot be read or encoded, or written whole, leaves DST as it was.");
    auto o = std::make_shared<ConvertOptions>();
    convert->add_option("SRC", o->source, "Picture to read")->required();
    convert->add_option("DST", o->target, "JPEG file to write")->required();
    convert->add_option("--quality", o->quality, "JPEG quality")
        ->check(numberBetween(1, 100, true))
        ->capture_default_str();
    convert->add_flag("--grey", o->grey, "Write a one-component grey JPEG");
    convert->add_option("--smoothing", o->smoothing, "libjpeg's input smoothing, 0 for none")
        ->check(numberBetween(0, 100, true))
        ->capture_default_str();
    convert->add_flag("--no-optimize", o->noOptimize,
                      "Use the standard Huffman tables instead of optimized ones");
    return [o] { return runConvert(*o); };
}

}  // namespace zaq::tool

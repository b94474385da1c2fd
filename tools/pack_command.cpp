// zaqtool pack OUT PICTURE...: a recording made from pictures, each turned into a frame the way
// the capture does it: encoded as the JPEG the capture writes, and packed.
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "format/frame_list.h"
#include "format/frame_store.h"
#include "format/packed_block.h"
#include "encoder/frame_image_encoding.h"
#include "tools/commands.h"
#include "tools/picture_conversion.h"

namespace zaq::tool {
namespace {

constexpr const char* command = "pack";

struct PackOptions {
    std::string output;
    std::vector<std::string> pictures;
    int quality = captureQuality;
    bool grey = false;
    bool force = false;
};

int runPack(const PackOptions& o)
{
    // OUT forgotten, the first picture takes its place: nothing it names is written over unasked.
    for (const std::string& picture : o.pictures) {
        if (outputIsInput(command, o.output, picture, "is one of the pictures; name the recording first")) {
            return 1;
        }
    }
    if (existsWithoutForce(command, o.output, o.force)) {
        return 1;
    }
    // The frames wait in an unlinked store, so any number of pictures packs in little memory.
    FrameList frames(unlinkedStores());
    for (const std::string& picture : o.pictures) {
        std::string why;
        Bytes jpeg;
        if (encodeToJpeg(picture, o.grey ? 1 : 0, o.quality, true, captureSmoothing, jpeg, &why) != 1) {
            reportError(command, picture, why);
            return 1;
        }
        Bytes packed = packBlock(jpeg);
        if (packed.empty()) {
            reportError(command, picture, "cannot make a frame of it");
            return 1;
        }
        frames.append(std::move(packed));
    }
    if (!writeRecordingOutput(command, o.output, frames)) {
        return 1;
    }
    const std::size_t n = frames.count();
    std::cout << n << (n == 1 ? " frame" : " frames") << " packed into " << o.output << '\n';
    return finishOutput(command);
}

}  // namespace

Runner addPackCommand(CLI::App& app)
{
    CLI::App* pack = app.add_subcommand(
        command, "Make a recording from pictures (JPEG, 24-bit BMP or PNG), one frame each, encoded "
                 "with the capture's settings");
    pack->footer("OUT is written only when every picture converts. It must not be one of the pictures; an "
                 "existing OUT is replaced only with --force, and only when it is a regular file: a link, a "
                 "pipe, a device, a socket or a folder at OUT is refused and left alone.");
    auto o = std::make_shared<PackOptions>();
    pack->add_option("OUT", o->output, "Recording file to write (.zaq)")->required();
    pack->add_option("PICTURE", o->pictures, "Pictures, in frame order")->required();
    pack->add_option("--quality", o->quality, "JPEG quality")
        ->check(numberBetween(1, 100, true))
        ->capture_default_str();
    pack->add_flag("--grey", o->grey, "Make one-component grey frames");
    pack->add_flag("--force", o->force, "Replace OUT when it exists");
    return [o] { return runPack(*o); };
}

}  // namespace zaq::tool

// Saving where the build writes no videos (ZAQ_VIDEO off): the dialog offers
// recordings alone, and a name ending in .mp4 or any other extension is saved as a recording
// under that name.
#include "recorder/recorder_window.h"

namespace zaq {

SaveJob saveJobFor(const QString&, FrameList snapshot, std::vector<std::uint32_t>, std::optional<std::int64_t>,
                   std::string target)
{
    return recordingSaveJob(std::move(snapshot), std::move(target));
}

}  // namespace zaq

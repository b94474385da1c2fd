// One capture tick: grab → temporary file → JPEG in place → read back → pack → append.
//
// The temporary file is rewritten in place rather than truncated first: on ext4 a truncate and
// rewrite makes the kernel flush the new data at close, a real disk write of the whole grab at
// every tick. In place, the file stays in the page cache.
#include <QCheckBox>
#include <QFile>
#include <utility>

#include "format/file_bytes.h"
#include "format/packed_block.h"
#include "encoder/frame_image_encoding.h"
#include "recorder/indicator_label.h"
#include "recorder/recorder_window.h"
#include "runtime/screen_grab.h"

namespace zaq {
namespace {

constexpr bool kOptimizeCoding = true;
constexpr int kSmoothing = 30;

}  // namespace

void RecorderWindow::captureTick() {
    标签1->setBackgroundColour(标签1->backgroundColour() == kIndicatorWhite ? kIndicatorRed
                                                                         : kIndicatorWhite);

    // No step is checked: whatever the file holds after the conversion becomes the frame, so the
    // list grows by exactly one element per tick.
    const std::string path = QFile::encodeName(globals_.tempImagePath).toStdString();
    {
        const Bytes grab = grabScreen();
        rewriteFileBytes(path, grab);
    }
    const int grey = 选择框1->isChecked() ? 1 : 0;
    convertToJpeg(path, path, grey, globals_.captureQuality, kOptimizeCoding, kSmoothing);
    Bytes packed = packBlock(readFileBytes(path));
    // The frame stays for the whole recording: keep its bytes only, not the room compression had
    // (a few per cent of a JPEG, which barely shrinks). The copy costs far less than the tick.
    packed.shrink_to_fit();
    globals_.frames.append(std::move(packed));
}

}  // namespace zaq

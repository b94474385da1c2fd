// The portal screen grab against a real headless Wayland desktop (mutter, PipeWire, the desktop
// portal) with an animated client: the share dialog, frames of the monitor's size that follow the
// screen, the restore token that spares the second dialog, and a stream that ends.
#include <QFileInfo>
#include <QString>
#include <gtest/gtest.h>
#include <set>

#include "runtime/desktop_portal.h"
#include "runtime/screen_grab.h"
#include "tests/support/wait.h"
#include "tests/wayland/wayland_desktop.h"

namespace zaq {
namespace {

// The picture's pixels, row by row without padding.
Bytes pixelsOf(const ScreenImage& image)
{
    Bytes out;
    for (int y = 0; y < image.height; ++y) {
        out.insert(out.end(), image.row(y), image.row(y) + std::size_t(image.width) * 4);
    }
    return out;
}

TEST(PortalScreenGrab, GrabsTheLatestFrameAtTheMonitorsSizeUntilTheStreamEnds)
{
    test::WaylandDesktop desktop;
    if (!desktop.start("--animate")) {
        GTEST_SKIP() << "the headless Wayland desktop cannot start here, so the portal cannot be tested:\n"
                     << desktop.error();
    }
    ASSERT_TRUE(desktopPortalOffers(QStringLiteral("org.freedesktop.portal.ScreenCast")));
    const QString tokenPath = QString::fromStdString(desktop.folder()) + QStringLiteral("/config/zaqrec/token");

    desktop.approveInBackground();
    const auto backend = makePortalScreenGrab(tokenPath);
    ASSERT_TRUE(desktop.finishApproval()) << "no share dialog was approved";

    // The first frame is in when the backend returns: the preview needs it at once.
    const ScreenImage first = backend->grab();
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(first.width, 1280);
    EXPECT_EQ(first.height, 720);
    EXPECT_GE(first.stride, 1280u * 4);
    // The desktop is drawn, not a black or blank buffer; every row is readable.
    std::set<std::uint8_t> values;
    for (int y = 0; y < first.height; ++y) {
        values.insert(first.row(y), first.row(y) + std::size_t(first.width) * 4);
    }
    EXPECT_GT(values.size(), 16u);

    // A grab takes the latest frame without waiting for a new one, and a frame lent to a grab
    // stays as it was while newer ones come in: the animated client makes new frames, so a later
    // grab differs from the first, which still holds its own pixels.
    const Bytes firstPixels = pixelsOf(first);
    for (int i = 0; i < 20; ++i) {
        ASSERT_FALSE(backend->grab().empty());
    }
    EXPECT_TRUE(test::waitFor([&] { return pixelsOf(backend->grab()) != firstPixels; }));
    EXPECT_EQ(pixelsOf(first), firstPixels);

    // The desktop gave a restore token, kept private to the user.
    const QFileInfo token(tokenPath);
    ASSERT_TRUE(token.exists());
    EXPECT_GT(token.size(), 0);
    EXPECT_EQ(token.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    // With it, a second session starts without a dialog.
    desktop.approveInBackground(4);
    const auto again = makePortalScreenGrab(tokenPath);
    EXPECT_FALSE(desktop.finishApproval()) << "the desktop asked again despite the restore token";
    EXPECT_EQ(again->grab().width, 1280);

    // The desktop goes away: the streams end and grabs are empty, also after asking again fails.
    desktop.stop();
    EXPECT_TRUE(test::waitFor([&] { return backend->grab().empty() && again->grab().empty(); }, 20000));
    backend->recordingStarts();
    QTest::qWait(500);
    EXPECT_TRUE(backend->grab().empty());
}

}  // namespace
}  // namespace zaq

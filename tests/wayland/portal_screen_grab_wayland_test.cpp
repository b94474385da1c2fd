// The portal screen grab against a real headless Wayland desktop (mutter, PipeWire, the desktop
// portal) with an animated client: the share dialog refused and granted, frames of the monitor's
// size that follow the screen and tell when it changed, the restore token that spares the second
// dialog, and a stream that ends.
#include <QFileInfo>
#include <QString>
#include <gtest/gtest.h>
#include <optional>
#include <set>
#include <vector>

#include "runtime/portal/desktop_portal.h"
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

// Asks for the screen and runs the event loop until the answer; nullopt when none came.
std::optional<bool> askAndWait(ScreenGrabBackend& backend)
{
    std::optional<bool> shared;
    backend.askForSource([&](bool answer) { shared = answer; });
    test::waitFor([&] { return shared.has_value(); }, 60000);
    return shared;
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

    // Nothing is asked before the program asks; a refusal is an answer, and grabs stay empty.
    const auto backend = makePortalScreenGrab(tokenPath);
    EXPECT_EQ(backend->source(), ScreenSource::Absent);
    std::vector<ScreenSource> told;
    backend->watchSource([&] { told.push_back(backend->source()); });
    desktop.cancelInBackground();
    EXPECT_EQ(askAndWait(*backend), std::optional<bool>(false));
    ASSERT_TRUE(desktop.finishApproval()) << "no share dialog was cancelled";
    EXPECT_EQ(backend->source(), ScreenSource::Absent);
    EXPECT_TRUE(backend->grab().empty());

    desktop.approveInBackground();
    EXPECT_EQ(askAndWait(*backend), std::optional<bool>(true));
    ASSERT_TRUE(desktop.finishApproval()) << "no share dialog was approved";
    // The first frame comes on its own, and the watcher hears of it.
    ASSERT_TRUE(test::waitFor([&] { return !told.empty(); }, 20000));
    EXPECT_EQ(told, std::vector<ScreenSource>{ScreenSource::Live});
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
    // The backend tells that the screen changed since a grab by the new frames that came.
    EXPECT_FALSE(backend->unchangedSince(first));
    EXPECT_FALSE(backend->unchangedSince(ScreenImage{}));

    // The desktop gave a restore token, kept private to the user.
    const QFileInfo token(tokenPath);
    ASSERT_TRUE(token.exists());
    EXPECT_GT(token.size(), 0);
    EXPECT_EQ(token.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), 0);

    // With it, a second session starts without a dialog.
    const auto again = makePortalScreenGrab(tokenPath);
    EXPECT_EQ(askAndWait(*again), std::optional<bool>(true)) << "the desktop asked again despite the restore token";
    ASSERT_TRUE(test::waitFor([&] { return again->source() == ScreenSource::Live; }, 20000));
    EXPECT_EQ(again->grab().width, 1280);

    // The desktop goes away: the streams end, the watcher is told, grabs are empty, and asking
    // again is answered: not shared.
    desktop.stop();
    EXPECT_TRUE(test::waitFor([&] { return backend->source() == ScreenSource::Absent
                                           && again->source() == ScreenSource::Absent; }, 20000));
    EXPECT_TRUE(test::waitFor([&] { return told.size() == 2; }));
    EXPECT_EQ(told, (std::vector<ScreenSource>{ScreenSource::Live, ScreenSource::Absent}));
    EXPECT_TRUE(backend->grab().empty());
    EXPECT_EQ(askAndWait(*backend), std::optional<bool>(false));
    EXPECT_TRUE(backend->grab().empty());
}

}  // namespace
}  // namespace zaq

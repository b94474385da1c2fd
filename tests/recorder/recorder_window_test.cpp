// The recorder window as loaded: controls, frame, indicator, picture buttons, the created handler
// and the wiring of every event to its handler. A fake grab and fake hot keys stand in for X11.
#include "recorder/recorder_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QGroupBox>
#include <QImage>
#include <QPushButton>
#include <QRadioButton>
#include <QRegularExpression>
#include <QScreen>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <gtest/gtest.h>
#include <memory>
#include <sys/stat.h>

#include "canvas/picture_canvas.h"
#include "recorder/indicator_label.h"
#include "runtime/hotkeys.h"
#include "runtime/message_box.h"
#include "runtime/period_timer.h"
#include "runtime/screen_grab.h"
#include "tests/support/wait.h"

namespace zaq {
namespace {

// Loads a real recorder window and compares its widgets, painted pixels, captions and globals with
// literal expected values. The fixture installs the fake grab and hot key backends before loading,
// because the preview grab and the key registration happen during the load. Tests then find
// widgets by object name and trigger handlers through clicks, emitted ticks or fake key presses.
// Effects are read back from the widgets, the fakes and the `globals` object that the window
// fills. The window has to be destroyed before the backends are removed.
constexpr int kScreenWidth = 1920;
constexpr int kScreenHeight = 1080;

// The grab shown in the preview: four quadrants of distinct colours.
constexpr std::uint32_t kTopLeft = 0xC03020, kTopRight = 0x20C030, kBottomLeft = 0x3020C0,
                        kBottomRight = 0xE0E020;

// Pixels are stored row by row, and the split falls at x = 960 and y = 540. Pixel (960, 0) is
// therefore the first of the top right colour and (0, 540) the first of the bottom left one.
ScreenImage quadrantScreen()
{
    std::vector<std::uint32_t> pixels(std::size_t(kScreenWidth) * kScreenHeight);
    for (int y = 0; y < kScreenHeight; ++y) {
        for (int x = 0; x < kScreenWidth; ++x) {
            const bool right = x >= kScreenWidth / 2, bottom = y >= kScreenHeight / 2;
            pixels[std::size_t(y) * kScreenWidth + x] =
                bottom ? (right ? kBottomRight : kBottomLeft) : (right ? kTopRight : kTopLeft);
        }
    }
    return makeScreenImage(kScreenWidth, kScreenHeight, pixels);
}

// Adds the opaque alpha that QImage::pixel reports, so results can be compared directly. 0xC03020
// becomes red 192, green 48, blue 32.
QRgb rgb(std::uint32_t rrggbb)
{
    return qRgb((rrggbb >> 16) & 0xFF, (rrggbb >> 8) & 0xFF, rrggbb & 0xFF);
}

// Receives the addresses the program hands to the system.
class AddressCatcher : public QObject {
    Q_OBJECT
public:
    QList<QUrl> opened;
public slots:
    // QDesktopServices finds this by its name through the meta-object, so it must stay a slot
    // taking one QUrl, and the class needs Q_OBJECT.
    void open(const QUrl& url) { opened.append(url); }
};

class RecorderWindowTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(tempFolder.isValid());
        // Must precede the load: the created handler makes its temporary file under TMPDIR, and
        // one test checks that it landed here.
        qputenv("TMPDIR", QFile::encodeName(tempFolder.path()));
        screen = quadrantScreen();
        auto grab = std::make_unique<FakeScreenGrab>(std::vector<ScreenImage>{screen});
        // The raw pointer is taken before the move gives ownership away. It is valid only until
        // TearDown replaces the backend.
        fakeGrab = grab.get();
        setScreenGrabBackend(std::move(grab));
        // Each test stands for a fresh run of the program.
        hotkeyRegistry() = HotkeyRegistry{};
        auto keys = std::make_unique<FakeHotkeyBackend>();
        fakeKeys = keys.get();
        setHotkeyBackend(std::move(keys));
        window.reset(RecorderWindow::load(globals));
        ASSERT_TRUE(window);
    }

    void TearDown() override
    {
        // The window goes first, while both fakes are still installed, so nothing it does during
        // destruction meets a missing backend.
        window.reset();
        setScreenGrabBackend(nullptr);
        setHotkeyBackend(nullptr);
        qunsetenv("TMPDIR");
    }

    template <typename T = QWidget>
    T* control(const char* name) const
    {
        // Searches the whole child tree, so controls inside the group box are found too. The
        // result is null when the name is absent or the widget is not a T.
        return window->findChild<T*>(QString::fromUtf8(name));
    }

    QTemporaryDir tempFolder;
    ScreenImage screen;
    FakeScreenGrab* fakeGrab = nullptr;
    FakeHotkeyBackend* fakeKeys = nullptr;
    // Declared before `window` so that it outlives it: members are destroyed in reverse order, and
    // the window works on this object.
    RecorderGlobals globals;
    std::unique_ptr<RecorderWindow> window;
};

TEST_F(RecorderWindowTest, ControlsAreThoseOfTheForm)
{
    struct Case {
        const char* name;
        const char* kind;
        const char* parent;
        // Relative to the parent, so the controls in 分组框1 count from the group box's corner and
        // not from the window's.
        QRect place;
        // Null skips the text check, while an empty string demands that the widget has no text.
        const char* text;
        bool tabStop;
    };
    const Case cases[] = {
        {"画板1", "zaq::PictureCanvas", "RecorderWindow", {0, 0, 336, 168}, nullptr, false},
        {"分组框1", "QGroupBox", "RecorderWindow", {338, 0, 187, 168}, "参数设置", false},
        {"选择框1", "QCheckBox", "分组框1", {41, 24, 104, 24}, "灰度（无色彩）", true},
        {"单选框1", "QRadioButton", "分组框1", {41, 58, 104, 16}, "图像品质（高）", true},
        {"单选框2", "QRadioButton", "分组框1", {41, 82, 104, 16}, "图像品质（中）", true},
        {"单选框3", "QRadioButton", "分组框1", {41, 106, 104, 16}, "图像品质（低）", true},
        {"图形按钮1", "QPushButton", "分组框1", {53, 135, 80, 25}, "", false},
        {"按钮1", "QPushButton", "RecorderWindow", {8, 176, 80, 32}, "开始（F2）", true},
        {"按钮2", "QPushButton", "RecorderWindow", {108, 176, 80, 32}, "停止（F3）", true},
        {"按钮4", "QPushButton", "RecorderWindow", {208, 176, 112, 32}, "暂停/继续（F4）", true},
        {"标签1", "zaq::IndicatorLabel", "RecorderWindow", {287, 137, 24, 24}, "", false},
        {"按钮3", "QPushButton", "RecorderWindow", {337, 176, 105, 32}, "保存当前录像文件", true},
        {"图形按钮2", "QPushButton", "RecorderWindow", {447, 181, 77, 22}, "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QWidget* widget = control(c.name);
        ASSERT_NE(widget, nullptr);
        EXPECT_TRUE(widget->inherits(c.kind));
        EXPECT_EQ(widget->parentWidget()->objectName(), QString::fromUtf8(c.parent));
        EXPECT_EQ(widget->geometry(), c.place);
        EXPECT_TRUE(widget->isVisible());
        if (c.text) {
            // A group box keeps its caption in the `title` property; the other kinds with a text
            // in the table use `text`.
            const char* property = widget->inherits("QGroupBox") ? "title" : "text";
            EXPECT_EQ(widget->property(property).toString(), QString::fromUtf8(c.text));
        }
        // Tests only the Tab bit, so a control that also takes focus by click still counts as a
        // tab stop.
        EXPECT_EQ(bool(widget->focusPolicy() & Qt::TabFocus), c.tabStop);
    }
    EXPECT_NE(window->findChild<PeriodTimer*>(QStringLiteral("时钟1")), nullptr);
    auto* dialog = control<QFileDialog>("通用对话框1");
    ASSERT_NE(dialog, nullptr);
    EXPECT_FALSE(dialog->isVisible());
    EXPECT_EQ(dialog->acceptMode(), QFileDialog::AcceptSave);
    // The recording's type first and chosen; the video types follow (see the saving tests).
    EXPECT_EQ(dialog->nameFilters().value(0), QStringLiteral("ZAQ录像文件 (*.zaq)"));
    EXPECT_EQ(dialog->selectedNameFilter(), QStringLiteral("ZAQ录像文件"));
    EXPECT_EQ(dialog->defaultSuffix(), QStringLiteral("zaq"));
}

TEST_F(RecorderWindowTest, StartsIdleWithTheMiddleQuality)
{
    EXPECT_FALSE(control<QCheckBox>("选择框1")->isChecked());
    EXPECT_FALSE(control<QRadioButton>("单选框1")->isChecked());
    EXPECT_TRUE(control<QRadioButton>("单选框2")->isChecked());
    EXPECT_FALSE(control<QRadioButton>("单选框3")->isChecked());
    EXPECT_EQ(control<IndicatorLabel>("标签1")->backgroundColour(), 0xFFFFFFu);
    // Period 0 is also what stop and pause leave behind: the timer is not ticking.
    EXPECT_EQ(window->findChild<PeriodTimer*>(QStringLiteral("时钟1"))->period(), 0);
    EXPECT_EQ(globals.frames.count(), 0u);
}

TEST_F(RecorderWindowTest, RadioButtonsKeepOneCheckedAndTheCheckBoxToggles)
{
    const char* radios[] = {"单选框1", "单选框2", "单选框3"};
    // 单选框1 is clicked twice in a row on purpose: a click on a radio button that is already checked
    // must leave it checked.
    for (const char* clicked : {"单选框3", "单选框1", "单选框1", "单选框2"}) {
        control<QRadioButton>(clicked)->click();
        for (const char* radio : radios) {
            // The QByteArray makes this a comparison of contents; two plain `const char*` would
            // compare addresses.
            EXPECT_EQ(control<QRadioButton>(radio)->isChecked(), QByteArray(radio) == clicked)
                << "after a click on " << clicked << ": " << radio;
        }
    }
    auto* grey = control<QCheckBox>("选择框1");
    grey->click();
    EXPECT_TRUE(grey->isChecked());
    grey->click();
    EXPECT_FALSE(grey->isChecked());
}

TEST_F(RecorderWindowTest, FixedWindowWithMinimiseAndCloseButNoMaximise)
{
    EXPECT_EQ(window->windowTitle(), QStringLiteral("ZAQ屏幕录像助手1.0"));
    EXPECT_EQ(window->size(), QSize(529, 212));
    // Equal minimum and maximum sizes are what stop the user from resizing the window.
    EXPECT_EQ(window->minimumSize(), QSize(529, 212));
    EXPECT_EQ(window->maximumSize(), QSize(529, 212));
    const Qt::WindowFlags flags = window->windowFlags();
    EXPECT_TRUE(flags & Qt::Window);
    // With this hint Qt takes the title bar hints as given in place of its default set, which is
    // how the maximise button can be left out.
    EXPECT_TRUE(flags & Qt::CustomizeWindowHint);
    for (Qt::WindowType wanted : {Qt::WindowTitleHint, Qt::WindowSystemMenuHint,
                                  Qt::WindowMinimizeButtonHint, Qt::WindowCloseButtonHint}) {
        EXPECT_TRUE(flags & wanted) << std::hex << wanted;
    }
    EXPECT_FALSE(flags & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(flags & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(window->isVisible());
}

TEST_F(RecorderWindowTest, OuterFrameIsCentredOnThePrimaryScreen)
{
    // Whatever frame the platform draws (this one draws a thin frame that differs from the
    // expected one), the outer rectangle is what ends up centred.
    const QRect screenArea = QGuiApplication::primaryScreen()->geometry();
    // Evaluated again on each poll, since the window manager may add the frame and move the window
    // some time after it is shown. Integer division rounds the margins as the expected position
    // does.
    const auto centred = [&] {
        const QRect outer = window->frameGeometry();
        return outer.left() == (screenArea.width() - outer.width()) / 2
            && outer.top() == (screenArea.height() - outer.height()) / 2;
    };
    EXPECT_TRUE(test::waitFor(centred));
    // Proves that a frame was really there; with an unframed window the centring check would say
    // nothing about the outer rectangle.
    EXPECT_NE(window->frameGeometry().size(), window->size());
}

TEST_F(RecorderWindowTest, BeforeItIsFramedTheDesignedOuterSizePlacesTheWindow)
{
    // 535 × 237: the 529 × 212 client area in a classic fixed dialog frame.
    RecorderGlobals otherGlobals;
    // Built directly and never shown, so no platform frame exists yet and the position can come
    // only from the designed size. On a 1920 × 1080 screen that gives (692, 421).
    RecorderWindow unshown(otherGlobals);
    const QRect screenArea = QGuiApplication::primaryScreen()->geometry();
    EXPECT_EQ(unshown.pos(), screenArea.topLeft()
                                 + QPoint((screenArea.width() - 535) / 2, (screenArea.height() - 237) / 2));
}

TEST_F(RecorderWindowTest, IndicatorDrawsAShadedFrameAroundItsColour)
{
    auto* indicator = control<IndicatorLabel>("标签1");
    // Across the width of the frame, from the outside in: grey to white and back to grey.
    const int shades[] = {0x80, 0xBF, 0xFF, 0xBF, 0x80};
    // The last colour has three different channels, so a swapped red and blue would show, which
    // white could not reveal.
    for (const std::uint32_t colour : {0xFFFFFFu, 255u, 0x00FF8040u}) {
        SCOPED_TRACE(colour);
        indicator->setBackgroundColour(colour);
        EXPECT_EQ(indicator->backgroundColour(), colour);
        const QImage image = indicator->grab().toImage();
        ASSERT_EQ(image.size(), QSize(24, 24));
        for (int ring = 0; ring < 5; ++ring) {
            const QRgb shade = qRgb(shades[ring], shades[ring], shades[ring]);
            // Samples each ring on all four sides and at two opposite corners. Ring 1, for
            // example, is read at x = 1 and x = 22 on row 12.
            for (const QPoint at : {QPoint(ring, 12), QPoint(23 - ring, 12), QPoint(12, ring),
                                    QPoint(12, 23 - ring), QPoint(ring, ring), QPoint(23 - ring, 23 - ring)}) {
                EXPECT_EQ(image.pixel(at), shade) << "ring " << ring << " at " << at.x() << "," << at.y();
            }
        }
        // The indicator's colour has red in its lowest byte, unlike the 0xRRGGBB screen pixels.
        // 0x00FF8040 means red 0x40, green 0x80, blue 0xFF, and 255 is pure red.
        const QRgb centre = qRgb(colour & 0xFF, (colour >> 8) & 0xFF, (colour >> 16) & 0xFF);
        // Five rings on each side of 24 pixels leave 5 to 18 for the colour, so the first three
        // points are corners of that area.
        for (const QPoint at : {QPoint(5, 5), QPoint(18, 18), QPoint(5, 18), QPoint(12, 12)}) {
            EXPECT_EQ(image.pixel(at), centre) << at.x() << "," << at.y();
        }
    }
}

TEST_F(RecorderWindowTest, IndicatorIsSeenOverThePreview)
{
    control<IndicatorLabel>("标签1")->setBackgroundColour(255);
    const QImage image = window->grab().toImage();
    // The label lies wholly inside the canvas's area and both are children of the window, so their
    // stacking order decides what is seen. Grabbing the window, not the label, is what tests it.
    EXPECT_EQ(image.pixel(287 + 12, 137 + 12), qRgb(255, 0, 0));
    EXPECT_EQ(image.pixel(287, 137 + 12), qRgb(0x80, 0x80, 0x80));
}

TEST_F(RecorderWindowTest, PictureButtonsShowTheirPictureInEveryState)
{
    struct Case {
        const char* name;
        const char* picture;
    };
    for (const Case& c : {Case{"图形按钮1", ":/recorder/pictures/apply_button.gif"},
                          Case{"图形按钮2", ":/recorder/pictures/contact_button.gif"}}) {
        SCOPED_TRACE(c.name);
        auto* button = control<QPushButton>(c.name);
        // Both sides are brought to one pixel format, because images of different formats do not
        // compare equal.
        const QImage picture = QImage(QString::fromUtf8(c.picture)).convertToFormat(QImage::Format_RGB32);
        ASSERT_FALSE(picture.isNull());
        EXPECT_EQ(picture.size(), button->size());
        const auto looks = [&] { return button->grab().toImage().convertToFormat(QImage::Format_RGB32); };
        EXPECT_EQ(looks(), picture) << "normal";
        button->setDown(true);
        EXPECT_EQ(looks(), picture) << "pressed";
        button->setDown(false);
        // A style usually greys the icon of a disabled button, so this state needs its own check.
        button->setEnabled(false);
        EXPECT_EQ(looks(), picture) << "disabled";
        button->setEnabled(true);
    }
}

TEST_F(RecorderWindowTest, PreviewShowsTheScreenAsItWasBeforeTheWindow)
{
    auto* canvas = control<PictureCanvas>("画板1");
    // One grab in total, made during the load; looking at the preview takes no second one.
    EXPECT_EQ(fakeGrab->grabCount(), 1);
    EXPECT_EQ(canvas->picture(), bmp24Of(screen));
    EXPECT_EQ(canvas->pictureMode(), FitCentred);
    EXPECT_FALSE(canvas->hasBorder());
    EXPECT_EQ(canvas->backgroundColour(), window->palette().color(QPalette::Button));

    // 1920 × 1080 fits 336 × 168 as 298 × 168, 19 pixels from the left edge.
    const QImage image = canvas->grab().toImage();
    const QRgb background = canvas->backgroundColour().rgb();
    for (int y : {0, 84, 167}) {
        // The picture covers columns 19 to 316, so 18 and 317 are the background columns that
        // touch it on either side.
        for (int x : {0, 18, 317, 335}) {
            EXPECT_EQ(image.pixel(x, y), background) << x << "," << y;
        }
    }
    struct Spot {
        int x, y;
        std::uint32_t colour;
    };
    // The height limits the scale: 168 / 1080 is smaller than 336 / 1920. The colours meet near x
    // = 168 and y = 84, and the spots keep a few pixels away from there so that scaling cannot
    // blend them.
    for (const Spot& s : {Spot{19, 0, kTopLeft}, Spot{160, 80, kTopLeft}, Spot{175, 10, kTopRight},
                          Spot{316, 0, kTopRight}, Spot{19, 167, kBottomLeft},
                          Spot{160, 90, kBottomLeft}, Spot{316, 167, kBottomRight}}) {
        EXPECT_EQ(image.pixel(s.x, s.y), rgb(s.colour)) << s.x << "," << s.y;
    }
}

TEST_F(RecorderWindowTest, CreatedHandlerSetsQualityTempFileAndHotkeys)
{
    EXPECT_EQ(globals.captureQuality, 75);
    const QString path = globals.tempImagePath;
    EXPECT_EQ(QFileInfo(path).dir().path(), tempFolder.path());
    EXPECT_TRUE(path.endsWith(QStringLiteral(".tmp")));
    struct stat info{};
    // lstat does not follow links, so a symbolic link at this path would fail the regular file
    // check.
    ASSERT_EQ(lstat(QFile::encodeName(path).constData(), &info), 0);
    EXPECT_TRUE(S_ISREG(info.st_mode));
    // The mask keeps the set-id and sticky bits as well as the permissions, so exactly owner read
    // and write is accepted.
    EXPECT_EQ(info.st_mode & 07777, 0600u);

    EXPECT_EQ(globals.hotkeyStartId, 33001);
    EXPECT_EQ(globals.hotkeyStopId, 33002);
    EXPECT_EQ(globals.hotkeyPauseId, 33003);
    // 113, 114 and 115 are the key codes of F2, F3 and F4, the keys named on the buttons.
    EXPECT_EQ(fakeKeys->idForKey(113), 33001);
    EXPECT_EQ(fakeKeys->idForKey(114), 33002);
    EXPECT_EQ(fakeKeys->idForKey(115), 33003);
}

// Each event reaches its handler: one observable effect per event.
TEST_F(RecorderWindowTest, EventsReachTheirHandlers)
{
    auto* timer = window->findChild<PeriodTimer*>(QStringLiteral("时钟1"));
    control<QPushButton>("按钮1")->click();
    EXPECT_EQ(timer->period(), 50);
    EXPECT_EQ(window->windowTitle(), QStringLiteral("ZAQ屏幕录像助手1.0（录制中...）"));

    emit timer->tick();
    // A tick's frame may still be in flight when the signal returns; without this wait the count
    // could be read too early.
    window->landFramesInFlight();
    EXPECT_EQ(globals.frames.count(), 1u);

    control<QPushButton>("按钮4")->click();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("ZAQ屏幕录像助手1.0（已暂停）"));

    control<QPushButton>("按钮2")->click();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("ZAQ屏幕录像助手1.0（已停止）"));

    // The recording is stopped here, so the pause key continues it and the timer runs again.
    fakeKeys->press(115);  // F4, relayed to the indicator's feedback event
    EXPECT_EQ(timer->period(), 50);
    // Stops the ticks before the modal box below, whose own event loop would otherwise keep
    // capturing.
    timer->setPeriod(0);

    // The settings confirmation is modal: close it once it shows.
    control<QRadioButton>("单选框1")->click();
    QTimer closer;
    // The click on 图形按钮1 does not return while its box is open, so the box has to be closed from a
    // timer running in the nested event loop. Polling covers ticks that come before the box is
    // active.
    QObject::connect(&closer, &QTimer::timeout, [] {
        if (QWidget* box = QApplication::activeModalWidget()) {
            box->close();
        }
    });
    closer.start(20);
    control<QAbstractButton>("图形按钮1")->click();
    closer.stop();
    // Choosing the high quality button takes effect through 图形按钮1, which moves the value from 75
    // to 100.
    EXPECT_EQ(globals.captureQuality, 100);

    auto* dialog = control<QFileDialog>("通用对话框1");
    control<QPushButton>("按钮3")->click();
    // The click has already returned, so this dialog opens without blocking and needs no closing
    // timer.
    EXPECT_TRUE(dialog->isVisible());
    dialog->reject();
}

TEST_F(RecorderWindowTest, ContactButtonOpensTheContactAddress)
{
    AddressCatcher catcher;
    // Diverts the scheme for the whole process, so the click opens no browser. It is undone before
    // `catcher` goes out of scope, as the handler would otherwise point at a dead object.
    QDesktopServices::setUrlHandler(QStringLiteral("http"), &catcher, "open");
    control<QPushButton>("图形按钮2")->click();
    QDesktopServices::unsetUrlHandler(QStringLiteral("http"));
    // Fatal on purpose, since `front()` needs an entry. One click must hand over exactly one
    // address.
    ASSERT_EQ(catcher.opened.size(), 1);
    const QString address = catcher.opened.front().toString();
    // Leaves the host open but fixes the path and requires exactly 48 lower-case hexadecimal
    // digits, with nothing after them.
    EXPECT_TRUE(QRegularExpression(QStringLiteral("^http://[^/?#]+/authd\\?IDKEY=[0-9a-f]{48}$"))
                    .match(address)
                    .hasMatch())
        << address.toStdString();
    EXPECT_EQ(window->windowTitle(), QStringLiteral("ZAQ屏幕录像助手1.0"));
}

// Closing the window ends the program whatever else is open: a save's success box, which has no
// owner, does not keep it running (with its hot keys and, were it recording, its capture).
TEST_F(RecorderWindowTest, ClosingTheWindowEndsTheProgramEvenWithABoxOpen)
{
    showMessageBox(QStringLiteral("已成功保存录像文件！"), kInformationStyle);
    // Delivered only once exec() is running; a quit asked for before the loop starts would have no
    // loop to end.
    QTimer::singleShot(0, window.get(), [this] { window->close(); });
    // Should the program go on, this ends it after a generous wait, and the test fails.
    bool keptRunning = false;
    QTimer rescue;
    rescue.setSingleShot(true);
    QObject::connect(&rescue, &QTimer::timeout, [&] {
        keptRunning = true;
        QCoreApplication::exit(1);
    });
    rescue.start(20000);
    // The return value tells the endings apart: 0 for the normal quit, 1 when the rescue timer had
    // to step in.
    EXPECT_EQ(QApplication::exec(), 0);
    EXPECT_FALSE(keptRunning);
    // The message box has no owner, so destroying the window would not remove it; it is closed
    // here to keep it out of later tests.
    QApplication::closeAllWindows();
    QApplication::processEvents();
}

}  // namespace
}  // namespace zaq

#include "recorder_window_test.moc"

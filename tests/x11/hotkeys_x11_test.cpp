// The X11 hot key backend against a private X server: real grabs, real key presses (xdotool),
// another client holding a key, lock modifiers on, and keyboard mapping changes.
#include "runtime/hotkeys.h"
#include "tests/x11/x_server.h"

#include <QApplication>
#include <QProcess>
#include <QTest>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <string>
#include <vector>

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>

namespace zaq {
namespace {

constexpr int F2 = 113, F3 = 114, F4 = 115;
constexpr int waitMs = 10000;

// Answers whether a grab from this connection was accepted, without Xlib's fatal default handler.
bool grabAccepted(Display* display, unsigned keycode, unsigned modifiers)
{
    static bool refused;
    refused = false;
    XSync(display, False);
    const auto previous = XSetErrorHandler([](Display*, XErrorEvent* error) {
        refused = refused || error->error_code == BadAccess;
        return 0;
    });
    XGrabKey(display, int(keycode), modifiers, DefaultRootWindow(display), True, GrabModeAsync, GrabModeAsync);
    XSync(display, False);
    XSetErrorHandler(previous);
    return !refused;
}

class HotkeysX11Test : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        server = new test::XServer(640, 480);
        if (!server->running()) {
            return;
        }
        qputenv("QT_QPA_PLATFORM", "xcb");
        static int argc = 1;
        static char name[] = "hotkeys_x11_test";
        static char* argv[] = {name, nullptr};
        app = new QApplication(argc, argv);
    }

    static void TearDownTestSuite()
    {
        setHotkeyBackend(nullptr);
        delete app;
        app = nullptr;
        delete server;
        server = nullptr;
    }

    void SetUp() override
    {
        ASSERT_TRUE(server->running()) << "Xvfb did not start";
        hotkeyRegistry() = {};
        auto backend = makeX11HotkeyBackend();
        ASSERT_TRUE(backend);
        setHotkeyBackend(std::move(backend));
        window = std::make_unique<QWidget>();
        label = new FeedbackLabel(window.get());
        QObject::connect(label, &FeedbackLabel::feedback, [this](int id, int extra) {
            received.push_back(id);
            EXPECT_EQ(extra, 0);
        });
        window->show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
        side = XOpenDisplay(server->display().c_str());
        ASSERT_TRUE(side);
    }

    void TearDown() override
    {
        setHotkeyBackend(nullptr);
        window.reset();
        if (side) {
            XCloseDisplay(side);
        }
    }

    std::vector<int> registerRecorderKeys()
    {
        std::vector<int> ids;
        for (const int key : {F2, F3, F4}) {
            ids.push_back(registerHotkey(window.get(), label, 0, key));
        }
        return ids;
    }

    static void xdotool(const QStringList& arguments)
    {
        ASSERT_EQ(QProcess::execute("xdotool", arguments), 0) << arguments.join(' ').toStdString();
    }

    // Presses a key and waits for its feedback.
    void pressAndExpect(const char* key, int id)
    {
        const size_t before = received.size();
        xdotool({"key", key});
        ASSERT_TRUE(QTest::qWaitFor([&] { return received.size() > before; }, waitMs)) << key;
        EXPECT_EQ(received.size(), before + 1) << key;
        EXPECT_EQ(received.back(), id) << key;
    }

    unsigned keycode(KeySym keysym) const { return XKeysymToKeycode(side, keysym); }

    // The modifier bit a key is mapped to, read from the live map.
    unsigned modifierMask(KeySym keysym) const
    {
        unsigned mask = 0;
        XModifierKeymap* map = XGetModifierMapping(side);
        for (int i = 0; i < 8 * map->max_keypermod; ++i) {
            if (map->modifiermap[i] != 0 && XkbKeycodeToKeysym(side, map->modifiermap[i], 0, 0) == keysym) {
                mask |= 1u << (i / map->max_keypermod);
            }
        }
        XFreeModifiermap(map);
        return mask;
    }

    unsigned lockedModifiers() const
    {
        XkbStateRec state{};
        XkbGetState(side, XkbUseCoreKbd, &state);
        return state.locked_mods;
    }

    static test::XServer* server;
    static QApplication* app;
    std::unique_ptr<QWidget> window;
    FeedbackLabel* label = nullptr;
    Display* side = nullptr;  // another X client
    std::vector<int> received;
};

test::XServer* HotkeysX11Test::server = nullptr;
QApplication* HotkeysX11Test::app = nullptr;

TEST_F(HotkeysX11Test, KeysWorkWhateverLockIsOn)
{
    ASSERT_EQ(registerRecorderKeys(), (std::vector<int>{33001, 33002, 33003}));
    const unsigned numLock = modifierMask(XK_Num_Lock);
    ASSERT_NE(numLock, 0u);

    struct Case {
        const char* toggle;  // pressed before the case, nullptr for none
        unsigned locked;
    };
    const Case cases[] = {
        {nullptr, 0},
        {"Num_Lock", numLock},
        {"Caps_Lock", numLock | LockMask},
        {"Num_Lock", LockMask},
        {"Caps_Lock", 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.toggle ? c.toggle : "no lock");
        if (c.toggle) {
            xdotool({"key", c.toggle});
        }
        ASSERT_EQ(lockedModifiers() & (numLock | LockMask), c.locked);
        pressAndExpect("F2", 33001);
        pressAndExpect("F4", 33003);
        pressAndExpect("F3", 33002);
    }
}

TEST_F(HotkeysX11Test, KeyHeldByAnotherClientIsRefusedAndTheOthersKeepTheirNumbers)
{
    ASSERT_TRUE(grabAccepted(side, keycode(XK_F3), AnyModifier));
    XSelectInput(side, DefaultRootWindow(side), KeyPressMask);

    EXPECT_EQ(registerRecorderKeys(), (std::vector<int>{33001, 0, 33003}));
    EXPECT_EQ(registerHotkey(window.get(), label, 0, F2), 0);  // already ours
    EXPECT_EQ(hotkeyRegistry().lastId, 33004);

    xdotool({"key", "F3"});
    // The press went to the other client...
    ASSERT_TRUE(QTest::qWaitFor(
        [&] {
            XEvent event;
            return XCheckTypedEvent(side, KeyPress, &event) == True;
        },
        waitMs));
    // ...and a later press of F2 arrives alone: F3 relayed nothing.
    pressAndExpect("F2", 33001);
    EXPECT_EQ(received, std::vector<int>{33001});
    pressAndExpect("F4", 33003);
}

TEST_F(HotkeysX11Test, RefusedKeyAndReplacedBackendLeaveNoGrabBehind)
{
    // Held elsewhere only together with Caps Lock: some of F3's combinations are taken first and
    // must be given back when the refused one is found.
    ASSERT_TRUE(grabAccepted(side, keycode(XK_F3), LockMask));
    EXPECT_EQ(registerRecorderKeys(), (std::vector<int>{33001, 0, 33003}));

    Display* third = XOpenDisplay(server->display().c_str());
    ASSERT_TRUE(third);
    EXPECT_TRUE(grabAccepted(third, keycode(XK_F3), 0));
    EXPECT_FALSE(grabAccepted(third, keycode(XK_F2), 0));

    setHotkeyBackend(nullptr);
    EXPECT_TRUE(grabAccepted(third, keycode(XK_F2), 0));
    EXPECT_TRUE(grabAccepted(third, keycode(XK_F4), LockMask));
    XCloseDisplay(third);
}

TEST_F(HotkeysX11Test, HeldKeyRepeats)
{
    ASSERT_EQ(registerRecorderKeys(), (std::vector<int>{33001, 33002, 33003}));
    xdotool({"keydown", "F4"});
    const bool repeated = QTest::qWaitFor([&] { return received.size() >= 3; }, waitMs);
    xdotool({"keyup", "F4"});
    ASSERT_TRUE(repeated);
    EXPECT_EQ(received, std::vector<int>(received.size(), 33003));
}

TEST_F(HotkeysX11Test, KeysFollowKeyboardMappingChanges)
{
    ASSERT_EQ(registerRecorderKeys(), (std::vector<int>{33001, 33002, 33003}));
    ASSERT_NE(modifierMask(XK_Num_Lock), unsigned(Mod3Mask));

    struct Case {
        const char* name;
        QString program;
        QStringList arguments;
        unsigned f2Keycode;  // where F2 is afterwards
        bool numLockOnMod3;  // then Num Lock is also turned on
    };
    const unsigned f2 = keycode(XK_F2);
    const Case cases[] = {
        // A whole new XKB keyboard, with F2 on another keycode (and Num Lock on no modifier).
        {"setxkbmap xfree98", "setxkbmap", {"-keycodes", "xfree98"}, 107, false},
        {"setxkbmap us", "setxkbmap", {"us"}, f2, false},
        // Core requests: F2 moves to a keycode nobody grabbed, Num Lock to another modifier bit.
        {"xmodmap",
         "xmodmap",
         {"-e", QString("keycode %1 = NoSymbol").arg(f2), "-e", "keycode 200 = F2", "-e", "clear mod2", "-e",
          "clear mod3", "-e", "add mod3 = Num_Lock"},
         200,
         true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(QProcess::execute(c.program, c.arguments), 0);
        XCloseDisplay(side);  // its cached keyboard map is stale now
        side = XOpenDisplay(server->display().c_str());
        ASSERT_TRUE(side);
        ASSERT_EQ(keycode(XK_F2), c.f2Keycode);
        if (c.numLockOnMod3) {
            ASSERT_EQ(modifierMask(XK_Num_Lock), unsigned(Mod3Mask));
            xdotool({"key", "Num_Lock"});
            ASSERT_NE(lockedModifiers() & Mod3Mask, 0u);
        }

        // The change reaches the backend through the event loop; presses before that are lost.
        received.clear();
        ASSERT_TRUE(QTest::qWaitFor(
            [&] {
                xdotool({"key", "F2"});
                return QTest::qWaitFor([&] { return !received.empty(); }, 500);
            },
            waitMs));
        EXPECT_EQ(received.front(), 33001);
        received.clear();
        pressAndExpect("F3", 33002);
    }
}

}  // namespace
}  // namespace zaq

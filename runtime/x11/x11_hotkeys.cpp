/*
 * System-wide hot keys on X11: passive key grabs on the root window, made on Qt's own xcb
 * connection so that the presses arrive in Qt's event stream, where a native event filter picks
 * them up. A key event carries the lock modifiers in its state, so one registration grabs its key
 * with every combination of Caps Lock, Num Lock and Scroll Lock (the latter two masks read from
 * the live modifier map, not assumed) and presses are matched with those bits masked off. Every
 * grab is checked: BadAccess means another client holds the key, and then the combinations already
 * taken are released. When the keyboard or modifier mapping changes, keycodes and masks are read
 * again and everything is grabbed again.
 */
#include "runtime/hotkeys.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <qguiapplication_platform.h>
#include <QMetaObject>
#include <cstdlib>
#include <cstring>
#include <vector>

#include <X11/Xlib.h>
#include <X11/extensions/XKB.h>
#include <X11/keysym.h>
#include <xcb/xcb.h>

namespace zaq {
namespace {

// The keysym of a virtual key code of the original platform; 0 for keys we do not offer.
xcb_keysym_t keysymForVirtualKey(int virtualKey)
{
    if (virtualKey >= 112 && virtualKey <= 135) {  // F1..F24
        return XK_F1 + (virtualKey - 112);
    }
    if (virtualKey >= '0' && virtualKey <= '9') {
        return XK_0 + (virtualKey - '0');
    }
    if (virtualKey >= 'A' && virtualKey <= 'Z') {
        return XK_a + (virtualKey - 'A');
    }
    return 0;
}

constexpr int knownModifiers = HotkeyAlt | HotkeyControl | HotkeyShift | HotkeyWin;
constexpr uint16_t modifierBits = 0xff;  // the state's eight modifiers, without buttons or group

template <typename T>
struct FreeDeleter {
    void operator()(T* p) const { std::free(p); }
};
template <typename T>
using XcbReply = std::unique_ptr<T, FreeDeleter<T>>;

class X11HotkeyBackend final : public HotkeyBackend, public QAbstractNativeEventFilter {
public:
    X11HotkeyBackend(xcb_connection_t* connection, xcb_window_t root);
    ~X11HotkeyBackend() override;

    bool grab(int id, int modifiers, int virtualKey) override;
    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    struct Registration {
        int id;
        int modifiers;  // HotkeyModifier flags
        int virtualKey;
        // What is grabbed now; mask is the modifiers as X state bits. grabbed is false when the
        // key has no keycode or the server refused it after a mapping change.
        xcb_keycode_t keycode = 0;
        uint16_t mask = 0;
        bool grabbed = false;
    };

    void readKeyboard();
    xcb_keycode_t keycodeFor(xcb_keysym_t keysym) const;
    uint16_t modifierMaskFor(xcb_keysym_t keysym) const;
    std::vector<uint16_t> lockCombinations(uint16_t mask) const;
    bool grabRegistration(Registration& registration);
    void ungrabRegistration(Registration& registration);
    void grabAgain();

    xcb_connection_t* connection_;
    xcb_window_t root_;
    uint8_t xkbFirstEvent_ = 0;  // 0 without the XKEYBOARD extension
    std::vector<Registration> registrations_;

    // The live keyboard: keysyms by keycode and the modifier map.
    xcb_keycode_t minKeycode_ = 0;
    int keysymsPerKeycode_ = 0;
    std::vector<xcb_keysym_t> keysyms_;
    int keycodesPerModifier_ = 0;
    std::vector<xcb_keycode_t> modifierMap_;
    uint16_t lockBits_ = 0;
    uint16_t altMask_ = 0;
    uint16_t superMask_ = 0;
};

X11HotkeyBackend::X11HotkeyBackend(xcb_connection_t* connection, xcb_window_t root)
    : connection_(connection), root_(root)
{
    const char name[] = "XKEYBOARD";
    const XcbReply<xcb_query_extension_reply_t> xkb(xcb_query_extension_reply(
        connection_, xcb_query_extension(connection_, std::strlen(name), name), nullptr));
    if (xkb && xkb->present) {
        xkbFirstEvent_ = xkb->first_event;
    }
    readKeyboard();
    QCoreApplication::instance()->installNativeEventFilter(this);
}

X11HotkeyBackend::~X11HotkeyBackend()
{
    // After the application has gone, its connection is closed and the grabs went with it.
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || x11->connection() != connection_) {
        return;
    }
    for (Registration& registration : registrations_) {
        ungrabRegistration(registration);
    }
    // A round trip: once the backend is gone, the keys are free for other clients.
    std::free(xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr));
}

void X11HotkeyBackend::readKeyboard()
{
    const xcb_setup_t* setup = xcb_get_setup(connection_);
    minKeycode_ = setup->min_keycode;
    keysyms_.clear();
    keysymsPerKeycode_ = 0;
    const XcbReply<xcb_get_keyboard_mapping_reply_t> mapping(xcb_get_keyboard_mapping_reply(
        connection_,
        xcb_get_keyboard_mapping(connection_, setup->min_keycode, setup->max_keycode - setup->min_keycode + 1),
        nullptr));
    if (mapping) {
        const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(mapping.get());
        keysyms_.assign(syms, syms + xcb_get_keyboard_mapping_keysyms_length(mapping.get()));
        keysymsPerKeycode_ = mapping->keysyms_per_keycode;
    }

    modifierMap_.clear();
    keycodesPerModifier_ = 0;
    const XcbReply<xcb_get_modifier_mapping_reply_t> modifiers(xcb_get_modifier_mapping_reply(
        connection_, xcb_get_modifier_mapping(connection_), nullptr));
    if (modifiers) {
        const xcb_keycode_t* codes = xcb_get_modifier_mapping_keycodes(modifiers.get());
        modifierMap_.assign(codes, codes + xcb_get_modifier_mapping_keycodes_length(modifiers.get()));
        keycodesPerModifier_ = modifiers->keycodes_per_modifier;
    }

    lockBits_ = XCB_MOD_MASK_LOCK | modifierMaskFor(XK_Num_Lock) | modifierMaskFor(XK_Scroll_Lock);
    altMask_ = modifierMaskFor(XK_Alt_L);
    if (altMask_ == 0) {
        altMask_ = XCB_MOD_MASK_1;
    }
    superMask_ = modifierMaskFor(XK_Super_L);
    if (superMask_ == 0) {
        superMask_ = XCB_MOD_MASK_4;
    }
}

xcb_keycode_t X11HotkeyBackend::keycodeFor(xcb_keysym_t keysym) const
{
    if (keysym == 0 || keysymsPerKeycode_ <= 0) {
        return 0;
    }
    const size_t keycodes = keysyms_.size() / size_t(keysymsPerKeycode_);
    // Column by column, like XKeysymToKeycode: a key that has the symbol unshifted wins.
    for (int column = 0; column < keysymsPerKeycode_; ++column) {
        for (size_t i = 0; i < keycodes; ++i) {
            if (keysyms_[i * size_t(keysymsPerKeycode_) + size_t(column)] == keysym) {
                return xcb_keycode_t(minKeycode_ + i);
            }
        }
    }
    return 0;
}

uint16_t X11HotkeyBackend::modifierMaskFor(xcb_keysym_t keysym) const
{
    if (keysymsPerKeycode_ <= 0) {
        return 0;
    }
    uint16_t mask = 0;
    for (size_t i = 0; i < modifierMap_.size(); ++i) {
        const xcb_keycode_t code = modifierMap_[i];
        if (code < minKeycode_) {
            continue;  // 0 pads the map
        }
        const size_t first = size_t(code - minKeycode_) * size_t(keysymsPerKeycode_);
        for (int column = 0; column < keysymsPerKeycode_ && first + size_t(column) < keysyms_.size(); ++column) {
            if (keysyms_[first + size_t(column)] == keysym) {
                mask |= uint16_t(1u << (i / size_t(keycodesPerModifier_)));
            }
        }
    }
    return mask;
}

// Every combination of the lock bits that are not part of the key's own modifiers, each with them.
std::vector<uint16_t> X11HotkeyBackend::lockCombinations(uint16_t mask) const
{
    const uint16_t locks = lockBits_ & ~mask;
    std::vector<uint16_t> combinations;
    // Counting down through the submasks of locks visits each exactly once.
    for (uint16_t subset = locks;; subset = uint16_t((subset - 1) & locks)) {
        combinations.push_back(uint16_t(mask | subset));
        if (subset == 0) {
            break;
        }
    }
    return combinations;
}

bool X11HotkeyBackend::grabRegistration(Registration& registration)
{
    registration.grabbed = false;
    registration.keycode = keycodeFor(keysymForVirtualKey(registration.virtualKey));
    registration.mask = uint16_t((registration.modifiers & HotkeyControl ? XCB_MOD_MASK_CONTROL : 0)
                                 | (registration.modifiers & HotkeyShift ? XCB_MOD_MASK_SHIFT : 0)
                                 | (registration.modifiers & HotkeyAlt ? altMask_ : 0)
                                 | (registration.modifiers & HotkeyWin ? superMask_ : 0));
    if (registration.keycode == 0) {
        return false;
    }
    // owner_events off: presses are reported on the root window even when one of our own
    // windows has the focus.
    std::vector<xcb_void_cookie_t> cookies;
    for (const uint16_t combination : lockCombinations(registration.mask)) {
        cookies.push_back(xcb_grab_key_checked(connection_, 0, root_, combination, registration.keycode,
                                               XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
    }
    bool refused = false;
    for (const xcb_void_cookie_t cookie : cookies) {
        // Typically BadAccess: another client holds this combination.
        if (const XcbReply<xcb_generic_error_t> error(xcb_request_check(connection_, cookie)); error) {
            refused = true;
        }
    }
    registration.grabbed = true;
    if (refused) {
        // Releasing a combination this client never got is harmless; others' grabs stay.
        ungrabRegistration(registration);
        return false;
    }
    return true;
}

void X11HotkeyBackend::ungrabRegistration(Registration& registration)
{
    if (!registration.grabbed) {
        return;
    }
    for (const uint16_t combination : lockCombinations(registration.mask)) {
        xcb_ungrab_key(connection_, registration.keycode, root_, combination);
    }
    registration.grabbed = false;
}

void X11HotkeyBackend::grabAgain()
{
    for (Registration& registration : registrations_) {
        ungrabRegistration(registration);
    }
    readKeyboard();
    // A key refused now keeps its identifier and its place, and does nothing until the next change.
    for (Registration& registration : registrations_) {
        grabRegistration(registration);
    }
    xcb_flush(connection_);
}

bool X11HotkeyBackend::grab(int id, int modifiers, int virtualKey)
{
    if ((modifiers & ~knownModifiers) != 0 || keysymForVirtualKey(virtualKey) == 0) {
        return false;
    }
    for (const Registration& registration : registrations_) {
        if (registration.virtualKey == virtualKey && registration.modifiers == modifiers) {
            return false;  // already registered, as the original platform answers
        }
    }
    Registration registration{id, modifiers, virtualKey};
    const bool grabbed = grabRegistration(registration);
    xcb_flush(connection_);
    if (grabbed) {
        registrations_.push_back(registration);
    }
    return grabbed;
}

bool X11HotkeyBackend::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t") {
        return false;
    }
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & 0x7f;
    if (type == XCB_KEY_PRESS) {
        const auto* press = reinterpret_cast<const xcb_key_press_event_t*>(event);
        if (press->event != root_) {
            return false;
        }
        for (const Registration& registration : registrations_) {
            const uint16_t ignored = lockBits_ & ~registration.mask;
            if (registration.grabbed && press->detail == registration.keycode
                && (press->state & modifierBits & ~ignored) == registration.mask) {
                // Like the hot key message of the original platform, the press is queued and the
                // relay runs from the event loop, not inside the X event dispatch.
                const int id = registration.id;
                QMetaObject::invokeMethod(QCoreApplication::instance(), [id] { relayHotkey(id); }, Qt::QueuedConnection);
                return true;
            }
        }
        return false;
    }
    // A change may come twice, as a core notice and as an XKB event; grabbing again is harmless.
    if (type == XCB_MAPPING_NOTIFY) {
        const auto* notify = reinterpret_cast<const xcb_mapping_notify_event_t*>(event);
        if (notify->request != XCB_MAPPING_POINTER) {
            grabAgain();
        }
        return false;
    }
    // With XKB on (Qt turns it on), a new keyboard from setxkbmap comes only as an XKB event.
    if (xkbFirstEvent_ != 0 && type == xkbFirstEvent_) {
        const uint8_t xkbType = reinterpret_cast<const uint8_t*>(event)[1];
        if (xkbType == XkbNewKeyboardNotify || xkbType == XkbMapNotify) {
            grabAgain();
        }
    }
    return false;
}

}  // namespace

std::unique_ptr<HotkeyBackend> makeX11HotkeyBackend()
{
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection()) {
        return nullptr;
    }
    xcb_window_t root = 0;
    if (Display* display = x11->display()) {
        root = xcb_window_t(XDefaultRootWindow(display));
    } else {
        root = xcb_setup_roots_iterator(xcb_get_setup(x11->connection())).data->root;
    }
    return std::make_unique<X11HotkeyBackend>(x11->connection(), root);
}

}  // namespace zaq

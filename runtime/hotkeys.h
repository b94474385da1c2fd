#pragma once
// System-wide hot keys. registerHotkey numbers every attempt 33000 + attempts (refused attempts
// still count) and a press is relayed synchronously to the receiver as its feedback event
// (id, 0). The key grabs themselves go through a backend: X11, the portal or Windows in the
// programs, a fake in tests. Everything here is for the user-interface thread only.
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <QString>
#include <memory>
#include <vector>

namespace zaq {

// A label with the feedback event: a relayed hot key press reaches it as feedback(id, extra),
// emitted while the relay runs.
class FeedbackLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;

signals:
    void feedback(int id, int extra);

protected:
    bool event(QEvent* event) override;
};

// The event the relay sends to the receiver (message 0x8075 on the original platform).
class FeedbackEvent : public QEvent {
public:
    FeedbackEvent(int id, int extra);
    static QEvent::Type eventType();
    int id() const { return id_; }
    int extra() const { return extra_; }

private:
    int id_;
    int extra_;
};

// The system's modifier flags a registration asks for (the values of the original platform).
enum HotkeyModifier : int {
    HotkeyAlt = 1,
    HotkeyControl = 2,
    HotkeyShift = 4,
    HotkeyWin = 8,
};

// The modifier code of registerHotkey as system flags: 1 Ctrl, 2 Shift, 4 Alt, 3, 5 and 6 their
// pairs; any other code is passed unchanged, so 0 means no modifier.
int translateHotkeyModifiers(int modifierCode);

// Grabs keys system-wide and reports presses by calling relayHotkey(id).
class HotkeyBackend {
public:
    virtual ~HotkeyBackend() = default;
    // modifiers: HotkeyModifier flags. False when the system refuses the key: another program
    // (or an earlier registration) holds the same keys, the key is unknown, or the flags are.
    virtual bool grab(int id, int modifiers, int virtualKey) = 0;
};

// The backend on Qt's own X11 connection; null when the program does not run on X11. Needs the
// QGuiApplication to exist and to outlive the backend's use; grabs go when the backend does.
std::unique_ptr<HotkeyBackend> makeX11HotkeyBackend();

// The Windows backend: RegisterHotKey on a window of its own, made on the calling thread, whose
// message loop then relays the presses; null when the window cannot be made. The keys are
// unregistered when the backend goes.
std::unique_ptr<HotkeyBackend> makeWindowsHotkeyBackend();

// What the desktop shows the user beside a key bound through the portal.
struct HotkeyDescription {
    int virtualKey;
    int modifiers;  // HotkeyModifier flags
    QString text;
};

// The backend through the desktop portal's GlobalShortcuts, for Wayland sessions (see
// portal/desktop_portal.h): each key becomes a shortcut with the key as its preferred trigger and
// its description from `descriptions` (the key's name when none is given). Null when the portal
// gives no session. Registrations wait for the desktop's answer in a local event loop.
std::unique_ptr<HotkeyBackend> makePortalHotkeyBackend(std::vector<HotkeyDescription> descriptions);

// A backend for tests: refuses the keys it is told to, remembers the grabs it gave.
class FakeHotkeyBackend : public HotkeyBackend {
public:
    struct Grab {
        int id;
        int modifiers;
        int virtualKey;
    };

    // Refuses refused keys and a key already grabbed with the same modifiers.
    bool grab(int id, int modifiers, int virtualKey) override;
    // Refuses the key from now on, whatever the modifiers.
    void refuseKey(int virtualKey);
    // The id grabbed for the key, 0 when none.
    int idForKey(int virtualKey, int modifiers = 0) const;
    // Simulates a press of the key: relays its id when it was grabbed.
    void press(int virtualKey, int modifiers = 0) const;
    const std::vector<Grab>& grabs() const { return grabbed_; }

private:
    std::vector<int> refused_;
    std::vector<Grab> grabbed_;
};

// One per process. Tests start afresh with `hotkeyRegistry() = {}`.
struct HotkeyRegistry {
    int idCounter = 0;
    // Always 33000 + idCounter.
    int lastId = 0;
    // Where relayed presses go; every registration overwrites it.
    QPointer<QWidget> receiverWindow;
    // The relay is installed once, on the owner of the first registration; presses are relayed
    // while that window exists, whatever owner later registrations name.
    bool relayInstalled = false;
    QPointer<QWidget> relayOwner;
};

HotkeyRegistry& hotkeyRegistry();
// Installs the backend registerHotkey uses (the platform's in the programs); null removes it, and
// then every registration is refused. The previous backend releases its grabs.
void setHotkeyBackend(std::unique_ptr<HotkeyBackend> backend);

// Returns the identifier of the registration, or 0 when the system refused the key.
// modifiers: see translateHotkeyModifiers. virtualKey: the original platform's virtual key codes
// (112..123 F1..F12, 113 F2, 114 F3, 115 F4; '0'..'9' and 'A'..'Z'). No no-repeat flag: while a
// key is held, auto-repeat delivers repeated presses.
int registerHotkey(QWidget* owner, QWidget* receiver, int modifiers, int virtualKey);

// What the relay does with a hot key press: when `id` is one of 33001..lastId, sends
// FeedbackEvent(id, 0) to the receiver and returns after the receiver has handled it. Nothing
// happens for other ids, or once the relay's owner window is gone. Backends call it for presses.
void relayHotkey(int id);

}  // namespace zaq

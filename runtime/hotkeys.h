#pragma once
// System-wide hot keys. registerHotkey numbers every attempt 33000 + attempts (refused attempts
// still count) and a press is relayed synchronously to the receiver as its feedback event
// (id, 0). The key grabs themselves go through a backend: X11 in the programs, a fake in tests.
// User-interface thread only.
#include <QEvent>
#include <QLabel>
#include <QPointer>
#include <memory>

namespace zaq {

// A label with the feedback event: a relayed hot key press reaches it as feedback(id, extra).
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

// Grabs keys system-wide and reports presses by calling relayHotkey(id).
class HotkeyBackend {
public:
    virtual ~HotkeyBackend() = default;
    // False when the system refuses the key (another program holds it).
    virtual bool grab(int id, int modifiers, int virtualKey) = 0;
};

// The backend on Qt's own X11 connection; null when the program does not run on X11.
std::unique_ptr<HotkeyBackend> makeX11HotkeyBackend();

// A backend for tests: refuses the keys it is told to, remembers the grabs it gave.
class FakeHotkeyBackend : public HotkeyBackend {
public:
    bool grab(int id, int modifiers, int virtualKey) override;
    void refuseKey(int virtualKey);
    // The id grabbed for the key, 0 when none.
    int idForKey(int virtualKey) const;
    // Simulates a press of the key: relays its id when it was grabbed.
    void press(int virtualKey) const;

private:
    std::vector<int> refused_;
    std::vector<std::pair<int, int>> grabbed_;  // virtual key, id
};

struct HotkeyRegistry {
    int idCounter = 0;
    int lastId = 0;
    QPointer<QWidget> receiverWindow;
    bool relayInstalled = false;
};

HotkeyRegistry& hotkeyRegistry();
// Installs the backend registerHotkey uses (the X11 one in the programs).
void setHotkeyBackend(std::unique_ptr<HotkeyBackend> backend);

// Returns the identifier of the registration, or 0 when the system refused the key.
// modifiers: 1 Ctrl, 2 Shift, 4 Alt, 3, 5, 6 their pairs, 0 none. virtualKey: Windows virtual key
// codes (113 F2, 114 F3, 115 F4).
int registerHotkey(QWidget* owner, QWidget* receiver, int modifiers, int virtualKey);

// What the owner window does with a hot key message: for each id from 33001 to lastId, when `id`
// equals it, sends FeedbackEvent(id, 0) to the receiver, synchronously.
void relayHotkey(int id);

}  // namespace zaq

/*
 * Numbers hot key registrations, passes the key grabs to the installed backend and delivers
 * presses to a receiver widget. A registration records its receiver in the shared registry, takes
 * the next number and asks the backend for the key; the backend later hands that number to the
 * relay, which sends it on as an event. The backend must be installed before the first
 * registration, or the attempt is refused though its number is spent.
 */
#include "runtime/hotkeys.h"

#include <QCoreApplication>
#include <algorithm>

namespace zaq {
namespace {

constexpr int firstHotkeyId = 33001;

std::unique_ptr<HotkeyBackend>& installedBackend()
{
    static std::unique_ptr<HotkeyBackend> backend;
    return backend;
}

}  // namespace

bool FeedbackLabel::event(QEvent* event)
{
    if (event->type() == FeedbackEvent::eventType()) {
        const auto* feedbackEvent = static_cast<FeedbackEvent*>(event);
        emit feedback(feedbackEvent->id(), feedbackEvent->extra());
        return true;
    }
    return QLabel::event(event);
}

FeedbackEvent::FeedbackEvent(int id, int extra) : QEvent(eventType()), id_(id), extra_(extra) {}

QEvent::Type FeedbackEvent::eventType()
{
    // Kept static because registerEventType gives a new number at each call; otherwise the type
    // sent and the type compared in event() would differ.
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// Codes and flags overlap in value, so translate exactly once: code 3 becomes 2 | 4 = 6, and 6
// translated again would become 4 | 1 = 5.
int translateHotkeyModifiers(int modifierCode)
{
    switch (modifierCode) {
    case 1: return HotkeyControl;
    case 2: return HotkeyShift;
    case 4: return HotkeyAlt;
    case 3: return HotkeyControl | HotkeyShift;
    case 5: return HotkeyControl | HotkeyAlt;
    case 6: return HotkeyShift | HotkeyAlt;
    default: return modifierCode;
    }
}

bool FakeHotkeyBackend::grab(int id, int modifiers, int virtualKey)
{
    const bool refused = std::find(refused_.begin(), refused_.end(), virtualKey) != refused_.end();
    // 0 can mean "free" because identifiers start at 33001.
    if (refused || idForKey(virtualKey, modifiers) != 0) {
        return false;
    }
    grabbed_.push_back({id, modifiers, virtualKey});
    return true;
}

void FakeHotkeyBackend::refuseKey(int virtualKey)
{
    refused_.push_back(virtualKey);
}

int FakeHotkeyBackend::idForKey(int virtualKey, int modifiers) const
{
    const auto found = std::find_if(grabbed_.begin(), grabbed_.end(), [&](const Grab& grab) {
        return grab.virtualKey == virtualKey && grab.modifiers == modifiers;
    });
    return found == grabbed_.end() ? 0 : found->id;
}

void FakeHotkeyBackend::press(int virtualKey, int modifiers) const
{
    if (const int id = idForKey(virtualKey, modifiers)) {
        relayHotkey(id);
    }
}

HotkeyRegistry& hotkeyRegistry()
{
    static HotkeyRegistry registry;
    return registry;
}

void setHotkeyBackend(std::unique_ptr<HotkeyBackend> backend)
{
    installedBackend() = std::move(backend);
}

int registerHotkey(QWidget* owner, QWidget* receiver, int modifiers, int virtualKey)
{
    HotkeyRegistry& registry = hotkeyRegistry();
    registry.receiverWindow = receiver;
    const int systemModifiers = translateHotkeyModifiers(modifiers);
    // Hooking a missing window fails and leaves the relay to the next registration.
    if (!registry.relayInstalled && owner) {
        // Set once and not cleared when the owner is destroyed, so a later registration does not
        // take the relay over.
        registry.relayInstalled = true;
        registry.relayOwner = owner;
    }
    // Counted before the grab: if the first attempt is refused, the next one gets 33002.
    ++registry.idCounter;
    registry.lastId = firstHotkeyId - 1 + registry.idCounter;
    const auto& backend = installedBackend();
    if (backend && backend->grab(registry.lastId, systemModifiers, virtualKey)) {
        return registry.lastId;
    }
    return 0;
}

void relayHotkey(int id)
{
    const HotkeyRegistry& registry = hotkeyRegistry();
    // The relay belongs to its owner window: with the window gone there is nothing to relay.
    if (!registry.relayOwner) {
        return;
    }
    // At most one identifier of 33001..lastId can equal id, so the scan sends at most once.
    if (id >= firstHotkeyId && id <= registry.lastId && registry.receiverWindow) {
        // The event can live on the stack because sendEvent delivers it before returning and does
        // not take ownership.
        FeedbackEvent event(id, 0);
        QCoreApplication::sendEvent(registry.receiverWindow, &event);
    }
}

}  // namespace zaq

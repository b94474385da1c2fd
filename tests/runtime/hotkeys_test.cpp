// The hot key registry and relay, on the fake grab backend.
#include "runtime/hotkeys.h"

#include <QCoreApplication>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <utility>
#include <vector>

namespace zaq {
namespace {

// Windows virtual-key codes for the function keys, 0x71 to 0x73.
constexpr int F2 = 113, F3 = 114, F4 = 115;

// Gives each test an empty registry, a fake backend and a label whose feedback is collected as
// pairs of integers. Registry and backend are global, so without the reset identifiers would go on
// counting from the previous test.
class HotkeysTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        hotkeyRegistry() = {};
        auto backend = std::make_unique<FakeHotkeyBackend>();
        // Taken before the move, which empties the unique pointer. The registry side owns the
        // backend, so this pointer is not for use once a test has installed another one.
        fake = backend.get();
        setHotkeyBackend(std::move(backend));
        QObject::connect(&label, &FeedbackLabel::feedback, [this](int id, int extra) { received.push_back({id, extra}); });
    }

    // Runs before the members are destroyed, so the backend goes while window and label still
    // exist.
    void TearDown() override { setHotkeyBackend(nullptr); }

    QWidget window;
    // Declared after its parent on purpose: members are destroyed in reverse order, so the label
    // detaches itself first. The other way round the window would try to delete a member.
    FeedbackLabel label{&window};
    FakeHotkeyBackend* fake = nullptr;
    std::vector<std::pair<int, int>> received;
};

// An identifier is 33000 plus the number of the attempt, and a refusal returns 0 but uses up its
// number. With F2 refused, three attempts give 0, 33002 and 33003. A key already granted with the
// same modifiers is refused the second time.
TEST_F(HotkeysTest, NumbersEveryAttemptAndRefusedOnesStillCount)
{
    struct Case {
        const char* name;
        std::vector<int> refused;
        std::vector<int> keys;
        std::vector<int> ids;
    };
    const Case cases[] = {
        {"all granted", {}, {F2, F3, F4}, {33001, 33002, 33003}},
        {"F2 held elsewhere", {F2}, {F2, F3, F4}, {0, 33002, 33003}},
        {"F3 held elsewhere", {F3}, {F2, F3, F4}, {33001, 0, 33003}},
        {"all held elsewhere", {F2, F3, F4}, {F2, F3, F4}, {0, 0, 0}},
        {"same key twice", {}, {F2, F2, F3}, {33001, 0, 33003}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Puts the count back to zero, so the expected identifiers of each case start at 33001.
        hotkeyRegistry() = {};
        auto backend = std::make_unique<FakeHotkeyBackend>();
        for (const int key : c.refused) {
            backend->refuseKey(key);
        }
        setHotkeyBackend(std::move(backend));
        std::vector<int> ids;
        for (const int key : c.keys) {
            ids.push_back(registerHotkey(&window, &label, 0, key));
        }
        EXPECT_EQ(ids, c.ids);
        // Both counters follow attempts, not successes: after three refusals they stand at 3 and
        // 33003.
        EXPECT_EQ(hotkeyRegistry().idCounter, int(c.keys.size()));
        EXPECT_EQ(hotkeyRegistry().lastId, 33000 + int(c.keys.size()));
    }
}

TEST_F(HotkeysTest, WithoutBackendEveryRegistrationIsRefusedAndCounted)
{
    setHotkeyBackend(nullptr);
    EXPECT_EQ(registerHotkey(&window, &label, 0, F2), 0);
    EXPECT_EQ(registerHotkey(&window, &label, 0, F3), 0);
    EXPECT_EQ(hotkeyRegistry().lastId, 33002);

    auto backend = std::make_unique<FakeHotkeyBackend>();
    setHotkeyBackend(std::move(backend));
    // The two refusals before used up 33001 and 33002, so the first granted registration is the
    // third attempt.
    EXPECT_EQ(registerHotkey(&window, &label, 0, F4), 33003);
}

TEST_F(HotkeysTest, PressRunsTheReceiversHandlerBeforeTheRelayReturns)
{
    ASSERT_EQ(registerHotkey(&window, &label, 0, F2), 33001);
    ASSERT_EQ(registerHotkey(&window, &label, 0, F3), 33002);
    ASSERT_EQ(registerHotkey(&window, &label, 0, F4), 33003);

    // No event loop runs here: whatever arrived was delivered inside the calls.
    fake->press(F4);
    EXPECT_EQ(received, (std::vector<std::pair<int, int>>{{33003, 0}}));
    // Calling the relay directly takes the same way to the receiver as a key press.
    relayHotkey(33001);
    fake->press(F3);
    fake->press(F3);  // auto-repeat: each press is relayed
    EXPECT_EQ(received, (std::vector<std::pair<int, int>>{{33003, 0}, {33001, 0}, {33002, 0}, {33002, 0}}));
}

// Three attempts span 33001 to 33003, so 33000 and 33004 test the values just outside both ends.
TEST_F(HotkeysTest, IdentifiersOutsideTheRegisteredRangeRelayNothing)
{
    fake->refuseKey(F3);
    registerHotkey(&window, &label, 0, F2);
    registerHotkey(&window, &label, 0, F3);
    registerHotkey(&window, &label, 0, F4);

    fake->press(F3);  // refused: never grabbed
    for (const int id : {0, -1, 33000, 33004, 40000}) {
        relayHotkey(id);
    }
    EXPECT_TRUE(received.empty());
}

// There is one receiver for all hot keys, not one per key. F2 was registered for the first label,
// yet its press arrives at the second with its own identifier 33001.
TEST_F(HotkeysTest, EveryRegistrationOverwritesTheReceiver)
{
    FeedbackLabel other(&window);
    std::vector<int> otherReceived;
    QObject::connect(&other, &FeedbackLabel::feedback, [&](int id, int) { otherReceived.push_back(id); });
    fake->refuseKey(F3);

    registerHotkey(&window, &label, 0, F2);
    EXPECT_EQ(registerHotkey(&window, &other, 0, F3), 0);  // refused, still takes the receiver
    fake->press(F2);
    EXPECT_TRUE(received.empty());
    EXPECT_EQ(otherReceived, std::vector<int>{33001});
}

TEST_F(HotkeysTest, RelayBelongsToTheFirstOwnerForGood)
{
    // Held by pointer so that the test can destroy the windows one at a time and in its own order.
    auto first = std::make_unique<QWidget>();
    auto second = std::make_unique<QWidget>();
    registerHotkey(nullptr, &label, 0, F2);  // hooking no window installs nothing
    EXPECT_FALSE(hotkeyRegistry().relayInstalled);
    // The first real window becomes the relay's owner, and the later registration with another
    // window does not change that.
    registerHotkey(first.get(), &label, 0, F3);
    registerHotkey(second.get(), &label, 0, F4);
    EXPECT_EQ(hotkeyRegistry().relayOwner, first.get());

    second.reset();
    // F2 was granted although no window was given, so it relays as long as the owner lives. The
    // second window's end has no effect.
    fake->press(F2);
    EXPECT_EQ(received.size(), 1u);

    first.reset();
    // With the owner gone nothing is relayed any more, not even F4, which was registered with the
    // other window.
    fake->press(F2);
    fake->press(F4);
    EXPECT_EQ(received.size(), 1u);
}

// Codes 1, 2 and 4 stand for Control, Shift and Alt, and sums of two combine their flags: 5
// becomes Control with Alt. The values 7 and -1 come out as the same number.
TEST_F(HotkeysTest, ModifierCodesBecomeSystemFlags)
{
    const std::pair<int, int> cases[] = {
        {0, 0},
        {1, HotkeyControl},
        {2, HotkeyShift},
        {4, HotkeyAlt},
        {3, HotkeyControl | HotkeyShift},
        {5, HotkeyControl | HotkeyAlt},
        {6, HotkeyShift | HotkeyAlt},
        {7, 7},
        {8, HotkeyWin},
        {-1, -1},
    };
    // A new key per round ties the last recorded grab to this round's registration.
    int key = 65;
    for (const auto& [code, flags] : cases) {
        SCOPED_TRACE(code);
        EXPECT_EQ(translateHotkeyModifiers(code), flags);
        ASSERT_NE(registerHotkey(&window, &label, code, key), 0);
        EXPECT_EQ(fake->grabs().back().modifiers, flags);
        EXPECT_EQ(fake->grabs().back().virtualKey, key);
        ++key;
    }
}

// Key and modifiers together identify a hot key, so the second registration is no duplicate, and a
// press reaches only the exact combination.
TEST_F(HotkeysTest, SameKeyWithOtherModifiersIsAnotherHotkey)
{
    EXPECT_EQ(registerHotkey(&window, &label, 0, F2), 33001);
    EXPECT_EQ(registerHotkey(&window, &label, 1, F2), 33002);
    fake->press(F2, HotkeyControl);
    fake->press(F2);
    EXPECT_EQ(received, (std::vector<std::pair<int, int>>{{33002, 0}, {33001, 0}}));
}

// The relayed events above carry 0 as second value, so a label that dropped it would go unnoticed.
// This event is sent directly with 9 in that place.
TEST_F(HotkeysTest, LabelPassesBothIntegersOfTheEvent)
{
    FeedbackEvent event(7, 9);
    EXPECT_TRUE(QCoreApplication::sendEvent(&label, &event));
    EXPECT_EQ(received, (std::vector<std::pair<int, int>>{{7, 9}}));
}

}  // namespace
}  // namespace zaq

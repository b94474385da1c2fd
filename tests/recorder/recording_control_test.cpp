// The three commands in every recording state, from the buttons and from the hot keys.
#include <string>

#include "recording_fixture.h"

namespace zaq::test {
namespace {

// Checks start, stop and pause/continue from each recording state, by button click and by hot key,
// against a table of expected outcomes. Each run loads a fresh window, brings it into a state by
// calling its methods directly, then issues the command through the route under test and compares
// caption, timer, indicator, window position and frame count. The enum values index the name,
// button and key arrays, so their order must match those arrays. The remaining tests cover
// appended frames, hot key numbers, a refused key and capture by the real timer.
enum class State { Idle, Recording, Stopped, Paused };
enum class Command { Start, Stop, PauseOrContinue };
enum class Route { Button, Hotkey };

struct Expected {
    QString caption;
    int period;
    std::uint32_t indicator;
    // As returned by positionState: 2 goes with a minimised window, 0 with one that is not.
    int position;
    // When false, the frame count must stay exactly as it was before the command.
    bool listEmptied;
};

struct Case {
    State state;
    Command command;
    Expected expected;
};

// The indicator each state leaves: a tick in Recording turned it red; stop makes it white, pause red.
std::uint32_t indicatorIn(State state)
{
    return state == State::Recording || state == State::Paused ? kIndicatorRed : kIndicatorWhite;
}

const std::vector<Case>& cases()
{
    static const std::vector<Case> table = [] {
        std::vector<Case> t;
        for (State s : {State::Idle, State::Recording, State::Stopped, State::Paused}) {
            // Start does not touch the indicator, so the colour of the earlier state remains: red
            // from Paused, white from Stopped. Of the three commands only this one empties the
            // list.
            t.push_back({s, Command::Start, {recordingCaption(), 50, indicatorIn(s), 2, true}});
            t.push_back({s, Command::Stop, {stoppedCaption(), 0, kIndicatorWhite, 0, false}});
            // Recording is the one state in which this command pauses. In the others, Idle
            // included, it starts capturing and keeps the frames already there.
            if (s == State::Recording) {
                t.push_back({s, Command::PauseOrContinue, {pausedCaption(), 0, kIndicatorRed, 0, false}});
            } else {
                t.push_back({s, Command::PauseOrContinue, {recordingCaption(), 50, indicatorIn(s), 2, false}});
            }
        }
        return t;
    }();
    return table;
}

std::string describe(const Case& c, Route route)
{
    static const char* states[] = {"Idle", "Recording", "Stopped", "Paused"};
    static const char* commands[] = {"start", "stop", "pause/continue"};
    return std::string(commands[int(c.command)]) + " in " + states[int(c.state)] +
           (route == Route::Button ? " by button" : " by hot key");
}

class RecordingControlTest : public RecorderFixture {
protected:
    // Brings the fresh window into `state`, with frames in the list except in Idle.
    void enter(State state)
    {
        if (state == State::Idle) return;
        // Calls the window's methods directly, so reaching a state does not depend on the buttons
        // or keys being tested.
        window_->startRecording();
        // Puts frames in the list, without which an emptied list could not be told from an
        // untouched one. `tick` waits for them to land, so the count is settled before the command
        // runs.
        tick();
        tick();
        tick();
        if (state == State::Stopped) window_->stopRecording();
        if (state == State::Paused) window_->pauseOrContinueRecording();
    }

    void run(Command command, Route route)
    {
        static const char* buttons[] = {"按钮1", "按钮2", "按钮4"};
        static const int keys[] = {113, 114, 115};
        // Both arrays follow the order of Command: Stop is 1, giving 按钮2 or key 114.
        if (route == Route::Button) {
            button(buttons[int(command)])->click();
        } else {
            hotkeys_->press(keys[int(command)]);
        }
    }
};

TEST_F(RecordingControlTest, StartsIdleWithNothingRunning)
{
    load({plainImage(8, 8, 0xFF0000)});
    EXPECT_EQ(window_->windowTitle(), idleCaption());
    EXPECT_EQ(timer()->period(), 0);
    EXPECT_EQ(indicator()->backgroundColour(), kIndicatorWhite);
    EXPECT_EQ(globals_.frames.count(), 0u);
}

TEST_F(RecordingControlTest, EveryCommandInEveryStateByButtonAndHotKey)
{
    for (Route route : {Route::Button, Route::Hotkey}) {
        for (const Case& c : cases()) {
            SCOPED_TRACE(describe(c, route));
            load({plainImage(8, 8, 0x00FF00)});
            enter(c.state);
            const std::size_t framesBefore = globals_.frames.count();
            run(c.command, route);
            EXPECT_EQ(window_->windowTitle(), c.expected.caption);
            EXPECT_EQ(timer()->period(), c.expected.period);
            EXPECT_EQ(indicator()->backgroundColour(), c.expected.indicator);
            EXPECT_EQ(positionState(window_.get()), c.expected.position);
            EXPECT_EQ(window_->isMinimized(), c.expected.position == 2);
            EXPECT_EQ(globals_.frames.count(), c.expected.listEmptied ? 0u : framesBefore);
            // Called by hand to clear the window and backends between cases. The framework calls
            // it once more after the last case, so it must cope with a window that is already
            // gone.
            TearDown();
        }
    }
}

TEST_F(RecordingControlTest, ContinueAppendsToTheKeptFrames)
{
    // The two widths differ so that each stored frame shows which grab it came from.
    load({plainImage(8, 8, 0xFF0000), plainImage(16, 8, 0x0000FF)});
    window_->pauseOrContinueRecording();  // F4 right after start-up records into the empty list
    tick();
    window_->stopRecording();
    window_->pauseOrContinueRecording();
    tick();
    ASSERT_EQ(globals_.frames.count(), 2u);
    // Positions in the frame list start at 1. The earlier frame must still come first.
    EXPECT_EQ(frameFacts(1).width, 8);
    EXPECT_EQ(frameFacts(2).width, 16);
}

TEST_F(RecordingControlTest, HotKeysGetTheirNumbersAndUnknownIdsDoNothing)
{
    load({plainImage(8, 8, 0xFF0000)});
    EXPECT_EQ(globals_.hotkeyStartId, 33001);
    EXPECT_EQ(globals_.hotkeyStopId, 33002);
    EXPECT_EQ(globals_.hotkeyPauseId, 33003);
    EXPECT_EQ(hotkeys_->idForKey(113), 33001);
    EXPECT_EQ(hotkeys_->idForKey(115), 33003);

    // 33000 and 33004 lie just outside the assigned range of 33001 to 33003.
    for (int id : {0, 33000, 33004, -1}) {
        window_->hotkeyFeedback(id, 0);
        EXPECT_EQ(window_->windowTitle(), idleCaption()) << id;
        EXPECT_EQ(timer()->period(), 0) << id;
    }
    // The feedback event of 标签1 reaches the handler once per press.
    window_->hotkeyFeedback(33003, 0);
    EXPECT_EQ(window_->windowTitle(), recordingCaption());
    // A press delivered twice would pause and at once continue, leaving the recording caption, so
    // the paused caption proves a single delivery.
    hotkeys_->press(115);
    EXPECT_EQ(window_->windowTitle(), pausedCaption());
}

TEST_F(RecordingControlTest, RefusedStopKeyLeavesTheOthersWorking)
{
    // Key 114 is refused, which leaves its id at 0. The pause key still gets 33003, so the numbers
    // do not move up to fill the gap.
    load({plainImage(8, 8, 0xFF0000)}, {114});
    EXPECT_EQ(globals_.hotkeyStartId, 33001);
    EXPECT_EQ(globals_.hotkeyStopId, 0);
    EXPECT_EQ(globals_.hotkeyPauseId, 33003);

    hotkeys_->press(113);
    EXPECT_EQ(window_->windowTitle(), recordingCaption());
    // The refused key has no effect: the caption and the running timer stay as the start left
    // them.
    hotkeys_->press(114);
    EXPECT_EQ(window_->windowTitle(), recordingCaption());
    EXPECT_EQ(timer()->period(), 50);
    hotkeys_->press(115);
    EXPECT_EQ(window_->windowTitle(), pausedCaption());
    // Its button still works.
    button("按钮2")->click();
    EXPECT_EQ(window_->windowTitle(), stoppedCaption());
}

TEST_F(RecordingControlTest, TheTimerDrivesTheCapture)
{
    load({plainImage(8, 8, 0xFF0000)});
    window_->startRecording();
    // Unlike `tick`, this relies on the event loop to deliver the timer's own ticks. Three frames
    // show that it repeats, and the limit only bounds a failing run.
    ASSERT_TRUE(QTest::qWaitFor([&] { return globals_.frames.count() >= 3; }, 10000));
    window_->stopRecording();
    const std::size_t stopped = globals_.frames.count();
    // Keeps the event loop running after the stop, so a stray tick or a late frame would change
    // the count.
    QTest::qWait(200);
    EXPECT_EQ(globals_.frames.count(), stopped);
}

}  // namespace
}  // namespace zaq::test

/*
 * Tests TurboClicker. While an allowed mouse's left or right button is held and the matching turbo
 * setting is on, it posts an up-then-down pair every interval, starting one interval after the
 * press. The fixture drives it the way the event tap does: hold() changes the fake HID button
 * mask, passes the event to handleEvent and then drains virtual time, so timers that re-read the
 * mask see the button's real state. clicks() turns what the fake posted into short labels and
 * shows a scroll-wheel event as "reset". Interval draws go through an injected function that
 * records each range and returns its upper bound, which makes random intervals predictable.
 */
#include "mouse/TurboClicker.h"

#include "common/VirtualTimeEnvironment.h"
#include "support/TestSupport.h"
#include "support/app/FakeMouseInput.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using platform::InputEvent;
using platform::InputEventType;

// The only sender the fixture allows; any other sender id is ignored.
constexpr std::uint64_t mouse = 77;

// Builds an event that carries only a type and a sender, and no other fields.
InputEvent press(InputEventType type, std::uint64_t sender = mouse) {
    InputEvent event;
    event.type = type;
    event.senderID = sender;
    return event;
}

// The clicker's queue and timers on virtual time; the HID state and what is posted are the fake's.
class Turbo : public ::testing::Test {
  protected:
    // Both buttons repeat, with the default interval and no pause.
    Turbo() {
        record.turboLeftClick = true;
        record.turboRightClick = true;
        clicker.updateSettings(record);
        clicker.setAllowedSenders({mouse});
    }
    // The user presses (or releases) a button: the HID state changes, then the tap sees the event.
    void hold(int which, bool down) {
        // Bit 0 of buttonsDown is the left button and bit 1 the right; the mask must change before
        // handleEvent, as it does for a real press.
        if (down)
            input.buttonsDown |= 1u << which;
        else
            input.buttonsDown &= ~(1u << which);
        auto type = which == 0 ? (down ? InputEventType::leftMouseDown : InputEventType::leftMouseUp)
                               : (down ? InputEventType::rightMouseDown : InputEventType::rightMouseUp);
        clicker.handleEvent(press(type));
        // Runs the queued work the event caused without moving virtual time, so no repeat timer
        // fires here.
        time.runUntilIdle();
    }
    std::vector<std::string> clicks() {
        std::vector<std::string> lines;
        for (const auto& [event, at] : input.take()) {
            switch (event.type) {
            case InputEventType::leftMouseDown: lines.push_back("L down"); break;
            case InputEventType::leftMouseUp: lines.push_back("L up"); break;
            case InputEventType::rightMouseDown: lines.push_back("R down"); break;
            case InputEventType::rightMouseUp: lines.push_back("R up"); break;
            // The clicker posts a scroll-wheel event when a repeat ends, so it is labelled as the
            // reset.
            case InputEventType::scrollWheel: lines.push_back("reset"); break;
            default: lines.push_back("other");
            }
        }
        return lines;
    }

    VirtualTimeEnvironment time;
    test::FakeMouseInput input;
    std::vector<std::pair<double, double>> drawn;
    MouseEnhancements record;
    // The two serial queues let a test advance the tap queue on its own, and 4242 matches the
    // owner the fake reports in the own-window case.
    TurboClicker clicker{TurboClickerEnvironment{input, time.serial("taps"), time.serial("turbo"), 4242,
                                                 [this](double low, double high) {
                                                     drawn.emplace_back(low, high);
                                                     // Returning the upper bound makes every random
                                                     // interval the maximum: 80 ms for a 50–80 range.
                                                     return high;
                                                 }}};
};

TEST_F(Turbo, HoldingTheLeftButtonClicksEveryIntervalFromOneIntervalAfterThePress) {
    input.pointer = {300, 200};
    hold(0, true);
    // At 49 ms nothing is posted; at 50 ms the first pair arrives.
    time.advance(Seconds(0.049));
    EXPECT_TRUE(clicks().empty()) << "not at once";
    time.advance(Seconds(0.001));
    auto first = input.take();
    ASSERT_EQ(first.size(), 2u);
    // The up comes first and closes the real press, then the synthetic down follows at the
    // pointer, with click state 1, at the HID tap point.
    EXPECT_EQ(first[0].event.type, InputEventType::leftMouseUp);
    EXPECT_EQ(first[1].event.type, InputEventType::leftMouseDown);
    EXPECT_EQ(first[1].event.x, 300);
    EXPECT_EQ(first[1].event.clickState, 1);
    EXPECT_EQ(first[1].at, TapPoint::hid);
    // 100 ms more makes two more intervals, and so two more pairs.
    time.advance(Seconds(0.1));
    EXPECT_EQ(clicks(), (std::vector<std::string>{"L up", "L down", "L up", "L down"}));

    // The real release is the click's up: nothing more is posted, so the application sees one up.
    hold(0, false);
    EXPECT_TRUE(clicks().empty());
    time.advance(Seconds(1));
    EXPECT_TRUE(clicks().empty());
}

// Only the tap queue is advanced, so the timer fires while the mask still says down. The expected
// lines are the timer's up and down followed by one closing up, and nothing comes later.
TEST_F(Turbo, ARealReleaseThatCameBeforeTheLastSyntheticDownIsClosedWithAnUp) {
    hold(0, true);
    time.advance(Seconds(0.05));
    clicks();
    // The release passes the tap just as the timer is due; the HID state still says down when the timer
    // runs, so its down reaches the application after the real up and must be closed.
    time.serial("taps").advance(Seconds(0.05));
    clicker.handleEvent(press(InputEventType::leftMouseUp));
    time.runUntilIdle();
    input.buttonsDown = 0;
    EXPECT_EQ(clicks(), (std::vector<std::string>{"L up", "L down", "L up"}));
    time.advance(Seconds(1));
    EXPECT_TRUE(clicks().empty());
}

// The timer finds the mask clear, posts nothing and ends the repeat; the release that arrives
// later is the single up the application sees.
TEST_F(Turbo, ATimerThatFindsTheButtonReleasedEndsTheRepeatAndLeavesTheUpToTheRelease) {
    hold(0, true);
    time.advance(Seconds(0.05));
    clicks();
    input.buttonsDown = 0; // released, and the release has not reached the tap yet
    time.advance(Seconds(0.05));
    EXPECT_TRUE(clicks().empty());
    EXPECT_FALSE(clicker.repeatingButton());
    hold(0, false);
    EXPECT_TRUE(clicks().empty()) << "the release is the one up";
}

TEST_F(Turbo, ModifiersHeldDuringARepeatAreCarriedAndResetAtItsEnd) {
    // Only the 0x20000 bit of the held flags is expected on the posted up; the 0x100 bit is
    // dropped.
    input.modifierFlags = 0x20000 | 0x100;
    hold(1, true);
    time.advance(Seconds(0.05));
    auto posted = input.take();
    ASSERT_EQ(posted.size(), 2u);
    EXPECT_EQ(posted[0].event.flags, 0x20000u);
    // Releasing the right button posts one scroll-wheel event at the session tap point with zero
    // flags.
    hold(1, false);
    auto ending = input.take();
    ASSERT_EQ(ending.size(), 1u);
    EXPECT_EQ(ending[0].event.type, InputEventType::scrollWheel);
    EXPECT_EQ(ending[0].event.flags, 0u);
    EXPECT_EQ(ending[0].at, TapPoint::session);
}

// Each case holds the button in the mask, so only the event itself or the settings keep the
// clicker idle. Setups are never undone, and the pause comes last so the earlier cases run
// unpaused.
TEST_F(Turbo, PressesThatMustNotRepeatPassUntouched) {
    struct Case {
        const char* what;
        std::function<void()> setUp;
        InputEvent event;
    };
    std::vector<Case> cases{
        {"another mouse", [] {}, press(InputEventType::leftMouseDown, 99)},
        {"no attached HID event", [] {}, press(InputEventType::leftMouseDown, 0)},
        {"own window under the pointer", [this] { input.owner = 4242; },
         [] {
             auto event = press(InputEventType::leftMouseDown);
             event.setIntegerField(mouseField::windowUnderPointer, 12);
             return event;
         }()},
        {"a marked click", [] {},
         [] {
             auto event = press(InputEventType::leftMouseDown);
             event.setIntegerField(platform::inputField::sourceUserData, platform::ownEventMarker);
             return event;
         }()},
        {"paused",
         [this] {
             record.turboPaused = true;
             clicker.updateSettings(record);
         },
         press(InputEventType::leftMouseDown)},
    };
    for (auto& c : cases) {
        c.setUp();
        input.buttonsDown = 1;
        clicker.handleEvent(c.event);
        time.advance(Seconds(0.2));
        EXPECT_TRUE(clicks().empty()) << c.what;
        EXPECT_FALSE(clicker.repeatingButton()) << c.what;
    }
}

// A right press takes over from the left repeat, and only right pairs follow.
TEST_F(Turbo, ARightPressTakesOverAndPausingStopsAtOnce) {
    hold(0, true);
    hold(1, true);
    time.advance(Seconds(0.05));
    EXPECT_EQ(clicks(), (std::vector<std::string>{"R up", "R down"}));
    hold(0, false);
    // The repeat follows the right button, so releasing the left one changes nothing.
    EXPECT_EQ(clicker.repeatingButton(), 1) << "releasing another button changes nothing";
    // Pausing cancels the pending timer even though the button is still held.
    record.turboPaused = true;
    clicker.updateSettings(record);
    time.runUntilIdle();
    time.advance(Seconds(0.2));
    EXPECT_TRUE(clicks().empty()) << "no more clicks, and the button is still held";
}

// Three ways to end a repeat while the button is held. None of them posts an up, because the real
// release will bring one.
TEST_F(Turbo, ARepeatEndedWhileTheButtonIsStillHeldLeavesTheOneUpToTheRelease) {
    struct Case {
        const char* what;
        std::function<void()> end;
    };
    std::vector<Case> cases{
        {"paused",
         [this] {
             record.turboPaused = true;
             clicker.updateSettings(record);
         }},
        {"switched off",
         [this] {
             record.turboLeftClick = false;
             record.turboRightClick = false;
             clicker.updateSettings(record);
         }},
        {"tap removed", [this] { clicker.stop(); }},
    };
    // Each case turns the clicker back on and unpaused first, since the previous case left it off,
    // paused or stopped.
    for (const auto& c : cases) {
        record.turboLeftClick = true;
        record.turboRightClick = true;
        record.turboPaused = false;
        clicker.updateSettings(record);
        hold(0, true);
        time.advance(Seconds(0.05));
        ASSERT_EQ(clicks(), (std::vector<std::string>{"L up", "L down"})) << c.what;
        c.end();
        time.runUntilIdle();
        EXPECT_FALSE(clicker.repeatingButton()) << c.what;
        EXPECT_TRUE(clicks().empty()) << c.what << ": an up now would be followed by the release's own";
        // The user lets go; the paused or removed tap may not even see it.
        input.buttonsDown = 0;
        time.advance(Seconds(0.2));
        EXPECT_TRUE(clicks().empty()) << c.what;
    }
}

TEST_F(Turbo, IntervalsAreClampedAndDrawnAfreshForEveryClick) {
    // A 2 ms setting is raised to 5 ms, so one pair has been posted 5 ms after the press.
    record.turboInterval = 2;
    clicker.updateSettings(record);
    hold(0, true);
    time.advance(Seconds(0.005));
    EXPECT_EQ(clicks().size(), 2u) << "2 ms counts as 5 ms";
    hold(0, false);
    clicks();

    // With random on, each draw returns 80 ms, so pairs land at 80 and 160 ms within 170 ms,
    // giving four events. Three draws are expected: one for each interval scheduled, including the
    // one after the second click.
    record.turboInterval = 50;
    record.turboIntervalMax = 80;
    record.turboRandom = true;
    clicker.updateSettings(record);
    hold(0, true);
    time.advance(Seconds(0.17));
    EXPECT_EQ(clicks().size(), 4u) << "two clicks 80 ms apart, as drawn";
    EXPECT_EQ(drawn.size(), 3u);
    for (const auto& range : drawn) EXPECT_EQ(range, std::make_pair(50.0, 80.0));
    MouseEnhancements slow;
    slow.turboInterval = 900;
    // A 900 ms setting is capped at 0.5 s.
    EXPECT_DOUBLE_EQ(slow.nextTurboInterval(), 0.5);
}

} // namespace
} // namespace kivo

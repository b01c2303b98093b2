/*
 * Tests SmoothScroller on virtual time. Wheel steps become per-axis glide curves, and display-link
 * frames post continuous scroll events to FakeMouseInput at the session tap, phased as open (1),
 * continue (2) and close (4). The fixture builds the scroller from the fake input, the virtual
 * clock, a serial "display-link" queue, a background queue and a link factory; a test may replace
 * the factory before calling make again. Time moves only by advance or runUntilIdle, so frame
 * counts and streak timing are exact. DisplayLink is also tested alone: its period follows the
 * chosen display, and it emits nothing while stopped.
 */
#include "mouse/SmoothScroller.h"

#include "common/VirtualTimeEnvironment.h"
#include "platform/control/InputControl.h"
#include "platform/core/Machine.h"
#include "platform/services/InputState.h"
#include "support/TestSupport.h"
#include "support/app/FakeMouseInput.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using platform::InputEventType;

// The scroller on one virtual time: the display link's frames come from its own queue, stepped by the
// test, on the default machine's displays (the built-in one at 120 Hz, the external one at 60 Hz).
class SmoothScrolling : public ::testing::Test {
  protected:
    std::shared_ptr<SmoothScroller> make() {
        return SmoothScroller::create({input, time.clock(), time.serial("display-link"), time.background(), makeLink});
    }
    void step(double vertical, double horizontal = 0) {
        // Every step uses duration 0.38 and the same flags. The posted events carry these flags
        // without the low bit, as the masked-flag check expects.
        scroller->addWheelStep(0x20000 | 0x1, vertical, horizontal, 0.38, 0.4, 0.5);
    }
    // The posted scroll events (the one made at creation left out).
    std::vector<SyntheticEvent> scrolls() {
        std::vector<SyntheticEvent> events;
        for (const auto& posted : input.take()) {
            // Every posted event must target the session tap. Non-continuous ones, such as the
            // scroll made at creation, are dropped.
            EXPECT_EQ(posted.at, TapPoint::session);
            if (posted.event.continuous) events.push_back(posted.event);
        }
        return events;
    }
    static std::vector<std::int64_t> phases(const std::vector<SyntheticEvent>& events) {
        std::vector<std::int64_t> result;
        for (const auto& event : events) result.push_back(event.phase);
        return result;
    }

    test::TempMachine machine;
    VirtualTimeEnvironment time;
    test::FakeMouseInput input;
    std::function<std::unique_ptr<platform::DisplayLink>(Scheduler&, platform::DisplayLink::OutputHandler)> makeLink =
        [](Scheduler& thread, platform::DisplayLink::OutputHandler handler) {
            return platform::DisplayLink::create(thread, std::move(handler));
        };
    // Initialised after the other members because make reads input, time and makeLink, so the
    // declaration order matters.
    std::shared_ptr<SmoothScroller> scroller = make();
};

TEST_F(SmoothScrolling, OneStepGlidesFortyPixelsInPhasedFramesAndClosesTheGesture) {
    // Draining the queues lets the creation scroll post before it is checked.
    time.runUntilIdle();
    auto warmUp = input.take();
    ASSERT_EQ(warmUp.size(), 1u) << "one zero-length scroll at creation";
    EXPECT_EQ(warmUp[0].event.wheel1, 0);
    EXPECT_FALSE(warmUp[0].event.continuous);

    // The pointer is on display 2, the 60 Hz external one, so framePeriod becomes 1/60.
    input.display = 2;
    step(1);
    auto state = scroller->snapshot();
    EXPECT_EQ(state.streak, 1);
    EXPECT_DOUBLE_EQ(state.glideY.duration, 0.38);
    EXPECT_DOUBLE_EQ(state.glideY.exponent, 3.75);
    // 315.79 is 40 × 3 / 0.38: a 40-pixel target over 0.38 s.
    EXPECT_NEAR(state.glideY.startVelocity, 315.79, 0.01);
    EXPECT_NEAR(state.framePeriod, 1.0 / 60, 1e-12) << "the period of the display under the pointer";
    auto first = scrolls();
    ASSERT_EQ(first.size(), 1u) << "the first frame goes out at once";
    EXPECT_EQ(first[0].phase, 1);

    time.advance(Seconds(1));
    auto rest = scrolls();
    ASSERT_GE(rest.size(), 10u);
    EXPECT_EQ(rest.back().phase, 4);
    EXPECT_EQ(rest.back().wheel1, 0);
    rest.pop_back();
    // Whole pixels (wheel1) must sum to exactly 40, while the fractional fixed1 values only come
    // within half a pixel.
    std::int64_t total = first[0].wheel1;
    double exact = first[0].fixed1;
    for (const auto& event : rest) {
        EXPECT_EQ(event.phase, 2);
        EXPECT_EQ(event.flags, 0x20000u) << "the step's modifiers, masked";
        EXPECT_EQ(event.wheel2, 0);
        total += event.wheel1;
        exact += event.fixed1;
    }
    EXPECT_EQ(total, 40);
    // A last frame whose rounding adds no whole pixel is not posted; its fraction never shows.
    EXPECT_NEAR(exact, 40, 0.5);
    EXPECT_FALSE(scroller->snapshot().gliding);
    // The next frame finds no glide and the link stops.
    time.advance(Seconds(0.1));
    EXPECT_FALSE(scroller->snapshot().running);
}

// Steps 0.06 s apart join a streak. Each adds 40 × (1 + 0.24 × (streak − 1)), giving 40, 49.6 and
// 59.2. The duration becomes 0.38 × (1 + (streak − 1) / 7), which is 0.489 at streak 3.
TEST_F(SmoothScrolling, QuickStepsAddUpWhileAStepTheOtherWayStartsAFreshGesture) {
    step(1);
    time.advance(Seconds(0.06));
    step(1);
    time.advance(Seconds(0.06));
    step(1);
    auto state = scroller->snapshot();
    EXPECT_EQ(state.streak, 3);
    EXPECT_NEAR(state.glideY.target, 40 + 40 * 1.24 + 40 * 1.48, 1e-9);
    EXPECT_NEAR(state.glideY.duration, 0.38 * (1 + 2.0 / 7), 1e-9);
    time.advance(Seconds(0.06));
    scrolls();
    // One reversing step posts both the close of the old gesture and the open of the new one.
    step(-1);
    auto events = scrolls();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].phase, 4) << "the reversal closes the gesture";
    EXPECT_EQ(events[1].phase, 1);
    EXPECT_LT(events[1].wheel1, 0);
    state = scroller->snapshot();
    EXPECT_EQ(state.streak, 1) << "a reversal resets the streak";
    EXPECT_DOUBLE_EQ(state.glideY.startPosition, 0);
    EXPECT_DOUBLE_EQ(state.glideY.target, -40);

    // A horizontal step leaves the vertical curve as it is.
    auto vertical = state.glideY;
    step(0, 1);
    EXPECT_EQ(scroller->snapshot().glideY, vertical);
    // The horizontal step is the second of the new streak, so its target is 40 × 1.24 = 49.6.
    EXPECT_DOUBLE_EQ(scroller->snapshot().glideX.target, 40 * 1.24);
}

TEST_F(SmoothScrolling, TheStreakStopsGrowingAtEight) {
    // Twelve steps 0.01 s apart would reach streak 12; the count holds at 8.
    for (int i = 0; i < 12; ++i) {
        step(1);
        time.advance(Seconds(0.01));
    }
    EXPECT_EQ(scroller->snapshot().streak, 8);
    // A step 0.18 s after the previous one starts over.
    time.advance(Seconds(0.18));
    step(1);
    EXPECT_EQ(scroller->snapshot().streak, 1);
}

TEST_F(SmoothScrolling, WithoutADisplayLinkTheFirstFrameGoesOutAndTheNextStepEndsTheStalledGlide) {
    // The factory returns null, so only the first frame, posted at the step, goes out. The next
    // step closes the stalled gesture (4) and opens a new one (1).
    makeLink = [](Scheduler&, platform::DisplayLink::OutputHandler) { return nullptr; };
    scroller = make();
    ASSERT_FALSE(scroller->hasDisplayLink());
    step(1);
    ASSERT_EQ(phases(scrolls()), (std::vector<std::int64_t>{1}));
    time.advance(Seconds(0.3));
    EXPECT_TRUE(scrolls().empty());
    step(1);
    EXPECT_EQ(phases(scrolls()), (std::vector<std::int64_t>{4, 1}));
}

TEST_F(SmoothScrolling, EndingTheGestureClosesItOnceAndEventsThatCannotBeMadeAreNotCounted) {
    step(1);
    scroller->endGesture();
    // The second call posts nothing, since the gesture is already closed.
    scroller->endGesture();
    EXPECT_EQ(phases(scrolls()), (std::vector<std::int64_t>{1, 4}));
    EXPECT_FALSE(scroller->snapshot().inGesture);

    // While events cannot be made, frames post nothing and sentY stays 0. The whole 40 pixels is
    // then sent once posting works again.
    input.canMakeEvents = false;
    time.advance(Seconds(1));
    step(1);
    time.advance(Seconds(0.1));
    EXPECT_EQ(scroller->snapshot().sentY, 0) << "nothing counts as sent";
    input.canMakeEvents = true;
    time.advance(Seconds(1));
    auto events = scrolls();
    std::int64_t total = 0;
    for (const auto& event : events) total += event.wheel1;
    EXPECT_EQ(total, 40) << "the whole distance once events can be made again";
}

TEST(DisplayLink, FollowsTheRefreshRateOfItsDisplayOnItsOwnQueue) {
    test::TempMachine machine;
    VirtualTimeEnvironment time;
    std::vector<double> frames;
    auto link = platform::DisplayLink::create(time.serial("link"), [&](double at) { frames.push_back(at); });
    ASSERT_TRUE(link);
    // Display 1 is the 120 Hz built-in one, so 0.1 s gives 12 frames. The unknown display 77 is
    // refused and the current display stays 1.
    ASSERT_TRUE(link->setCurrentDisplay(1));
    EXPECT_NEAR(link->actualOutputPeriod(), 1.0 / 120, 1e-12);
    EXPECT_FALSE(link->setCurrentDisplay(77));
    EXPECT_EQ(link->currentDisplay(), 1u);
    link->start();
    time.advance(Seconds(0.1));
    EXPECT_EQ(frames.size(), 12u);
    link->stop();
    time.advance(Seconds(0.1));
    EXPECT_EQ(frames.size(), 12u);

    // With the switch fault set, switching displays fails; with the create fault set, create
    // returns null.
    platform::setInputFault(platform::machineRoot(), platform::inputDisplayLinkSwitchFault, true);
    EXPECT_FALSE(link->setCurrentDisplay(2));
    platform::setInputFault(platform::machineRoot(), platform::inputDisplayLinkCreateFault, true);
    EXPECT_FALSE(platform::DisplayLink::create(time.serial("link"), [](double) {}));
}

} // namespace
} // namespace kivo

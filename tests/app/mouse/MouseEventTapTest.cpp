/*
 * Tests the mouse event tap: scaleScrollField's rescaling of one scroll axis, and a MouseEventTap
 * fed synthetic wheel and button events through handleEvent. The fixture's tap runs on
 * virtual-time schedulers and a fake input, and each test installs a profile and an enhancement
 * record with configure before sending events. handleEvent's result tells the outcome: a changed
 * event, the same event passed through, or nullopt when the tap takes it. Work the tap posts
 * elsewhere, such as the turbo toggle, runs only once the virtual time runs. Other tests cover the
 * tap's port and turbo tap across start, update and stop, and the configuration snapshot readers
 * hold.
 */
#include "mouse/MouseEventTap.h"

#include "common/VirtualTimeEnvironment.h"
#include "platform/control/InputControl.h"
#include "platform/core/Machine.h"
#include "platform/services/InputState.h"
#include "support/TestSupport.h"
#include "support/app/FakeMouseInput.h"

#include <gtest/gtest.h>

#include <limits>

namespace kivo {
namespace {

using platform::InputEvent;
using platform::InputEventType;

// Sender IDs: the fixture's serviceIDs maps every selection to `mouse` alone, so `trackpad` and
// sender 0 count as other devices.
constexpr std::uint64_t mouse = 77;
constexpr std::uint64_t trackpad = 88;

// A wheel step in every field a mouse's wheel fills in, and the attached HID event's values.
InputEvent wheel(std::uint64_t sender, std::int64_t vertical, std::int64_t horizontal = 0) {
    InputEvent event;
    event.type = InputEventType::scrollWheel;
    event.senderID = sender;
    // The line-step fields get the step itself and the finer fields ten times it: wheel(mouse, 1,
    // 4) sets the vertical ones to 1 and 10, the horizontal ones to 4 and 40.
    for (auto [field, value] : {std::pair{11u, vertical},
                                {178u, vertical},
                                {176u, vertical * 10},
                                {96u, vertical * 10},
                                {12u, horizontal},
                                {177u, horizontal},
                                {175u, horizontal * 10},
                                {97u, horizontal * 10}})
        event.setIntegerField(field, value);
    event.setDoubleField(93, static_cast<double>(vertical));
    event.setDoubleField(94, static_cast<double>(horizontal));
    event.setDoubleField(mouseField::hidScrollY, static_cast<double>(vertical));
    event.setDoubleField(mouseField::hidScrollX, static_cast<double>(horizontal));
    return event;
}

// Defaults to the chosen mouse, so a test passes `trackpad` only to check that other devices pass
// untouched.
InputEvent button(InputEventType type, std::int64_t number, std::uint64_t sender = mouse) {
    InputEvent event;
    event.type = type;
    event.senderID = sender;
    event.setIntegerField(platform::inputField::mouseButtonNumber, number);
    return event;
}

TEST(ScaleScrollField, ScalesTheFiveFieldsOfOneAxisAndRoundsHalvesAwayFromZero) {
    struct Case {
        int axis;
        double factor;
        std::int64_t line, points;
        double fixed;
        std::int64_t expectedLine, expectedPoints;
        double expectedFixed;
    };
    // The last case overflows on purpose: max / 2 times 4 and -max times 4 leave the int64 range,
    // and the results are expected clamped to max and min, while the double field simply becomes
    // 4.0.
    constexpr auto max = std::numeric_limits<std::int64_t>::max();
    for (const auto& c : std::vector<Case>{
             {1, 2.0, 1, 10, 1.0, 2, 20, 2.0},
             {1, -1.0, 3, 30, 3.0, -3, -30, -3.0},
             {2, 1.5, 1, -3, 1.0, 2, -5, 1.5},    // 1.5 -> 2, -4.5 -> -5
             {1, 1.0005, 7, 70, 7.0, 7, 70, 7.0}, // within 0.001 of 1: untouched
             {2, std::numeric_limits<double>::infinity(), 1, 1, 1.0, 1, 1, 1.0},
             {1, 4.0, max / 2, -max, 1.0, max, std::numeric_limits<std::int64_t>::min(), 4.0},
         }) {
        InputEvent event;
        // The same per-axis field numbers wheel() fills in, with axis 1 taking the vertical ones
        // and axis 2 the horizontal.
        std::uint32_t line = c.axis == 1 ? 11 : 12, hidden = c.axis == 1 ? 178 : 177, hidden2 = c.axis == 1 ? 176 : 175,
                      point = c.axis == 1 ? 96 : 97, fixed = c.axis == 1 ? 93 : 94;
        event.setIntegerField(line, c.line);
        event.setIntegerField(hidden, c.line);
        event.setIntegerField(hidden2, c.points);
        event.setIntegerField(point, c.points);
        event.setDoubleField(fixed, c.fixed);
        // The other axis's line field is set to 5 and checked unchanged, which proves only the
        // chosen axis is scaled.
        event.setIntegerField(c.axis == 1 ? 12 : 11, 5); // the other axis
        scaleScrollField(event, c.axis, c.factor);
        EXPECT_EQ(event.integerField(line), c.expectedLine) << c.axis << " " << c.factor;
        EXPECT_EQ(event.integerField(hidden), c.expectedLine);
        EXPECT_EQ(event.integerField(hidden2), c.expectedPoints);
        EXPECT_EQ(event.integerField(point), c.expectedPoints);
        EXPECT_DOUBLE_EQ(event.doubleField(fixed), c.expectedFixed);
        EXPECT_EQ(event.integerField(c.axis == 1 ? 12 : 11), 5);
    }
    // Fields the event does not carry stay absent.
    InputEvent sparse;
    // Only one field is present; scaling must neither create the others nor add any double field.
    sparse.setIntegerField(11, 2);
    scaleScrollField(sparse, 1, 3);
    EXPECT_EQ(sparse.integerFields.size(), 1u);
    EXPECT_TRUE(sparse.doubleFields.empty());
}

class MouseTap : public ::testing::Test {
  protected:
    // The selection ID is set before refreshMouseIDs, which resolves it through serviceIDs; the
    // configuration test later sees the result as mouseIDs {mouse}.
    MouseTap() {
        tap.setOnTurboToggle([this] { ++toggles; });
        tap.setSelectionID("serial:1:2:3");
        tap.refreshMouseIDs();
    }
    // Replaces the profile's default configuration and then applies the enhancement record, so
    // each call starts from plain defaults apart from what it is given.
    void configure(const MouseTuning& tuning, const MouseEnhancements& record = {},
                   std::vector<ButtonBinding> bindings = {}) {
        MouseProfile profile;
        profile.defaultConfiguration.tuning = tuning;
        profile.defaultConfiguration.bindings = std::move(bindings);
        tap.setProfile(profile);
        tap.update(record);
    }

    test::TempMachine machine;
    VirtualTimeEnvironment time;
    test::FakeMouseInput input;
    int toggles = 0;
    // Every scheduler comes from the virtual time, so nothing posted runs until a test calls
    // runUntilIdle.
    MouseEventTap tap{allConnectedMiceID,
                      MouseEventTapEnvironment{
                          .input = input,
                          .tapThread = time.serial("taps"),
                          .main = time.main(),
                          .clock = time.clock(),
                          .linkThread = time.serial("link"),
                          .global = time.background(),
                          .turboQueue = time.serial("turbo"),
                          .processID = 4242,
                          .serviceIDs = [](const std::string&) { return std::set<std::uint64_t>{mouse}; },
                      }};
};

TEST_F(MouseTap, RescalesAndInvertsTheChosenMouseOnlyAndLetsEverythingElsePass) {
    // Worked through: vertical 1 at speed 2, inverted, gives -2 and -20; horizontal 4 at 0.5 gives
    // 2 and 20; the HID scroll values follow the same factors.
    configure({.verticalScrollSpeed = 2.0, .horizontalScrollSpeed = 0.5, .invertVerticalScroll = true});
    auto changed = tap.handleEvent(wheel(mouse, 1, 4));
    ASSERT_TRUE(changed);
    EXPECT_EQ(changed->integerField(11), -2);
    EXPECT_EQ(changed->integerField(96), -20);
    EXPECT_EQ(changed->integerField(12), 2);
    EXPECT_EQ(changed->integerField(97), 20);
    EXPECT_DOUBLE_EQ(changed->doubleField(mouseField::hidScrollY), -2.0);
    EXPECT_DOUBLE_EQ(changed->doubleField(mouseField::hidScrollX), 2.0);

    auto own = wheel(mouse, 1);
    own.setIntegerField(platform::inputField::sourceUserData, platform::ownEventMarker);
    // Each of these comes back equal to what was sent: a device that is not the chosen mouse, a
    // zero sender, and an event carrying the application's own marker.
    for (const auto& untouched : {wheel(trackpad, 1), wheel(0, 1), own})
        EXPECT_EQ(tap.handleEvent(untouched), untouched);

    // Speed 1 without inversion leaves the values as they are.
    configure({});
    EXPECT_EQ(tap.handleEvent(wheel(mouse, 3, 1)), wheel(mouse, 3, 1));
}

TEST_F(MouseTap, SmoothsOnlyPlainLineStepsThatMoveAndRescalesTheRest) {
    MouseEnhancements smooth;
    smooth.smoothScrollEnabled = true;
    configure({.verticalScrollSpeed = 2.0}, smooth);
    // A plain line step is taken by the scroller instead of passed on; endGesture closes that
    // glide before the following events are checked.
    EXPECT_EQ(tap.handleEvent(wheel(mouse, 1)), std::nullopt);
    EXPECT_DOUBLE_EQ(tap.scroller().snapshot().glideY.target, 80);
    tap.scroller().endGesture();

    for (auto [field, value] : {std::pair{88u, 1}, {99u, 2}, {123u, 1}}) {
        auto event = wheel(mouse, 1);
        event.setIntegerField(field, value);
        auto passed = tap.handleEvent(event);
        ASSERT_TRUE(passed) << field;
        EXPECT_EQ(passed->integerField(11), 2) << field;
    }
    // A step whose scaled deltas are both zero passes, rescaled.
    EXPECT_TRUE(tap.handleEvent(wheel(mouse, 0, 0)));
    EXPECT_FALSE(tap.scroller().snapshot().gliding);
}

// Needs turboLeftClick with turboPaused so that button 4 acts as the toggle while no turbo tap is
// running.
TEST_F(MouseTap, ExtraButtonsOfTheMouseGoThroughTheBindingsAndTheToggleReachesTheMainQueue) {
    ButtonBinding back;
    back.button = 3;
    back.action = ButtonAction::back;
    MouseEnhancements record;
    record.turboLeftClick = true;
    record.turboPaused = true;
    record.turboToggleButton = 4;
    configure({}, record, {back});
    // Button 3 is bound to back, so both down and up are taken, and the fake input receives the
    // two replacement events; the same button from the trackpad passes unchanged.
    EXPECT_EQ(tap.handleEvent(button(InputEventType::otherMouseDown, 3)), std::nullopt);
    EXPECT_EQ(tap.handleEvent(button(InputEventType::otherMouseUp, 3)), std::nullopt);
    EXPECT_EQ(input.take().size(), 2u);
    EXPECT_EQ(tap.handleEvent(button(InputEventType::otherMouseDown, 3, trackpad)),
              button(InputEventType::otherMouseDown, 3, trackpad));

    // Button 4 is the turbo toggle button: the event is taken, but the callback is posted to the
    // main queue, so toggles stays 0 until the virtual time runs.
    EXPECT_EQ(tap.handleEvent(button(InputEventType::otherMouseDown, 4)), std::nullopt);
    EXPECT_EQ(toggles, 0) << "never on the tap thread";
    time.runUntilIdle();
    EXPECT_EQ(toggles, 1);
}

TEST_F(MouseTap, StartsOnceStopsCleanlyAndReportsARefusedTap) {
    configure({.verticalScrollSpeed = 2.0});
    // A second start returns true and keeps the same port; the later stop is likewise called twice
    // and must leave the tap uninstalled and the port invalid.
    EXPECT_TRUE(tap.start());
    auto port = tap.port();
    EXPECT_TRUE(tap.start());
    EXPECT_EQ(tap.port(), port);
    port->disableByTimeout();
    time.runUntilIdle();
    EXPECT_TRUE(port->isEnabled()) << "the callback enables itself again";
    tap.stop();
    tap.stop();
    EXPECT_FALSE(tap.isInstalled());
    EXPECT_FALSE(port->isValid());

    // Each fault alone must make start fail without leaving the tap installed; it is cleared again
    // so the next pass tests only its own fault.
    for (const char* fault : {platform::inputTapCreateFault, platform::inputTapSourceFault}) {
        platform::setInputFault(platform::machineRoot(), fault, true);
        EXPECT_FALSE(tap.start()) << fault;
        EXPECT_FALSE(tap.isInstalled());
        platform::setInputFault(platform::machineRoot(), fault, false);
    }
}

// The turbo port exists only while the tap is started and turbo clicking is on and not paused;
// update and stop add and remove it.
TEST_F(MouseTap, TheTurboTapRunsWhileTurboIsActiveAndTheMouseTapIsInstalled) {
    MouseEnhancements record;
    record.turboLeftClick = true;
    configure({}, record);
    EXPECT_FALSE(tap.turbo().port());
    ASSERT_TRUE(tap.start());
    EXPECT_TRUE(tap.turbo().port());
    record.turboPaused = true;
    tap.update(record);
    EXPECT_FALSE(tap.turbo().port());
    record.turboPaused = false;
    tap.update(record);
    EXPECT_TRUE(tap.turbo().port());
    tap.stop();
    EXPECT_FALSE(tap.turbo().port());
}

TEST_F(MouseTap, ASwappedConfigurationLeavesTheSnapshotAReaderHoldsUnchanged) {
    configure({.verticalScrollSpeed = 2.0});
    // The held pointer is a snapshot: a later configure swaps in a new configuration without
    // changing the old one.
    auto held = tap.configuration();
    configure({.verticalScrollSpeed = 3.0});
    EXPECT_DOUBLE_EQ(held->tuning.verticalScrollSpeed, 2.0);
    EXPECT_DOUBLE_EQ(tap.configuration()->tuning.verticalScrollSpeed, 3.0);
    EXPECT_EQ(tap.configuration()->mouseIDs, std::vector<std::uint64_t>{mouse});
}

} // namespace
} // namespace kivo

/*
 * Exercises ButtonBindingMachine, which decides for each extra mouse button press and release
 * whether the original event passes or is dropped. It posts replacement key strokes or middle
 * clicks through a fake input that records them. Bindings are single buttons or chords of two. The
 * fixture keeps the binding list, turbo flag and toggle button in fields that settings() packs
 * into a fresh BindingSettings on every press, so a test can change them between presses. describe
 * turns the posted events into short strings, and expectIdle checks that the machine's four
 * tracking sets and its turbo flag are clear.
 */
#include "mouse/ButtonBindings.h"
#include "support/app/FakeMouseInput.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using platform::InputEventType;
using Verdict = ButtonBindingMachine::Verdict;

// A binding with no chord partner.
ButtonBinding single(std::int64_t button, ButtonAction action) {
    ButtonBinding binding;
    binding.button = button;
    binding.action = action;
    return binding;
}
// A binding that needs both buttons held.
ButtonBinding chord(std::int64_t button, std::int64_t partner, ButtonAction action) {
    auto binding = single(button, action);
    binding.chordButton = partner;
    return binding;
}

// What was posted, as "down 2", "up 2", "key 33 0x100000", "keyup 33".
std::vector<std::string> describe(const std::vector<test::FakeMouseInput::Posted>& posted) {
    // It also asserts that every event went to the hid tap point. %#llx prints zero as "0" with no
    // prefix, hence strings like "keyup 33 0".
    std::vector<std::string> lines;
    for (const auto& [event, at] : posted) {
        EXPECT_EQ(at, TapPoint::hid);
        char flags[32];
        std::snprintf(flags, sizeof flags, "%#llx", static_cast<unsigned long long>(event.flags));
        switch (event.type) {
        case InputEventType::otherMouseDown: lines.push_back("down " + std::to_string(event.button)); break;
        case InputEventType::otherMouseUp: lines.push_back("up " + std::to_string(event.button)); break;
        case InputEventType::keyDown: lines.push_back("key " + std::to_string(event.keyCode) + " " + flags); break;
        case InputEventType::keyUp: lines.push_back("keyup " + std::to_string(event.keyCode) + " " + flags); break;
        default: lines.push_back("other");
        }
    }
    return lines;
}

class ButtonBindings : public ::testing::Test {
  protected:
    // Presses land at (10,20) and releases at (30,40), so a test can tell which position a replay
    // used.
    Verdict press(std::int64_t button) { return machine.press(button, 10, 20, settings()); }
    Verdict release(std::int64_t button) { return machine.release(button, 30, 40); }
    BindingSettings settings() { return {&bindings, turboLeft, false, toggleButton}; }
    void expectIdle() {
        for (const auto* set : {&machine.pressedButtons(), &machine.pendingChordButtons(), &machine.swallowedButtons(),
                                &machine.consumedChordButtons()})
            EXPECT_TRUE(set->empty());
        EXPECT_FALSE(machine.turboToggleHeld());
    }

    test::FakeMouseInput input;
    int toggles = 0;
    // The toggle callback only counts, so tests can see how often turbo was toggled.
    ButtonBindingMachine machine{input, [this] { ++toggles; }};
    std::vector<ButtonBinding> bindings;
    bool turboLeft = false;
    std::optional<int> toggleButton;
};

// Each built-in action posts a fixed key down with flags and a key up without flags, or a middle
// click. none posts nothing, and keyboardShortcut posts nothing until a shortcut is set.
TEST_F(ButtonBindings, EveryActionPostsItsKeyStrokeOrMiddleClick) {
    input.modifierFlags = 0x20000 | 0x1; // shift, and a bit outside the four modifiers
    struct Case {
        ButtonAction action;
        std::vector<std::string> posted;
    };
    auto shortcutBinding = single(3, ButtonAction::keyboardShortcut);
    shortcutBinding.shortcut = Shortcut{0x7A, 0x180000, "F1"};
    for (const auto& c : std::vector<Case>{
             {ButtonAction::none, {}},
             {ButtonAction::back, {"key 33 0x100000", "keyup 33 0"}},
             {ButtonAction::forward, {"key 30 0x100000", "keyup 30 0"}},
             {ButtonAction::missionControl, {"key 126 0x40000", "keyup 126 0"}},
             {ButtonAction::appExpose, {"key 125 0x40000", "keyup 125 0"}},
             {ButtonAction::showDesktop, {"key 103 0", "keyup 103 0"}},
             {ButtonAction::middleClick, {"down 2", "up 2"}},
             {ButtonAction::keyboardShortcut, {}},
         }) {
        machine.performAction(single(3, c.action), 5, 6);
        EXPECT_EQ(describe(input.take()), c.posted) << buttonActionName(c.action);
    }
    machine.performAction(shortcutBinding, 5, 6);
    EXPECT_EQ(describe(input.take()), (std::vector<std::string>{"key 122 0x180000", "keyup 122 0"}));
    // With a key code this large, the shortcut posts nothing at all.
    shortcutBinding.shortcut->keyCode = 0x10000;
    machine.performAction(shortcutBinding, 5, 6);
    EXPECT_TRUE(input.take().empty());

    // The middle click is at the press, with the held modifiers masked to the four.
    machine.performAction(single(3, ButtonAction::middleClick), 5, 6);
    auto posted = input.take();
    ASSERT_EQ(posted.size(), 2u);
    // Only 0x20000 is kept on the down event; the extra 0x1 bit is masked away, and the up event
    // carries no flags.
    EXPECT_EQ(posted[0].event.flags, 0x20000u);
    EXPECT_EQ(posted[1].event.flags, 0u);
    EXPECT_EQ(posted[0].event.x, 5);
    EXPECT_EQ(posted[1].event.y, 6);

    // Without an event source nothing at all is posted.
    input.canMakeEvents = false;
    machine.performAction(single(3, ButtonAction::back), 5, 6);
    EXPECT_TRUE(input.take().empty());
}

// A chord's first button is held back: its press is dropped and nothing is posted. Released alone,
// it is replayed as down and up at the release position. When the partner arrives, the chord fires
// at once and both releases are swallowed.
TEST_F(ButtonBindings, AChordHoldsBackItsFirstButtonAndReplaysItAloneAtTheRelease) {
    bindings = {chord(3, 4, ButtonAction::back)};
    EXPECT_EQ(press(3), Verdict::drop);
    EXPECT_TRUE(input.take().empty());
    EXPECT_EQ(release(3), Verdict::drop);
    auto replay = input.take();
    EXPECT_EQ(describe(replay), (std::vector<std::string>{"down 3", "up 3"}));
    EXPECT_EQ(replay[0].event.x, 30) << "at the release";
    expectIdle();

    EXPECT_EQ(press(3), Verdict::drop);
    EXPECT_EQ(press(4), Verdict::drop);
    EXPECT_EQ(describe(input.take()), (std::vector<std::string>{"key 33 0x100000", "keyup 33 0"}));
    EXPECT_EQ(release(4), Verdict::drop);
    EXPECT_EQ(release(3), Verdict::drop);
    EXPECT_TRUE(input.take().empty());
    expectIdle();
}

// A third button pressed during a held chord fires the chord again instead of its own binding, and
// its later release is dropped. An unbound button that took no part passes on both edges.
TEST_F(ButtonBindings, AThirdButtonDuringAChordFiresItAgainAndIsConsumedWithItsRelease) {
    bindings = {chord(3, 4, ButtonAction::back), single(5, ButtonAction::forward)};
    press(3);
    press(4);
    input.take();
    EXPECT_EQ(press(5), Verdict::drop);
    EXPECT_EQ(describe(input.take()), (std::vector<std::string>{"key 33 0x100000", "keyup 33 0"}))
        << "the chord, not the third button's own binding";
    EXPECT_EQ(release(5), Verdict::drop) << "no lone release of the third button";
    EXPECT_EQ(release(3), Verdict::drop);
    EXPECT_EQ(release(4), Verdict::drop);
    EXPECT_TRUE(input.take().empty());
    expectIdle();
    // An unbound button that never took part passes.
    EXPECT_EQ(press(7), Verdict::pass);
    EXPECT_EQ(release(7), Verdict::pass);
}

// Button 3's single binding fires at its press. Pressing 4 then fires the first matching chord in
// list order, which is 3+4 mission control rather than 4+3 app exposé.
TEST_F(ButtonBindings, ASingleBindingFiresAtOnceAndItsChordPartnerStillFiresTheChord) {
    bindings = {chord(3, 4, ButtonAction::missionControl), chord(4, 3, ButtonAction::appExpose),
                single(3, ButtonAction::back)};
    EXPECT_EQ(press(3), Verdict::drop);
    EXPECT_EQ(describe(input.take()), (std::vector<std::string>{"key 33 0x100000", "keyup 33 0"}));
    EXPECT_EQ(press(4), Verdict::drop);
    EXPECT_EQ(describe(input.take()), (std::vector<std::string>{"key 126 0x40000", "keyup 126 0"}))
        << "the first chord in list order";
    EXPECT_EQ(release(3), Verdict::drop);
    EXPECT_EQ(release(4), Verdict::drop);
    EXPECT_TRUE(input.take().empty());
    expectIdle();
}

// While turboLeft is on, the toggle button only calls the callback: nothing is posted and the
// button is not tracked as pressed. With turbo off, the same button fires its own binding.
TEST_F(ButtonBindings, TheTurboToggleButtonTogglesOnlyWhileTurboIsOn) {
    bindings = {single(5, ButtonAction::back)};
    toggleButton = 5;
    turboLeft = true;
    EXPECT_EQ(press(5), Verdict::drop);
    EXPECT_EQ(toggles, 1);
    EXPECT_TRUE(input.take().empty());
    EXPECT_TRUE(machine.pressedButtons().empty());
    EXPECT_EQ(release(5), Verdict::drop);
    expectIdle();

    turboLeft = false;
    EXPECT_EQ(press(5), Verdict::drop);
    EXPECT_EQ(toggles, 1);
    EXPECT_EQ(describe(input.take()), (std::vector<std::string>{"key 33 0x100000", "keyup 33 0"}));
    EXPECT_EQ(release(5), Verdict::drop);
    expectIdle();
}

// reset clears every tracked button. A later release of a chord button therefore passes and
// replays nothing.
TEST_F(ButtonBindings, ResetForgetsEveryHeldButton) {
    bindings = {chord(3, 4, ButtonAction::back), single(6, ButtonAction::none)};
    toggleButton = 9;
    turboLeft = true;
    press(3);
    press(6);
    press(9);
    machine.reset();
    expectIdle();
    EXPECT_EQ(release(3), Verdict::pass);
    EXPECT_TRUE(input.take().empty());
}

} // namespace
} // namespace kivo

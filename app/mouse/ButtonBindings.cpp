/*
 * Decides, for each extra mouse button press and release on the tap thread, whether the event
 * passes on or is dropped, and posts the bound action in its place. press tries, in order, the
 * turbo toggle, a chord whose two buttons are now both down, a single binding, and a button that
 * could still start a chord; release reads the sets press filled to drop, replay or pass the
 * matching release. The sets stay right only while presses and releases arrive in pairs, so reset
 * clears them all when the tap is installed again.
 */
#include "mouse/ButtonBindings.h"

#include "core/input/ModifierFlags.h"

namespace kivo {

using platform::InputEventType;
using Verdict = ButtonBindingMachine::Verdict;

namespace keyCode {
constexpr std::int64_t leftBracket = 33;
constexpr std::int64_t rightBracket = 30;
constexpr std::int64_t upArrow = 126;
constexpr std::int64_t downArrow = 125;
constexpr std::int64_t f11 = 103;
} // namespace keyCode

constexpr std::uint64_t commandFlag = modifierFlag::command;
constexpr std::uint64_t controlFlag = modifierFlag::control;

Verdict ButtonBindingMachine::press(std::int64_t button, double x, double y, const BindingSettings& settings) {
    // The toggle button is taken over only while a turbo click is on; its release is dropped
    // through turboToggleHeld_, and it never enters pressed_.
    if ((settings.turboLeftClick || settings.turboRightClick) && settings.turboToggleButton &&
        *settings.turboToggleButton == button) {
        turboToggleHeld_ = button;
        if (onTurboToggle_) onTurboToggle_();
        return Verdict::drop;
    }
    // Recorded before the chord search so this press can complete a chord; a button outside 0 to
    // 63 is not kept by ButtonSet and so never completes one.
    pressed_.insert(button);
    // A static empty list stands in for absent bindings, so the tap thread allocates nothing for
    // it.
    static const std::vector<ButtonBinding> none;
    const auto& bindings = settings.bindings ? *settings.bindings : none;
    for (const auto& binding : bindings) {
        // Example: a binding on 3 with chord 4. Pressing 3 holds it as pending; pressing 4 finds
        // both in pressed_, moves both from pending to consumed and fires, so neither release
        // replays a click.
        if (!binding.chordButton || !pressed_.contains(binding.button) || !pressed_.contains(*binding.chordButton))
            continue;
        pendingChord_.erase(binding.button);
        pendingChord_.erase(*binding.chordButton);
        consumedChord_.insert(binding.button);
        consumedChord_.insert(*binding.chordButton);
        // A third button pressed while the chord is held is used up by it, release included, so the
        // application never sees a lone release.
        pendingChord_.erase(button);
        consumedChord_.insert(button);
        performAction(binding, x, y);
        return Verdict::drop;
    }
    // Single bindings are tried only after no chord completed, so a chord wins over a single
    // binding of either of its buttons.
    for (const auto& binding : bindings) {
        if (binding.chordButton || binding.button != button) continue;
        // Kept so the matching release is dropped too and the application sees neither half of the
        // click.
        swallowed_.insert(button);
        performAction(binding, x, y);
        return Verdict::drop;
    }
    for (const auto& binding : bindings) {
        // A button that belongs to some chord but did not complete one is held back; released
        // alone, it is replayed as a click.
        if (binding.chordButton && (binding.button == button || *binding.chordButton == button)) {
            pendingChord_.insert(button);
            return Verdict::drop;
        }
    }
    return Verdict::pass;
}

Verdict ButtonBindingMachine::release(std::int64_t button, double x, double y) {
    // The toggle's release is dropped without touching the other sets.
    if (turboToggleHeld_ == button) {
        turboToggleHeld_.reset();
        return Verdict::drop;
    }
    pressed_.erase(button);
    // The first set that held the button decides; the release takes it out of all of them, so no set
    // keeps a button that is up.
    bool consumed = consumedChord_.erase(button);
    bool swallowed = swallowed_.erase(button);
    bool pending = pendingChord_.erase(button);
    if (consumed || swallowed) return Verdict::drop;
    if (pending) {
        // The held-back press is replayed as a down and up at the release location, since the
        // original press was dropped.
        replayClick(button, x, y);
        return Verdict::drop;
    }
    return Verdict::pass;
}

void ButtonBindingMachine::reset() {
    pressed_.clear();
    pendingChord_.clear();
    swallowed_.clear();
    consumedChord_.clear();
    turboToggleHeld_.reset();
}

void ButtonBindingMachine::replayClick(std::int64_t button, double x, double y) {
    // Nothing is posted when the modifier flags cannot be read; the down carries the current
    // modifiers masked to the device-independent bits, the up carries none.
    auto flags = input_.hidModifierFlags();
    if (!flags) return;
    SyntheticEvent down{.type = InputEventType::otherMouseDown,
                        .flags = *flags & deviceIndependentModifierMask,
                        .x = x,
                        .y = y,
                        .button = button};
    input_.post(down, TapPoint::hid);
    SyntheticEvent up{.type = InputEventType::otherMouseUp, .x = x, .y = y, .button = button};
    input_.post(up, TapPoint::hid);
}

void ButtonBindingMachine::postKeyStroke(std::int64_t code, std::uint64_t downFlags) {
    // Same rule as replayClick: without readable modifier flags no keystroke is posted.
    if (!input_.hidModifierFlags()) return;
    input_.post({.type = InputEventType::keyDown, .flags = downFlags, .keyCode = code}, TapPoint::hid);
    input_.post({.type = InputEventType::keyUp, .keyCode = code}, TapPoint::hid);
}

void ButtonBindingMachine::performAction(const ButtonBinding& binding, double x, double y) {
    switch (binding.action) {
    case ButtonAction::none: return;
    case ButtonAction::back: postKeyStroke(keyCode::leftBracket, commandFlag); return;
    case ButtonAction::forward: postKeyStroke(keyCode::rightBracket, commandFlag); return;
    case ButtonAction::missionControl: postKeyStroke(keyCode::upArrow, controlFlag); return;
    case ButtonAction::appExpose: postKeyStroke(keyCode::downArrow, controlFlag); return;
    case ButtonAction::showDesktop: postKeyStroke(keyCode::f11, 0); return;
    // Replays button number 2 at the press location.
    case ButtonAction::middleClick: replayClick(2, x, y); return;
    case ButtonAction::keyboardShortcut:
        // A binding with no shortcut, or one whose key code is above 0xFFFF, does nothing.
        if (!binding.shortcut || binding.shortcut->keyCode > 0xFFFF) return;
        postKeyStroke(binding.shortcut->keyCode, binding.shortcut->modifiers);
        return;
    }
}

} // namespace kivo

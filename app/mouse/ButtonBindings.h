#pragma once

#include "mouse/MouseInput.h"
#include "mouse/MouseProfiles.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace kivo {

// A set of mouse button numbers 0 to 63 in one word, so the tap thread never allocates for it.
class ButtonSet {
  public:
    static bool fits(std::int64_t button) { return button >= 0 && button < 64; }
    bool contains(std::int64_t button) const { return fits(button) && (bits_ >> button) & 1u; }
    void insert(std::int64_t button) {
        if (fits(button)) bits_ |= std::uint64_t{1} << button;
    }
    // True when the button was in the set.
    bool erase(std::int64_t button) {
        bool had = contains(button);
        if (had) bits_ &= ~(std::uint64_t{1} << button);
        return had;
    }
    bool empty() const { return bits_ == 0; }
    void clear() { bits_ = 0; }
    bool operator==(const ButtonSet&) const = default;

  private:
    std::uint64_t bits_ = 0;
};

// What the binding rules read of the selected mouse's settings for one event.
struct BindingSettings {
    const std::vector<ButtonBinding>* bindings = nullptr;
    bool turboLeftClick = false;
    bool turboRightClick = false;
    std::optional<int> turboToggleButton;
};

// The extra-button rules of the mouse tap: single bindings, two-button chords (a press that may start
// a chord is held back and replayed as a click when released alone) and the turbo toggle button. A
// state machine of the tap thread; what it posts goes through the injected input system.
class ButtonBindingMachine {
  public:
    enum class Verdict { pass, drop };

    // onTurboToggle runs on the tap thread; the tap hands it on to the main queue.
    ButtonBindingMachine(MouseInputSystem& input, std::function<void()> onTurboToggle)
        : input_(input), onTurboToggle_(std::move(onTurboToggle)) {}

    Verdict press(std::int64_t button, double x, double y, const BindingSettings& settings);
    Verdict release(std::int64_t button, double x, double y);
    // Forgets every held button (the tap was installed again).
    void reset();

    // Posts what the binding's action does, at the location of the press that fired it.
    void performAction(const ButtonBinding& binding, double x, double y);

    const ButtonSet& pressedButtons() const { return pressed_; }
    const ButtonSet& pendingChordButtons() const { return pendingChord_; }
    const ButtonSet& swallowedButtons() const { return swallowed_; }
    const ButtonSet& consumedChordButtons() const { return consumedChord_; }
    std::optional<std::int64_t> turboToggleHeld() const { return turboToggleHeld_; }

  private:
    void postKeyStroke(std::int64_t keyCode, std::uint64_t downFlags);
    void replayClick(std::int64_t button, double x, double y);

    MouseInputSystem& input_;
    std::function<void()> onTurboToggle_;
    ButtonSet pressed_;
    ButtonSet pendingChord_;
    ButtonSet swallowed_;
    ButtonSet consumedChord_;
    std::optional<std::int64_t> turboToggleHeld_;
};

} // namespace kivo

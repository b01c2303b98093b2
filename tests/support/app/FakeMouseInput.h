/*
 * Stands in for the mouse input system: post records each synthetic event with its tap point
 * unless canMakeEvents is off, the queries return the public fields a test sets, and take hands
 * back the record and empties it. Methods that touch posted, canMakeEvents, modifierFlags,
 * buttonsDown or pointer hold the public mutex, so a test that changes those fields while taps run
 * should hold it too.
 */
#pragma once

#include "mouse/MouseInput.h"

#include <mutex>
#include <vector>

namespace kivo::test {

// The mouse taps' input system, recording what they post; its answers are set by the test.
class FakeMouseInput final : public MouseInputSystem {
  public:
    struct Posted {
        SyntheticEvent event;
        TapPoint at;
    };

    bool post(const SyntheticEvent& event, TapPoint at) override {
        std::lock_guard lock(mutex);
        if (!canMakeEvents) return false;
        posted.push_back({event, at});
        return true;
    }
    std::optional<std::uint64_t> hidModifierFlags() override {
        std::lock_guard lock(mutex);
        if (!canMakeEvents) return std::nullopt;
        return modifierFlags;
    }
    bool hidButtonDown(int button) override {
        std::lock_guard lock(mutex);
        // buttonsDown is a bitmask with bit n for button n: 0b101 reports buttons 0 and 2 down,
        // and buttons outside 0–31 read as up.
        return button >= 0 && button < 32 && (buttonsDown >> button) & 1u;
    }
    std::optional<std::pair<double, double>> pointerLocation() override {
        std::lock_guard lock(mutex);
        if (!canMakeEvents) return std::nullopt;
        return pointer;
    }
    std::optional<std::uint32_t> displayWithPoint(double, double) override { return display; }
    std::optional<pid_t> windowOwner(std::int64_t) override { return owner; }

    std::vector<Posted> take() {
        std::lock_guard lock(mutex);
        return std::exchange(posted, {});
    }

    std::mutex mutex;
    std::vector<Posted> posted;
    bool canMakeEvents = true;
    std::uint64_t modifierFlags = 0;
    std::uint32_t buttonsDown = 0;
    std::pair<double, double> pointer{0, 0};
    std::optional<std::uint32_t> display;
    std::optional<pid_t> owner;
};

} // namespace kivo::test

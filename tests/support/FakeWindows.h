/*
 * A window system for tests: the shell's window calls land here and are recorded in public
 * counters and lists a test can read back. Windows live in a vector, and add and addListed return
 * references into it that a later add can invalidate. Only windows with a nonzero workspace
 * number, which addListed gives, are moved in the machine's window list when raised or ordered.
 */
#pragma once

#include "platform/services/Workspace.h"
#include "shell/AppWindows.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace kivo::test {

// The application's windows as a plain list. A window added with addListed is also in the machine's window
// list, where raising and ordering move it as the window system would.
class FakeWindows : public AppWindowSystem {
  public:
    std::vector<AppWindow> list;
    std::vector<std::uintptr_t> closed;
    int sheetsEnded = 0;
    int hides = 0;
    int unhides = 0;
    std::vector<std::pair<std::uintptr_t, std::uint32_t>> orderedBelow;

    AppWindow& add(std::uintptr_t id, std::string identifier, bool visible = true) {
        AppWindow window;
        window.id = id;
        window.identifier = std::move(identifier);
        window.visible = visible;
        list.push_back(window);
        return list.back();
    }
    AppWindow& addListed(std::uintptr_t id, std::string identifier) {
        auto& window = add(id, identifier);
        // The number the workspace hands back ties this window to its listed entry, which
        // raiseWindows and orderBelow later move.
        window.number = platform::workspace::addOwnWindow({identifier, 0, true, 100, 100, 400, 300});
        return window;
    }
    AppWindow& get(std::uintptr_t id) {
        // Precondition: a window with the id is in the list, since the result of find_if is
        // dereferenced unchecked.
        return *std::find_if(list.begin(), list.end(), [&](const AppWindow& window) { return window.id == id; });
    }
    std::vector<AppWindow> windows() const override { return list; }
    void close(std::uintptr_t id) override {
        closed.push_back(id);
        auto& window = get(id);
        // The closed window stays in the list, only hidden and not miniaturized, so windows()
        // still reports it.
        window.visible = false;
        window.miniaturized = false;
    }
    void endAttachedSheets() override { ++sheetsEnded; }
    void hideApplication() override { ++hides; }
    void unhideApplication() override { ++unhides; }
    void raiseWindows() override {
        for (const auto& window : list)
            if (window.number != 0 && window.visible) platform::workspace::orderOwnWindowFront(window.number);
    }
    void orderBelow(std::uintptr_t id, std::uint32_t otherNumber) override {
        orderedBelow.emplace_back(id, otherNumber);
        // The call is recorded even for a window without a workspace number; only listed windows
        // are actually reordered.
        if (auto number = get(id).number) platform::workspace::orderWindowBelow(number, otherNumber);
    }
};

} // namespace kivo::test

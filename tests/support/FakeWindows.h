#pragma once

#include "shell/AppWindows.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

namespace kivo::test {

// The application's windows as a plain list.
class FakeWindows : public AppWindowSystem {
  public:
    std::vector<AppWindow> list;
    std::vector<std::uintptr_t> closed;
    int sheetsEnded = 0;
    int hides = 0;
    int unhides = 0;

    AppWindow& add(std::uintptr_t id, std::string identifier, bool visible = true) {
        AppWindow window;
        window.id = id;
        window.identifier = std::move(identifier);
        window.visible = visible;
        list.push_back(window);
        return list.back();
    }
    AppWindow& get(std::uintptr_t id) {
        return *std::find_if(list.begin(), list.end(), [&](const AppWindow& window) { return window.id == id; });
    }
    std::vector<AppWindow> windows() const override { return list; }
    void close(std::uintptr_t id) override {
        closed.push_back(id);
        auto& window = get(id);
        window.visible = false;
        window.miniaturized = false;
    }
    void endAttachedSheets() override { ++sheetsEnded; }
    void hideApplication() override { ++hides; }
    void unhideApplication() override { ++unhides; }
};

} // namespace kivo::test

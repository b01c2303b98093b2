/*
 * Test helpers for UI tests: one process-wide QApplication, created on first use and running
 * offscreen with the Fusion style, and a window-system double. Tests add windows to the double's
 * list and the code under test reads them through windows(). Closes are logged by id, and sheet
 * endings, hides and unhides are counted, so a test can check them afterwards.
 */
#pragma once

#include "core/AppDelegate.h"

#include <QApplication>

#include <algorithm>
#include <cstdlib>

namespace kivo::test {

// The one QApplication of the test program, offscreen, with the application's style.
inline QApplication& testApplication() {
    // argc and argv are static because QApplication keeps references to them for its whole
    // lifetime.
    static int argc = 1;
    static char name[] = "kivo-ui-tests";
    static char* argv[] = {name, nullptr};
    static QApplication* app = [] {
        // The last argument 0 leaves an already-set QT_QPA_PLATFORM in place, so a run can still
        // pick its own platform.
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
        auto* created = new QApplication(argc, argv);
        QApplication::setStyle("Fusion");
        QApplication::setQuitOnLastWindowClosed(false);
        return created;
    }();
    return *app;
}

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
        // The returned reference points into the vector, so the next add may invalidate it.
        list.push_back(window);
        return list.back();
    }
    // Precondition: a window with this id has been added, since with no match find_if yields
    // end().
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

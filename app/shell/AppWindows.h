#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivo {

// A window of the application as the menu-bar agent rules see it.
struct AppWindow {
    std::uintptr_t id = 0;
    std::string identifier; // "main", "settings", …
    bool panel = false;
    bool titled = true;
    int level = 0;
    bool visible = false;
    bool miniaturized = false;
    // Its number in the window server's list; 0 while it has none.
    std::uint32_t number = 0;
    // A dialog, or a window with a parent window: a sheet, an alert, a file chooser.
    bool dialog = false;
    // The window it belongs to (a sheet's or an alert's), 0 for none.
    std::uintptr_t parent = 0;
    // Not a panel, with a title bar, at the normal window level.
    bool isStandard() const { return !panel && titled && level == 0; }
    // A standard window that is no dialog: what a window action or a Throw may take as kivo's own.
    bool isOrdinary() const { return isStandard() && !dialog; }
};

// A point in the top-left space of the main display, where the machine's window list has its frames.
struct ScreenPoint {
    double x = 0;
    double y = 0;
};

// The application's own windows. The Qt implementation wraps the top-level widgets; tests use a list.
class AppWindowSystem {
  public:
    virtual ~AppWindowSystem() = default;
    virtual std::vector<AppWindow> windows() const = 0;
    virtual void close(std::uintptr_t id) = 0;
    // Ends and orders out every sheet (window-modal dialog) attached to a window of the application.
    virtual void endAttachedSheets() = 0;
    // Hides every window without closing it, and shows them again.
    virtual void hideApplication() = 0;
    virtual void unhideApplication() = 0;
    // Brings the visible windows forward when the application becomes active.
    virtual void raiseWindows() {}
    // The window a click landed on comes in front of the application's others and takes the keys, unless a
    // dialog that has to be answered first holds them.
    virtual void keyWindowAt(ScreenPoint /*click*/) {}
    // Closes the popups the user has left (the menu-bar panel, a menu): every one when another application
    // became active; from the front, those a click landed outside of.
    virtual void closePopups(std::optional<ScreenPoint> /*click*/) {}
    // Puts the window directly below another window of the window server's list (of any application).
    virtual void orderBelow(std::uintptr_t id, std::uint32_t otherNumber) = 0;
};

} // namespace kivo

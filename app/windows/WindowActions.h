#pragma once

#include "core/input/Shortcut.h"
#include "windows/WindowGeometry.h"

#include <array>
#include <map>
#include <optional>
#include <string>
#include <vector>

// The vocabulary of window actions: the catalogue of 98 actions in 13 groups, their titles, the unit
// rectangles of the layout actions, the defaults of a fresh installation, and how each action turns a
// window's frame into a target frame. Pure: nothing here touches a window.

namespace kivo {

struct WindowAction {
    std::string id;
    std::string group;
    bool operator==(const WindowAction&) const = default;
};

// In catalogue order, built once.
const std::vector<WindowAction>& windowActionCatalog();
const std::vector<std::string>& windowActionGroups();
bool isCatalogAction(const std::string& id);

// "left-half" reads "Left Half"; the text after the first ":" of a custom identifier is its title.
std::string actionTitle(const std::string& id);

// Fractions of a visible frame, y from the bottom; only the layout actions have one.
std::optional<Rect> unitRectForAction(const std::string& id);
// A unit rectangle on a visible frame, edges made whole.
Rect unitFrameOn(const Rect& unit, const Rect& visible);

const std::map<std::string, Shortcut>& defaultWindowShortcuts();
const std::array<std::string, 8>& defaultThrowSectors();

// The action a "win-" action stands for after the window's last action; any other action unchanged.
std::string resolveWinAction(const std::string& id, const std::optional<std::string>& lastAction);

// The window controls: acted on the window or its application, no frame is written.
enum class WindowControl { fullScreen, minimize, close, hideApp, quitApp };

struct WindowHistory {
    std::optional<Rect> original; // before the first move
    std::optional<Rect> previous; // before the latest move
};

// What running an action on a window comes to.
struct ActionPlan {
    enum class Kind {
        move,        // place the window at target, fitted into visibleFrame
        control,     // perform the window control
        nothing,     // nothing to do and nothing to say ("restore" without history, one screen)
        unavailable, // not an action this build handles
    };
    Kind kind = Kind::nothing;
    Rect target;
    Rect visibleFrame;
    WindowControl control = WindowControl::close;
};

// The plan for a resolved action on a window of the given frame on `screen` (the screen that holds the
// window's centre), among `screens` in the platform's order.
ActionPlan planWindowAction(const std::string& id, const Rect& frame, const Screen& screen,
                            const std::vector<Screen>& screens, const WindowHistory& history);

} // namespace kivo

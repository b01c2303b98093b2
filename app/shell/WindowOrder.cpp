/*
 * Pure helpers over window-server data. They test whether a click lands in a screen's menu-bar
 * strip and which events are mouse-downs. They pair each of kivo's windows with the other
 * application's window listed just before it, and they give the order to raise kivo's shown
 * windows in.
 */
#include "shell/WindowOrder.h"

#include <algorithm>
#include <functional>

namespace kivo {

bool isMouseEventInMenuBar(std::optional<platform::InputEventType> event, double pointerX, double pointerY,
                           const std::vector<platform::VisibleScreen>& screens) {
    using Type = platform::InputEventType;
    // Only left and right button downs and ups count; other buttons, moves and a missing event
    // give false.
    if (!event || (*event != Type::leftMouseDown && *event != Type::leftMouseUp && *event != Type::rightMouseDown &&
                   *event != Type::rightMouseUp))
        return false;
    for (const auto& screen : screens) {
        const auto& frame = screen.frame;
        // The top edge belongs to the screen, the bottom edge to the one below, as for any pointer location.
        if (pointerX < frame.x || pointerX >= frame.x + frame.width || pointerY < frame.y ||
            pointerY >= frame.y + frame.height)
            continue;
        // For example, a frame at y 0 with its visible frame at y 25 gives a 25 strip when the
        // least height is smaller: y 25 is inside, y 26 is not.
        double strip = std::max(leastMenuBarStripHeight, screen.visibleFrame.y - frame.y);
        return pointerY <= frame.y + strip;
    }
    // The first screen holding the pointer decides; a pointer on no screen gives false.
    return false;
}

bool isMouseDown(platform::InputEventType type) {
    using Type = platform::InputEventType;
    return type == Type::leftMouseDown || type == Type::rightMouseDown || type == Type::otherMouseDown;
}

std::vector<WindowOrderPair> windowOrderSnapshot(const std::vector<AppWindow>& windows,
                                                 const std::vector<WindowListEntry>& list, pid_t self) {
    std::vector<WindowOrderPair> snapshot;
    std::optional<std::uint32_t> lastOther;
    for (const auto& entry : list) {
        // Only layer-0 entries with both a number and an owner count.
        if (entry.layer != 0 || !entry.number || !entry.ownerPid) continue;
        if (*entry.ownerPid != self) {
            lastOther = *entry.number;
            continue;
        }
        // kivo's windows listed before any other application's window get no pair.
        if (!lastOther) continue;
        auto window = std::find_if(windows.begin(), windows.end(), [&](const AppWindow& own) {
            return own.number != 0 && own.number == *entry.number;
        });
        // For example, list [own A 5, other 9, own B 7, other 12, own C 8] gives (B, 9) and (C,
        // 12); a window numbered 0 never matches.
        if (window != windows.end()) snapshot.push_back({window->id, *lastOther});
    }
    return snapshot;
}

std::vector<std::uintptr_t> raiseOrder(const std::vector<AppWindow>& windows,
                                       const std::vector<std::uint32_t>& listFrontToBack, std::uintptr_t modal) {
    std::vector<const AppWindow*> shown;
    for (const auto& window : windows)
        if (window.visible && window.isStandard()) shown.push_back(&window);
    // Back to front by the list; one it does not hold yet was just shown, so in front.
    auto fromBack = [&](const AppWindow* window) {
        auto at = std::find(listFrontToBack.begin(), listFrontToBack.end(), window->number);
        // For example, front-to-back [30, 20, 10] gives 10 → 0, 20 → 1, 30 → 2, and an unlisted or
        // unnumbered window → 3; the stable sort keeps ties in input order.
        if (window->number == 0 || at == listFrontToBack.end()) return listFrontToBack.size();
        return listFrontToBack.size() - 1 - static_cast<std::size_t>(at - listFrontToBack.begin());
    };
    std::stable_sort(shown.begin(), shown.end(),
                     [&](const AppWindow* a, const AppWindow* b) { return fromBack(a) < fromBack(b); });
    auto find = [&](std::uintptr_t id) -> const AppWindow* {
        auto it = std::find_if(shown.begin(), shown.end(), [&](const AppWindow* window) { return window->id == id; });
        return it == shown.end() ? nullptr : *it;
    };
    // The shown window a dialog belongs to, through dialogs of dialogs.
    auto rootOf = [&](const AppWindow* window) {
        // The climb is bounded by the number of shown windows; a parent that is not shown ends it
        // there.
        for (std::size_t step = 0; step < shown.size(); ++step) {
            auto* parent = window->parent ? find(window->parent) : nullptr;
            if (!parent) break;
            window = parent;
        }
        return window;
    };
    std::vector<std::uintptr_t> order;
    // Depth first: each window is followed by its shown dialogs, in back-to-front order, so a
    // dialog is raised after the window it belongs to.
    std::function<void(const AppWindow*)> add = [&](const AppWindow* window) {
        order.push_back(window->id);
        for (const auto* child : shown)
            if (child->parent == window->id && child != window) add(child);
    };
    // A dialog whose parent is not shown is its own root and starts a group.
    for (const auto* window : shown)
        if (rootOf(window) == window) add(window);
    if (auto* dialog = modal ? find(modal) : nullptr) {
        auto* root = rootOf(dialog);
        // The modal dialog's whole group moves to the end, order kept inside it, so it is raised
        // last; an id that is not shown changes nothing.
        std::stable_partition(order.begin(), order.end(), [&](std::uintptr_t id) { return rootOf(find(id)) != root; });
    }
    return order;
}

} // namespace kivo

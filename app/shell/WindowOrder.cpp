#include "shell/WindowOrder.h"

#include <algorithm>

namespace kivo {

bool isMouseEventInMenuBar(std::optional<platform::InputEventType> event, double pointerX, double pointerY,
                           const std::vector<platform::VisibleScreen>& screens) {
    using Type = platform::InputEventType;
    if (!event || (*event != Type::leftMouseDown && *event != Type::leftMouseUp && *event != Type::rightMouseDown &&
                   *event != Type::rightMouseUp))
        return false;
    for (const auto& screen : screens) {
        const auto& frame = screen.frame;
        // The top edge belongs to the screen, the bottom edge to the one below, as for any pointer location.
        if (pointerX < frame.x || pointerX >= frame.x + frame.width || pointerY < frame.y ||
            pointerY >= frame.y + frame.height)
            continue;
        double strip = std::max(leastMenuBarStripHeight, screen.visibleFrame.y - frame.y);
        return pointerY <= frame.y + strip;
    }
    return false;
}

std::vector<WindowOrderPair> windowOrderSnapshot(const std::vector<AppWindow>& windows,
                                                 const std::vector<WindowListEntry>& list, pid_t self) {
    std::vector<WindowOrderPair> snapshot;
    std::optional<std::uint32_t> lastOther;
    for (const auto& entry : list) {
        if (entry.layer != 0 || !entry.number || !entry.ownerPid) continue;
        if (*entry.ownerPid != self) {
            lastOther = *entry.number;
            continue;
        }
        if (!lastOther) continue;
        auto window = std::find_if(windows.begin(), windows.end(), [&](const AppWindow& own) {
            return own.number != 0 && own.number == *entry.number;
        });
        if (window != windows.end()) snapshot.push_back({window->id, *lastOther});
    }
    return snapshot;
}

} // namespace kivo

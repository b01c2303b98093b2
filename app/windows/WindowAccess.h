#pragma once

#include "platform/services/Accessibility.h"
#include "platform/services/Workspace.h"
#include "windows/WindowGeometry.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <sys/types.h>
#include <vector>

// The thin layer between the window manager and the platform's Accessibility interface and window
// list: which window is focused, which lies under a point, reading a frame and writing one so that it
// sticks. Points and frames in and out are in the screen space (bottom-left origin). Failures come back
// as absent results or result bits, never as messages. Main thread only.

namespace kivo {

struct AccessibleWindow {
    platform::AXElement element;
    pid_t pid = 0;
    bool operator==(const AccessibleWindow&) const = default;

    struct OnScreenWindow {
        pid_t pid = 0;
        Rect frame;
    };
};

// The application's own windows, for the case that it is itself in front.
struct OwnWindows {
    std::function<std::set<std::uint32_t>()> ordinaryWindowNumbers;
    std::function<std::optional<std::uint32_t>()> keyWindowNumber;
};

// Height of the main display's bounds (the display at 0, 0); none when no display sits there.
std::optional<double> mainDisplayHeight();
// The screens in the platform's order with frames and visible frames in the screen space; empty
// without a display at the origin.
std::vector<Screen> currentScreens();

// Result bits of applyWindowFrame.
inline constexpr int frameWritesOK = 0x100;
inline constexpr int frameMatched = 0x1;
struct FrameApplyResult {
    int bits = 0;
    std::string text;
};

class WindowAccess {
  public:
    explicit WindowAccess(OwnWindows own, pid_t ownPid) : own_(std::move(own)), ownPid_(ownPid) {}

    std::set<std::uint32_t> ownOrdinaryWindowNumbers() const;
    std::optional<std::uint32_t> ownKeyWindowNumber() const;
    std::optional<AccessibleWindow> focusedWindow(std::optional<pid_t> pid) const;
    std::optional<std::vector<AccessibleWindow::OnScreenWindow>> onScreenWindows(Point point) const;
    std::vector<AccessibleWindow> accessibilityWindows(pid_t pid) const;
    std::optional<AccessibleWindow> hitTestWindow(Point point) const;
    std::optional<AccessibleWindow> windowUnderPoint(Point point) const;
    static std::string windowTitle(const platform::AXElement& element);
    static bool canMoveAndResize(const platform::AXElement& element);
    static std::optional<Rect> readWindowFrame(const platform::AXElement& element);
    static FrameApplyResult applyWindowFrame(const platform::AXElement& element, pid_t pid, const Rect& target,
                                             const Rect& visible);

    pid_t ownPid() const { return ownPid_; }

  private:
    // The window list in the screen space and each owner's Accessibility windows with their frames, kept
    // while the machine's window list, its main display height and the Accessibility trust stay as they
    // were, so a look under the pointer is a walk over prepared frames, not a re-read.
    struct Known {
        platform::AXElement element;
        Rect frame;
        bool movable = false; // position and size both settable
    };
    struct Owned {
        // No such application: its list entries are no windows of an application.
        bool application = true;
        // The application answered; one that does not answer has windows nobody can tell apart.
        bool reachable = true;
        std::vector<Known> windows; // those with a readable frame
    };
    struct Listed {
        pid_t pid = 0;
        std::uint32_t number = 0;
        Rect frame;
    };
    struct Lookup {
        std::shared_ptr<const std::vector<platform::WindowEntry>> list;
        double height = 0;
        bool trusted = false;
        std::vector<Listed> windows;  // on screen, in the normal layer, visible and usable; front to back
        std::map<pid_t, Owned> owned; // filled on first need
        // The last answer under a point: a held Throw asks again at every pointer move for the same point.
        struct Answer {
            Point point;
            std::set<std::uint32_t> own;
            std::optional<AccessibleWindow> window;
        };
        std::optional<Answer> last;
    };
    const Lookup* currentLookup() const;
    // The entries under the point, front to back; kivo's own only when in the own set, unless asked for all.
    std::vector<Listed> listedUnder(Point point, const Lookup& lookup, const std::set<std::uint32_t>& own,
                                    bool allOwn = false) const;
    std::optional<AccessibleWindow> windowUnderPoint(Point point, const Lookup& lookup,
                                                     const std::set<std::uint32_t>& own) const;
    const Owned& ownedWindows(pid_t pid) const;
    // A frame flipped by a main display height read once for many windows.
    static std::optional<Rect> readWindowFrame(const platform::AXElement& element, double mainHeight);

    OwnWindows own_;
    pid_t ownPid_;
    mutable std::optional<Lookup> lookup_;
};

} // namespace kivo

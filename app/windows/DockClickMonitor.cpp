/*
 * Watches left mouse presses and releases through a listen-only event tap, without changing them.
 * A press records its time, position and the frontmost application on main, then posts to the
 * queue an inspection of the Dock item under the pointer: its file URL, which of that item's
 * remembered windows are now minimized, and whether the frontmost application had visible windows.
 * A release close enough in time and distance takes that result on the queue and hands it to main
 * after actionDelay. There, handleClick either hides the application or posts back to the queue to
 * minimize or restore its windows. The shared Inspection holds the remembered windows between
 * clicks, and the alive_ flag stops callbacks from running after destruction.
 */
#include "windows/DockClickMonitor.h"

#include "platform/core/Machine.h"
#include "platform/core/Paths.h"
#include "platform/services/Bundle.h"
#include "platform/services/Dock.h"
#include "platform/services/Workspace.h"

#include <cctype>
#include <cmath>
#include <filesystem>

namespace kivo {

using platform::AXElement;
using platform::AXError;
using platform::AXValue;
namespace ax = platform::ax;
namespace axName = platform::axName;

namespace {
// Nothing when the attribute cannot be read or holds another type; boolAttribute follows the same
// rule.
std::optional<std::string> stringAttribute(const AXElement& element, const char* name) {
    AXValue value;
    if (ax::copyAttribute(element, name, value) != AXError::success) return std::nullopt;
    if (auto* text = std::get_if<std::string>(&value)) return *text;
    return std::nullopt;
}

std::optional<bool> boolAttribute(const AXElement& element, const char* name) {
    AXValue value;
    if (ax::copyAttribute(element, name, value) != AXError::success) return std::nullopt;
    if (auto* flag = std::get_if<bool>(&value)) return *flag;
    return std::nullopt;
}

// The path of a file URL, percent escapes decoded; nothing for another scheme or a broken escape.
std::optional<std::string> filePathOf(const std::string& url) {
    const std::string scheme = "file://";
    // rfind from position 0 matches only a prefix.
    if (url.rfind(scheme, 0) != 0) return std::nullopt;
    std::string path;
    for (std::size_t i = scheme.size(); i < url.size(); ++i) {
        if (url[i] != '%') {
            path += url[i];
            continue;
        }
        // An escape needs two hex digits: "%20" gives a space, while "%2" at the end or "%zz"
        // makes the whole result nothing.
        if (i + 2 >= url.size() || !std::isxdigit(static_cast<unsigned char>(url[i + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(url[i + 2])))
            return std::nullopt;
        path += static_cast<char>(std::stoi(url.substr(i + 1, 2), nullptr, 16));
        i += 2;
    }
    return path;
}

// "." and ".." resolved, doubled and trailing slashes dropped.
std::string standardizedPath(const std::string& path) {
    // For example, "/a/./b.app/" becomes "/a/b.app"; the size check keeps a lone "/".
    auto text = std::filesystem::path(path).lexically_normal().string();
    while (text.size() > 1 && text.back() == '/') text.pop_back();
    return text;
}

// The running application a Dock item's URL stands for: the one with the identifier of the bundle
// there, so a copy that runs from elsewhere is still found; else the one whose bundle is at that path.
std::optional<platform::RunningApplication> runningApplication(const std::string& url) {
    auto path = filePathOf(url);
    if (!path) return std::nullopt;
    try {
        auto apps = platform::workspace::runningApplications();
        // Terminated applications are skipped in both searches.
        if (auto identifier = platform::Bundle(platform::resolvePlatformPath(*path)).identifier())
            for (const auto& app : apps)
                if (!app.terminated && app.bundleIdentifier == *identifier) return app;
        // Both sides are standardized so that spelling differences in the path do not break the
        // match; applications without a bundle path are skipped.
        auto standardized = standardizedPath(*path);
        for (const auto& app : apps)
            if (!app.terminated && !app.bundlePath.empty() && standardizedPath(app.bundlePath) == standardized)
                return app;
    } catch (const platform::MachineError&) {
    }
    return std::nullopt;
}
} // namespace

std::string dockClickModeName(DockClickMode mode) {
    switch (mode) {
    case DockClickMode::off: return "off";
    case DockClickMode::minimize: return "minimize";
    case DockClickMode::hide: return "hide";
    }
    // Reached only for a value outside the three enumerators, which maps to "off".
    return "off";
}

// Exact, case-sensitive inverse of dockClickModeName.
std::optional<DockClickMode> dockClickModeFromName(const std::string& name) {
    if (name == "off") return DockClickMode::off;
    if (name == "minimize") return DockClickMode::minimize;
    if (name == "hide") return DockClickMode::hide;
    return std::nullopt;
}

DockClickMonitor::DockClickMonitor(Scheduler& main, Scheduler& queue, pid_t ownPid)
    : main_(main), queue_(queue), ownPid_(ownPid) {}

DockClickMonitor::~DockClickMonitor() {
    *alive_ = false;
    stop();
}

void DockClickMonitor::start() {
    // A tap that is still valid is only re-enabled, not rebuilt.
    if (tap_ && tap_->isValid()) {
        tap_->setEnabled(true);
        return;
    }
    // An invalidated tap is torn down before a new one is created.
    if (tap_) stop();
    auto mask = platform::eventMaskBit(platform::InputEventType::leftMouseDown) |
                platform::eventMaskBit(platform::InputEventType::leftMouseUp);
    tap_ = platform::EventTap::create(
        mask,
        [this, alive = alive_](const platform::InputEvent& event) -> std::optional<platform::InputEvent> {
            if (*alive) handleTapEvent(event);
            // The event is returned unchanged; in listen-only mode the monitor only observes.
            return event;
        },
        platform::TapPlacement::tail, platform::TapMode::listenOnly);
    // When creation fails, tap_ stays empty and a later start tries again.
    if (!tap_) return;
    tap_->addToRunLoop(main_);
    tap_->setEnabled(true);
}

void DockClickMonitor::stop() {
    if (tap_) {
        tap_->removeFromRunLoop();
        tap_->invalidate();
    }
    tap_.reset();
    // Dropping the press means a release after a restart cannot pair with an old press.
    press_.reset();
}

void DockClickMonitor::handleTapEvent(const platform::InputEvent& event) {
    using platform::InputEventType;
    switch (event.type) {
    case InputEventType::tapDisabledByTimeout:
    case InputEventType::tapDisabledByUserInput:
        // The system disables a tap on timeout or user input; re-enabling it keeps the monitor
        // running.
        if (tap_) tap_->setEnabled(true);
        break;
    case InputEventType::leftMouseDown: mouseDown(event.flags, event.x, event.y); break;
    case InputEventType::leftMouseUp: mouseUp(event.x, event.y); break;
    default: break;
    }
}

void DockClickMonitor::mouseDown(std::uint64_t flags, double x, double y) {
    // A press with any bit of this mask set forgets the pending press, so its release starts
    // nothing.
    if (flags & 0x1E0000) {
        press_.reset();
        return;
    }
    // If these lookups fail, both stay unset, and the inspection then finds no Dock item.
    std::optional<pid_t> frontmost;
    std::optional<pid_t> dockPid;
    try {
        if (auto app = platform::workspace::frontmostApplication()) frontmost = app->pid;
        for (const auto& app : platform::workspace::runningApplications(platform::dockBundleIdentifier))
            if (!app.terminated) {
                dockPid = app.pid;
                break;
            }
    } catch (const platform::MachineError&) {
    }
    press_ = Press{main_.clock().uptime().count(), x, y, frontmost};
    // An unknown frontmost application counts as another application.
    bool frontmostIsAnother = !frontmost || *frontmost != ownPid_;
    // The inspection runs on the queue and overwrites the previous press's result in the shared
    // state.
    queue_.post([state = inspection_, dockPid, x, y, frontmostIsAnother, frontmost] {
        state->clickedAppURL = dockPid ? dockItemURL(*dockPid, x, y) : std::nullopt;
        state->clickedAppMinimized.clear();
        if (state->clickedAppURL)
            if (auto it = state->rememberedWindows.find(*state->clickedAppURL); it != state->rememberedWindows.end())
                for (const auto& window : it->second)
                    if (boolAttribute(window, axName::minimized) == true) state->clickedAppMinimized.push_back(window);
        // True only when a Dock application item was hit, the frontmost application is known and
        // is not this process, and it had at least one visible window.
        state->frontmostHadVisibleWindows =
            state->clickedAppURL && frontmostIsAnother && frontmost && !visibleWindows(*frontmost).empty();
    });
}

void DockClickMonitor::mouseUp(double x, double y) {
    // A release without a stored press does nothing; consuming the press gives each press at most
    // one click.
    if (!press_) return;
    auto press = *press_;
    press_.reset();
    // A hold longer than clickTime, or a move beyond clickDistance, is not a click.
    if (main_.clock().uptime().count() - press.uptime > clickTime) return;
    if (std::hypot(x - press.x, y - press.y) > clickDistance) return;
    queue_.post([this, main = &main_, alive = alive_, state = inspection_, press, mode = mode] {
        if (!state->clickedAppURL) return;
        auto url = *state->clickedAppURL;
        // Cleared so the same inspection cannot be acted on twice.
        state->clickedAppURL.reset();
        auto minimized = state->clickedAppMinimized;
        bool hadVisible = state->frontmostHadVisibleWindows;
        // Runs on main after actionDelay; alive is checked there because the monitor may be gone
        // by then.
        main->postAfter(Seconds(actionDelay), [this, alive, url, press, mode, hadVisible, minimized] {
            if (*alive) handleClick(url, press.frontmost, mode, hadVisible, minimized);
        });
    });
}

std::optional<std::string> DockClickMonitor::dockItemURL(pid_t dockPid, double x, double y) {
    AXElement item;
    if (ax::elementAtPosition(ax::application(dockPid), static_cast<float>(x), static_cast<float>(y), item) !=
        AXError::success)
        return std::nullopt;
    // Only an element with the Dock item role and the application subrole yields a URL.
    if (stringAttribute(item, axName::role) != axName::dockItemRole ||
        stringAttribute(item, axName::subrole) != axName::applicationDockItem)
        return std::nullopt;
    return stringAttribute(item, axName::url);
}

void DockClickMonitor::handleClick(const std::string& url, std::optional<pid_t> frontmost, DockClickMode mode,
                                   bool hadVisible, std::vector<AXElement> minimized) {
    auto app = runningApplication(url);
    // An application that is not running, or this process itself, is left alone.
    if (!app || app->pid == ownPid_) return;
    bool wasInFront = frontmost && *frontmost == app->pid;
    // In hide mode, a click on the application already in front hides it when the frontmost
    // application had visible windows. Either way, no windows are minimized.
    if (mode == DockClickMode::hide && wasInFront) {
        if (hadVisible) {
            try {
                platform::workspace::setHidden(app->pid, true);
            } catch (const platform::MachineError&) {
                // A machine that cannot be written leaves the application as it is, as a failed
                // Accessibility write does.
            }
        }
        return;
    }
    queue_.post([state = inspection_, pid = app->pid, url, minimized = std::move(minimized), mode, wasInFront,
                 hadVisible] { toggleMinimized(state, pid, url, minimized, mode, wasInFront, hadVisible); });
}

void DockClickMonitor::toggleMinimized(const std::shared_ptr<Inspection>& state, pid_t pid, const std::string& url,
                                       const std::vector<AXElement>& minimized, DockClickMode mode, bool wasInFront,
                                       bool hadVisible) {
    auto visible = visibleWindows(pid);
    // Visible windows are read first, but off mode stops here.
    if (mode == DockClickMode::off) return;
    // Example: clicking an application in front with two visible windows minimizes both and
    // remembers them under its URL. On the next press both are found minimized, so this click
    // restores them and forgets them.
    if (minimized.empty()) {
        if (!wasInFront || !hadVisible) return;
        for (const auto& window : visible) ax::setAttribute(window, axName::minimized, true);
        state->rememberedWindows[url] = visible;
        return;
    }
    // Only remembered windows that were still minimized at the press are restored.
    for (const auto& window : minimized) ax::setAttribute(window, axName::minimized, false);
    state->rememberedWindows.erase(url);
}

std::vector<AXElement> DockClickMonitor::standardWindows(pid_t pid) {
    std::vector<AXElement> result;
    AXValue value;
    // Empty when the window list cannot be read; only standard-subrole windows are kept.
    if (ax::copyAttribute(ax::application(pid), axName::windows, value) != AXError::success) return result;
    if (auto* windows = std::get_if<std::vector<AXElement>>(&value))
        for (const auto& window : *windows)
            if (stringAttribute(window, axName::subrole) == axName::standardWindow) result.push_back(window);
    return result;
}

std::vector<AXElement> DockClickMonitor::visibleWindows(pid_t pid) {
    std::vector<AXElement> result;
    for (const auto& window : standardWindows(pid))
        if (boolAttribute(window, axName::minimized) != true && boolAttribute(window, axName::fullScreen) != true)
            result.push_back(window);
    return result;
}

} // namespace kivo

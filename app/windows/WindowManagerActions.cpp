// Running a window action: choosing the window, the screen and the target, writing the frame, keeping
// each window's history and checking the result afterwards.
#include "windows/WindowManager.h"

#include "platform/core/Machine.h"
#include "platform/services/Privacy.h"
#include "platform/services/Workspace.h"

#include <set>

namespace kivo {

namespace {
// Caps how many windows recordHistory keeps history for, in the order of their last recording. It
// is also the combined size of originalFrames_ and previousFrames_ above which pruneWindowHistory
// looks for windows of exited processes: 150 windows with both entries make 300, which is over
// 200, so pruning runs.
constexpr std::size_t historyLimit = 200;
// The wait before a written frame is read back, and again before the final check after a second
// write.
constexpr Seconds verifyDelay{0.48};
// A shorter first wait, used when the first write did not report frameWritesOK, so the second
// attempt comes sooner.
constexpr Seconds retryDelay{0.12};
// How long a failure message stays before the standing message returns, provided nothing has
// replaced it.
constexpr Seconds failureClearDelay{4.0};

// Yields a value only when the copy succeeds and the value holds the alternative T. A failed copy
// or another type both give nullopt.
template <typename T> std::optional<T> attribute(const platform::AXElement& element, const char* name) {
    platform::AXValue value;
    if (platform::ax::copyAttribute(element, name, value) != platform::AXError::success) return std::nullopt;
    if (auto* typed = std::get_if<T>(&value)) return *typed;
    return std::nullopt;
}
} // namespace

// The pid comes first, as in "412:9001", because pruneWindowHistory parses the text before the
// colon back into a pid.
std::string WindowManager::windowKey(const AccessibleWindow& window) {
    return std::to_string(window.pid) + ":" + std::to_string(window.element.hash());
}

void WindowManager::performAction(const std::string& action, std::optional<AccessibleWindow> window,
                                  std::optional<Rect> preview) {
    if (!enabled_ || !isCatalogAction(action)) return;
    // Bumped before any early return. Every pending verification or failure-clear from an earlier
    // action then sees a different generation and does nothing.
    const auto generation = ++moveGeneration_;
    bool isTrusted = false;
    // An error while asking counts as not trusted.
    try {
        isTrusted = platform::accessibilityTrusted();
    } catch (const platform::MachineError&) {
    }
    if (!isTrusted) {
        setMessage("Allow kivo in Accessibility to move windows.");
        emit changed();
        return;
    }
    // Without a given window, the system-wide focused window is used, then the focused window of
    // the last external process.
    if (!window) {
        window = access_.focusedWindow(std::nullopt);
        if (!window && lastExternalPID_) window = access_.focusedWindow(*lastExternalPID_);
    }
    if (!window) {
        reportMoveFailure("No movable window found.", "No focused window for " + action, generation);
        return;
    }
    // This frame is the one history records as "before". An unreadable frame ends the action as a
    // failure.
    auto frame = WindowAccess::readWindowFrame(window->element);
    if (!frame) {
        reportMoveFailure("This window cannot be moved.",
                          WindowAccess::windowTitle(window->element) + " returned an invalid accessibility frame",
                          generation);
        return;
    }
    // Pruning comes before the lookup, so a key from an exited process is not read as this
    // window's last action.
    pruneWindowHistory();
    const auto key = windowKey(*window);
    std::optional<std::string> last;
    if (auto it = lastActionByWindow_.find(key); it != lastActionByWindow_.end()) last = it->second;
    // The window's last action is passed along with the requested one. The resolved name is what
    // gets planned, recorded in history and shown.
    const auto resolved = resolveWinAction(action, last);

    // The visible frames as they are now: the Dock moves, resizes and hides without a restart or a change
    // of the displays.
    screens_.reset();
    const auto& all = screens();
    std::optional<Screen> screen;
    // The window's screen is the first whose frame holds the window's center, otherwise the first
    // screen. With no screens at all, nothing happens and no message is shown.
    for (const auto& candidate : all)
        if (candidate.frame.contains(frame->center())) {
            screen = candidate;
            break;
        }
    if (!screen && !all.empty()) screen = all.front();
    if (!screen) return;

    WindowHistory history;
    if (auto it = originalFrames_.find(key); it != originalFrames_.end()) history.original = it->second;
    if (auto it = previousFrames_.find(key); it != previousFrames_.end()) history.previous = it->second;
    auto plan = planWindowAction(resolved, *frame, *screen, all, history);
    switch (plan.kind) {
    case ActionPlan::Kind::unavailable:
        setMessage("Action unavailable: " + resolved + ".");
        emit changed();
        return;
    // Control actions act on the window or app directly. Only when a preview frame is given do
    // they go on to write that frame as well.
    case ActionPlan::Kind::control: {
        namespace ax = platform::ax;
        namespace axName = platform::axName;
        switch (plan.control) {
        case WindowControl::fullScreen: ax::setAttribute(window->element, axName::fullScreen, true); break;
        case WindowControl::minimize: ax::setAttribute(window->element, axName::minimized, true); break;
        case WindowControl::close:
            // A window with no readable close button is left as it is.
            if (auto button = attribute<platform::AXElement>(window->element, axName::closeButton))
                ax::performAction(*button, axName::press);
            break;
        case WindowControl::hideApp:
        case WindowControl::quitApp:
            // An app no longer running, or a platform error, leaves the control with no effect and
            // no message.
            try {
                if (platform::workspace::runningApplication(window->pid)) {
                    if (plan.control == WindowControl::hideApp)
                        platform::workspace::setHidden(window->pid, true);
                    else
                        platform::workspace::postQuitEvent(window->pid, env_.ownPid);
                }
            } catch (const platform::MachineError&) {
            }
            break;
        }
        if (!preview) return;
        break;
    }
    case ActionPlan::Kind::nothing:
        if (!preview) return;
        break;
    case ActionPlan::Kind::move: break;
    }
    Rect target = plan.target;
    // A move plan carries its own visible frame. Other kinds use the screen's, unless the
    // preview's center lies on some screen, which then supplies it.
    Rect visible = plan.kind == ActionPlan::Kind::move ? plan.visibleFrame : screen->visibleFrame;
    if (preview) {
        target = *preview;
        for (const auto& candidate : all)
            if (candidate.frame.contains(preview->center())) {
                visible = candidate.visibleFrame;
                break;
            }
    }
    const Rect fitted = fitFrameToVisibleFrame(target, visible);
    auto result = WindowAccess::applyWindowFrame(window->element, window->pid, fitted, visible);
    Placement placement{generation, *window, fitted, visible, key, *frame, resolved, false, {}, {}, {}};
    Seconds delay = verifyDelay;
    // On a successful write, history is recorded at once. The prior values are saved in the
    // placement so finishPlacement can roll them back if the window does not stay there.
    if (result.bits & frameWritesOK) {
        placement.recordedAtWrite = true;
        placement.priorOriginal = history.original;
        placement.priorPrevious = history.previous;
        placement.priorAction = last;
        recordHistory(placement);
        message_ = standingMessage_;
        emit changed();
    } else {
        // A failed write on a window that cannot move and resize is reported now, with no retry.
        // Otherwise verifyPlacement retries after retryDelay.
        if (!WindowAccess::canMoveAndResize(window->element)) {
            reportMoveFailure("This window cannot be resized.",
                              WindowAccess::windowTitle(window->element) + ": " + result.text, generation);
            return;
        }
        delay = retryDelay;
    }
    // The shared alive flag is copied in, so the callback does nothing once the manager has marked
    // itself gone. The placement is carried by value.
    env_.main.postAfter(delay, [this, alive = alive_, placement] {
        if (*alive) verifyPlacement(placement);
    });
}

void WindowManager::recordHistory(const Placement& placement) {
    // try_emplace keeps the first frame ever recorded for the window. The previous frame is
    // overwritten each time, and the key moves to the back of the order. A second call for the
    // same placement, from finishPlacement, changes nothing but the order.
    originalFrames_.try_emplace(placement.key, placement.before);
    previousFrames_[placement.key] = placement.before;
    lastActionByWindow_[placement.key] = placement.action;
    historyOrder_.remove(placement.key);
    historyOrder_.push_back(placement.key);
    // Only the most recent windows keep their history.
    while (historyOrder_.size() > historyLimit) {
        const auto& oldest = historyOrder_.front();
        originalFrames_.erase(oldest);
        previousFrames_.erase(oldest);
        lastActionByWindow_.erase(oldest);
        historyOrder_.pop_front();
    }
}

// Stands down if a newer action has started. Otherwise, a frame within 8 of the target in
// framesMatch ends it. Any other frame is written once more, and finishPlacement judges the result
// after verifyDelay, using that second write's text.
void WindowManager::verifyPlacement(const Placement& placement) {
    if (moveGeneration_ != placement.generation) return;
    if (framesMatch(WindowAccess::readWindowFrame(placement.window.element), placement.target, 8)) return;
    auto again = WindowAccess::applyWindowFrame(placement.window.element, placement.window.pid, placement.target,
                                                placement.visible);
    env_.main.postAfter(verifyDelay, [this, alive = alive_, placement, text = again.text] {
        if (*alive) finishPlacement(placement, text);
    });
}

void WindowManager::finishPlacement(const Placement& placement, const std::string& text) {
    if (moveGeneration_ != placement.generation) return;
    // Recording here covers placements whose first write did not report success; for the others it
    // repeats what was recorded at the write.
    if (framesMatch(WindowAccess::readWindowFrame(placement.window.element), placement.target, 8)) {
        recordHistory(placement);
        message_ = standingMessage_;
        emit changed();
        return;
    }
    // History recorded at the write goes back to what it was: the window did not end there.
    if (placement.recordedAtWrite) {
        // An empty prior means the window had no entry before this action, so the entry is erased
        // rather than set.
        auto restore = [&](auto& map, const auto& prior) {
            if (prior)
                map[placement.key] = *prior;
            else
                map.erase(placement.key);
        };
        restore(originalFrames_, placement.priorOriginal);
        restore(previousFrames_, placement.priorPrevious);
        restore(lastActionByWindow_, placement.priorAction);
    }
    reportMoveFailure("This window could not be placed.",
                      WindowAccess::windowTitle(placement.window.element) + ": " + text, placement.generation);
}

// The detail goes only to the log, and the user sees userText. The clear after failureClearDelay
// is skipped if a newer action started or the message changed, so it never wipes a later message.
void WindowManager::reportMoveFailure(const std::string& userText, const std::string& detail,
                                      std::uint64_t generation) {
    log(platform::LogLevel::error, "Window move failed: " + detail);
    message_ = userText;
    emit changed();
    env_.main.postAfter(failureClearDelay, [this, alive = alive_, userText, generation] {
        if (!*alive || moveGeneration_ != generation || message_ != userText) return;
        message_ = standingMessage_;
        emit changed();
    });
}

void WindowManager::pruneWindowHistory() {
    // Nothing is pruned until the two frame maps together hold more than historyLimit entries.
    if (originalFrames_.size() + previousFrames_.size() <= historyLimit) return;
    std::set<pid_t> running;
    try {
        for (const auto& app : platform::workspace::runningApplications())
            if (!app.terminated) running.insert(app.pid);
    } catch (const platform::MachineError&) {
        // If the running applications cannot be listed, nothing is pruned.
        return;
    }
    // A key is stale unless its text before the colon is wholly a number that is the pid of a
    // running app. "412:9001" parses 3 of 3 characters to 412, so it is stale only if 412 is not
    // running. A key with no colon is parsed whole; text that is not a number counts as stale.
    auto stale = [&](const std::string& key) {
        auto colon = key.find(':');
        try {
            std::size_t used = 0;
            auto text = key.substr(0, colon);
            long pid = std::stol(text, &used);
            return used != text.size() || !running.contains(static_cast<pid_t>(pid));
        } catch (const std::exception&) {
            return true;
        }
    };
    for (auto* map : {&originalFrames_, &previousFrames_})
        std::erase_if(*map, [&](const auto& entry) { return stale(entry.first); });
    std::erase_if(lastActionByWindow_, [&](const auto& entry) { return stale(entry.first); });
    // The order list is pruned with the same test, so it keeps naming only keys the maps may still
    // hold.
    historyOrder_.remove_if(stale);
}

} // namespace kivo

#pragma once

#include "common/Scheduler.h"
#include "platform/services/Accessibility.h"
#include "platform/services/EventTaps.h"

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kivo {

// What a click on the frontmost application's Dock icon does.
enum class DockClickMode { off, minimize, hide };
std::string dockClickModeName(DockClickMode mode);
std::optional<DockClickMode> dockClickModeFromName(const std::string& name);

// Watches left clicks with a listen-only tap on the main loop, finds the Dock item under the pointer on
// its own serial queue, and 0.15 s after the release minimizes, restores or hides the clicked
// application. The Dock's own handling of the click is left as it is. Main thread for the tap, the
// press and the decision; the queue for every Accessibility call and the remembered windows.
class DockClickMonitor {
  public:
    static constexpr double clickTime = 0.6;    // seconds from press to release
    static constexpr double clickDistance = 4;  // points the pointer may move
    static constexpr double actionDelay = 0.15; // after the release
    static constexpr const char* hideFailedMessage = "The application could not be hidden.";

    DockClickMonitor(Scheduler& main, Scheduler& queue, pid_t ownPid);
    ~DockClickMonitor();
    DockClickMonitor(const DockClickMonitor&) = delete;
    DockClickMonitor& operator=(const DockClickMonitor&) = delete;

    DockClickMode mode = DockClickMode::off;
    // Told on the main thread, with the text for the user, when a click's action could not be carried out.
    std::function<void(const std::string& message)> onFailure;

    void start();
    void stop();
    bool isRunning() const { return tap_ && tap_->isValid() && tap_->isEnabled(); }

    void handleTapEvent(const platform::InputEvent& event);

    // The standard windows of an application, and those neither minimized nor full screen.
    static std::vector<platform::AXElement> standardWindows(pid_t pid);
    static std::vector<platform::AXElement> visibleWindows(pid_t pid);

  private:
    struct Press {
        double uptime = 0;
        double x = 0, y = 0;
        std::optional<pid_t> frontmost;
    };
    // What only the queue touches; queued steps hold it alive.
    struct Inspection {
        std::optional<std::string> clickedAppURL;
        std::vector<platform::AXElement> clickedAppMinimized;
        bool frontmostHadVisibleWindows = false;
        std::map<std::string, std::vector<platform::AXElement>> rememberedWindows;
    };
    void mouseDown(std::uint64_t flags, double x, double y);
    void mouseUp(double x, double y);
    static std::optional<std::string> dockItemURL(pid_t dockPid, double x, double y);
    void handleClick(const std::string& url, std::optional<pid_t> frontmost, DockClickMode mode, bool hadVisible,
                     std::vector<platform::AXElement> minimized);
    static void toggleMinimized(const std::shared_ptr<Inspection>& state, pid_t pid, const std::string& url,
                                const std::vector<platform::AXElement>& minimized, DockClickMode mode, bool wasInFront,
                                bool hadVisible);

    Scheduler& main_;
    Scheduler& queue_;
    pid_t ownPid_;
    std::shared_ptr<platform::EventTap> tap_;
    std::optional<Press> press_;
    std::shared_ptr<Inspection> inspection_ = std::make_shared<Inspection>();
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

} // namespace kivo

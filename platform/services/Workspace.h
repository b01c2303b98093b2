#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kivo::platform {

// The service whose file ("workspace.json") holds the running applications and which is active.
inline constexpr const char* workspaceService = "workspace";

struct InputEvent;

// How an application takes part in the desktop: regular (Dock icon and menu bar), accessory (menu-bar
// item only) or prohibited (a background process such as the Dock itself).
enum class ActivationPolicy { regular, accessory, prohibited };

std::string activationPolicyName(ActivationPolicy policy);
std::optional<ActivationPolicy> activationPolicyFromName(const std::string& name);

// One entry of the workspace's list of running applications. Simulated applications are part of the
// machine; a real process (kivo itself) registers with its pid and counts as terminated once that
// process is gone.
struct RunningApplication {
    pid_t pid = 0;
    std::string bundleIdentifier;
    std::string name;
    std::string bundlePath;
    ActivationPolicy activationPolicy = ActivationPolicy::regular;
    bool hidden = false;
    bool active = false;
    bool simulated = true;
    bool terminated = false;
};

// One entry of the window server's list, front to back.
struct WindowEntry {
    std::uint32_t number = 0;
    pid_t ownerPid = 0;
    std::string ownerName;
    std::string title;
    int layer = 0;
    std::optional<double> alpha;
    bool onScreen = true;
    double x = 0, y = 0, width = 0, height = 0;
};

// A window of the calling process as it enters it into the window server's list. The application draws
// these windows itself; Accessibility reaches them, and the application follows what it asks ("ax.write"
// events of its pid, see Accessibility.h). Its frame is in the top-left space of the main display.
struct OwnWindow {
    std::string title;
    int layer = 0;
    // Shown, or minimized into the Dock; not when closed or hidden.
    bool onScreen = true;
    double x = 0, y = 0, width = 0, height = 0;
    // In the Dock as a tile of its own, off the on-screen list, as any application's minimized window.
    bool minimized = false;
    // Covering its screen, as the window server reads any window in full screen.
    bool fullScreen = false;
    bool operator==(const OwnWindow&) const = default;
};

// The "workspace" service of the machine: running applications, activation, the window-server list and
// the quit event. Events that other processes react to go through the journal:
//   "workspace.activated"  {pid, previous[, event]}   an application became active; "event" is the
//                                            input event that made it active (a click), when one did
//   "workspace.quitEvent"  {pid, sender}     the quit event sent to pid by the sender process
//   "workspace.policy"     {pid, policy}     an activation policy changed
//   "workspace.hidden"     {pid, hidden}
//   "workspace.openURL"    {url}            an address handed to the application that opens it
namespace workspace {

inline constexpr const char* openURLEvent = "workspace.openURL";

std::vector<RunningApplication> runningApplications();
// In the workspace's order; terminated ones included (flagged).
std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier);
std::optional<RunningApplication> runningApplication(pid_t pid);
std::optional<RunningApplication> frontmostApplication();

// Enters the calling process (getpid()) into the list, replacing older entries of the same pid and
// dropping entries of real processes that have ended.
RunningApplication registerCurrentApplication(const std::string& bundleIdentifier, const std::string& name,
                                              const std::string& bundlePath, ActivationPolicy policy);
// The same, unless the list holds a live application of that bundle identifier in another process: then
// the list is left as it is and the first such application is returned. Looked at and entered in one
// change, so of processes doing this at once exactly one enters.
std::optional<RunningApplication> registerCurrentApplicationUnlessRunning(const std::string& bundleIdentifier,
                                                                          const std::string& name,
                                                                          const std::string& bundlePath,
                                                                          ActivationPolicy policy);
void unregisterApplication(pid_t pid);

// Makes the application active and frontmost (and unhides it); the others resign. Returns false when
// no such running application exists.
bool activate(pid_t pid);
// The same, made by an input event (a click on the application's menu-bar item): the application sees it
// as its current event while it becomes active.
bool activate(pid_t pid, const InputEvent& cause);
void setActivationPolicy(pid_t pid, ActivationPolicy policy);
void setHidden(pid_t pid, bool hidden);

// Sends the quit event to the application pid on behalf of sender.
void postQuitEvent(pid_t pid, pid_t sender);

// Opens an address (a System Settings pane, a web page) with the application the machine has for it.
// The machine records it in the journal; nothing on the host opens. False for an address without a
// scheme or when the machine cannot be written.
bool openURL(const std::string& url);

// The on-screen windows, front to back, without desktop elements (minimized windows and those of hidden
// applications are off screen). Their frames are in the top-left space of the main display.
std::vector<WindowEntry> onScreenWindows();
// The same list without a copy: made once per change of the workspace's state and shared, so the same
// list comes back until the state changes.
std::shared_ptr<const std::vector<WindowEntry>> onScreenWindowList();

// The calling process's windows in the window server's list. A new window goes in front of every other
// and gets a number of its own; updating keeps its place; removing takes it out. Calls for a number that
// is not a window of this process do nothing. Throw MachineError when the machine cannot be written.
std::uint32_t addOwnWindow(const OwnWindow& window);
void updateOwnWindow(std::uint32_t number, const OwnWindow& window);
void orderOwnWindowFront(std::uint32_t number);
void removeOwnWindow(std::uint32_t number);
// Puts a window of the calling process directly below another window (of any process). False when the
// window is not this process's, the other window is not in the list, or both are the same.
bool orderWindowBelow(std::uint32_t number, std::uint32_t other);

// The field that marks a window of the list as one an application draws itself.
inline constexpr const char* applicationDrawnField = "applicationDrawn";

// The number a new window of the list gets: one above the highest in use, and above 100.
std::uint32_t nextWindowNumber(const nlohmann::json& workspaceState);

// "/Volumes", and the folder under which the platform runs quarantined copies of applications.
std::string volumesPlatformPath();
std::string translocationPlatformPath();

// Moves a file or folder into the user's Trash (a free name is chosen there); returns where it went.
// Throws std::filesystem::filesystem_error on failure.
std::filesystem::path moveToTrash(const std::filesystem::path& hostPath);

// Copies a bundle folder, keeping symbolic links and permissions. Throws on failure.
void copyBundle(const std::filesystem::path& from, const std::filesystem::path& to);

} // namespace workspace

// Holds the machine-wide instance lock of one bundle identifier for the life of the process (flock on
// a file in the machine folder, closed on exec so children never inherit it). The first process to get
// it is the running instance; the lock is released by the kernel when that process ends.
class InstanceLock {
  public:
    // Nothing while another holder has it. Throws MachineError when it cannot be had at all (its folder
    // or file unusable, locking refused).
    static std::optional<InstanceLock> tryAcquire(const std::string& bundleIdentifier);
    InstanceLock(InstanceLock&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    InstanceLock& operator=(InstanceLock&&) = delete;
    InstanceLock(const InstanceLock&) = delete;
    ~InstanceLock();

  private:
    explicit InstanceLock(int fd) : fd_(fd) {}
    int fd_ = -1;
};

} // namespace kivo::platform

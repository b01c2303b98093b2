/*
 * Keeps the machine's "workspace" state, a JSON document with an "applications" list and a
 * "windows" list, and reads it with readState or a cached StateReader and changes it with
 * updateState. Each check and the edit it leads to run inside one updateState callback; journal
 * events are posted after that callback returns, and most are posted only when something changed.
 * Entries are read through field helpers with defaults, so a missing field gives a default value.
 * A real process is judged against the live process table and its recorded start time, while a
 * simulated entry carries its own "terminated" flag. The file also names free Trash entries,
 * copies bundles and takes a per-bundle flock so that only one instance runs.
 */
#include "platform/services/Workspace.h"

#include "common/AtomicFile.h"
#include "platform/core/Journal.h"
#include "platform/core/Machine.h"
#include "platform/core/Paths.h"
#include "platform/core/Process.h"
#include "platform/core/StateStore.h"
#include "platform/services/EventTaps.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <sys/file.h>
#include <unistd.h>

namespace kivo::platform {

namespace {
constexpr const char* service = "workspace";

// An entry without a "pid" reads as pid 0, so a lookup for pid 0 also matches such entries.
pid_t pidOf(const nlohmann::json& entry) { return integerField<pid_t>(entry, "pid", 0); }

// An entry without "simulated" counts as simulated, and only its "terminated" flag decides. A real
// entry has ended when its pid is not positive or not alive. When a "startTime" was recorded, a
// live pid also counts as ended if recordedProcessAlive rejects that time; without one, the pid
// alone decides.
bool entryIsTerminated(const nlohmann::json& entry) {
    if (booleanField(entry, "simulated", true)) return booleanField(entry, "terminated", false);
    auto pid = pidOf(entry);
    if (pid <= 0 || !processIsAlive(pid)) return true;
    auto recorded = integerField<std::uint64_t>(entry, "startTime");
    return recorded && !recordedProcessAlive(pid, *recorded);
}

RunningApplication applicationFrom(const nlohmann::json& entry) {
    RunningApplication app;
    app.pid = pidOf(entry);
    app.bundleIdentifier = stringField(entry, "bundleIdentifier", "");
    app.name = stringField(entry, "name", "");
    app.bundlePath = stringField(entry, "bundlePath", "");
    // A missing or unknown policy name reads as regular.
    app.activationPolicy =
        activationPolicyFromName(stringField(entry, "activationPolicy", "regular")).value_or(ActivationPolicy::regular);
    app.hidden = booleanField(entry, "hidden", false);
    app.active = booleanField(entry, "active", false);
    app.simulated = booleanField(entry, "simulated", true);
    app.terminated = entryIsTerminated(entry);
    return app;
}

// A missing or non-array "applications" is replaced by an empty array in the given state. Inside
// updateState, that repair is part of the state being written.
nlohmann::json& applicationsOf(nlohmann::json& state) {
    auto& list = state["applications"];
    if (!list.is_array()) list = nlohmann::json::array();
    return list;
}

// Returns the first entry of the pid. The pointer points into the list and is only good until the
// list changes.
nlohmann::json* findEntry(nlohmann::json& state, pid_t pid) {
    for (auto& entry : applicationsOf(state))
        if (pidOf(entry) == pid) return &entry;
    return nullptr;
}

nlohmann::json& windowsOf(nlohmann::json& state) {
    auto& list = state["windows"];
    if (!list.is_array()) list = nlohmann::json::array();
    return list;
}

std::uint32_t numberOf(const nlohmann::json& window) { return integerField<std::uint32_t>(window, "number", 0); }

// Only a window marked application-drawn and owned by the calling process matches. Windows of
// other processes, or with the same number but not drawn by the application, are never touched by
// the own-window calls.
bool isOwnWindow(const nlohmann::json& window, std::uint32_t number) {
    return numberOf(window) == number && integerField<pid_t>(window, "ownerPid", 0) == getpid() &&
           booleanField(window, workspace::applicationDrawnField, false);
}

void setOwnWindowFields(nlohmann::json& entry, const OwnWindow& window) {
    entry["title"] = window.title;
    entry["layer"] = window.layer;
    entry["onScreen"] = window.onScreen;
    entry["x"] = window.x;
    entry["y"] = window.y;
    entry["width"] = window.width;
    entry["height"] = window.height;
    entry["minimized"] = window.minimized;
    entry["fullScreen"] = window.fullScreen;
}

// Takes the windows the application drew out of the list once their process has left it.
void dropDrawnWindowsOf(nlohmann::json& state, const std::vector<pid_t>& gone) {
    auto& list = windowsOf(state);
    nlohmann::json kept = nlohmann::json::array();
    for (auto& window : list) {
        auto owner = integerField<pid_t>(window, "ownerPid", 0);
        // Only application-drawn windows are dropped; any other window of a pid that has gone
        // stays in the list.
        if (booleanField(window, workspace::applicationDrawnField, false) &&
            std::find(gone.begin(), gone.end(), owner) != gone.end())
            continue;
        kept.push_back(window);
    }
    list = std::move(kept);
}

// Moves the entry at index from to just before index to (to is read before the move).
void moveWindow(nlohmann::json& list, std::size_t from, std::size_t to) {
    // The entry is copied before erase, because erase invalidates the element being moved.
    auto entry = list[from];
    list.erase(list.begin() + static_cast<std::ptrdiff_t>(from));
    // Erasing shifts every later index down by one. For [A,B,C,D] with from 0 and to 3: erase
    // gives [B,C,D], to becomes 2, and A is inserted before D, giving [B,C,A,D].
    if (to > from) --to;
    list.insert(list.begin() + static_cast<std::ptrdiff_t>(to), std::move(entry));
}

} // namespace

std::string activationPolicyName(ActivationPolicy policy) {
    switch (policy) {
    case ActivationPolicy::regular: return "regular";
    case ActivationPolicy::accessory: return "accessory";
    case ActivationPolicy::prohibited: return "prohibited";
    }
    // Reached only for a value outside the three enumerators; such a value reads as "regular".
    return "regular";
}

std::optional<ActivationPolicy> activationPolicyFromName(const std::string& name) {
    if (name == "regular") return ActivationPolicy::regular;
    if (name == "accessory") return ActivationPolicy::accessory;
    if (name == "prohibited") return ActivationPolicy::prohibited;
    return std::nullopt;
}

namespace workspace {

// Each call reads the whole state afresh and skips entries that are not objects. The three lookups
// below each build on this call, so every lookup reads the state once.
std::vector<RunningApplication> runningApplications() {
    auto state = readState(service);
    std::vector<RunningApplication> result;
    for (const auto& entry : applicationsOf(state))
        if (entry.is_object()) result.push_back(applicationFrom(entry));
    return result;
}

std::vector<RunningApplication> runningApplications(const std::string& bundleIdentifier) {
    std::vector<RunningApplication> result;
    for (auto& app : runningApplications())
        if (app.bundleIdentifier == bundleIdentifier) result.push_back(std::move(app));
    return result;
}

std::optional<RunningApplication> runningApplication(pid_t pid) {
    for (auto& app : runningApplications())
        if (app.pid == pid) return app;
    return std::nullopt;
}

// The first entry that is both active and not terminated wins. A real process that ended while
// still flagged active is passed over.
std::optional<RunningApplication> frontmostApplication() {
    for (auto& app : runningApplications())
        if (app.active && !app.terminated) return app;
    return std::nullopt;
}

namespace {
// When keptOutBy holds an application, entered is empty and the list was not changed.
struct Registration {
    RunningApplication entered;
    std::optional<RunningApplication> keptOutBy; // then nothing was entered
};

// Enters the calling process unless `keepsOut` holds for an entry of the list.
Registration registerUnless(const std::string& bundleIdentifier, const std::string& name, const std::string& bundlePath,
                            ActivationPolicy policy, const std::function<bool(const nlohmann::json&)>& keepsOut) {
    const pid_t pid = getpid();
    nlohmann::json entry = {{"pid", pid},
                            {"bundleIdentifier", bundleIdentifier},
                            {"name", name},
                            {"bundlePath", bundlePath},
                            {"activationPolicy", activationPolicyName(policy)},
                            {"hidden", false},
                            {"active", false},
                            {"simulated", false}};
    // The start time is recorded when it can be had, so entryIsTerminated can later check more
    // than the pid alone.
    if (auto start = processStartTicks(pid)) entry["startTime"] = *start;
    std::optional<RunningApplication> keptOutBy;
    updateState(service, [&](nlohmann::json& state) {
        auto& list = applicationsOf(state);
        // Every entry is tested before anything is changed. On the first entry that keepsOut
        // accepts, the callback returns without touching the list.
        for (const auto& existing : list)
            if (existing.is_object() && keepsOut(existing)) {
                keptOutBy = applicationFrom(existing);
                return;
            }
        nlohmann::json kept = nlohmann::json::array();
        std::vector<pid_t> gone;
        for (auto& existing : list) {
            // Only real entries can count as ended; simulated ones stay even when flagged
            // terminated. Other live entries of this pid are dropped here and replaced by the new
            // entry, which goes last.
            const bool ended = !booleanField(existing, "simulated", true) && entryIsTerminated(existing);
            if (ended)
                gone.push_back(pidOf(existing));
            else if (pidOf(existing) != pid)
                kept.push_back(existing);
        }
        kept.push_back(entry);
        list = std::move(kept);
        // An earlier process of this pid, or one that ended without leaving, may have left windows behind;
        // those this process listed before it could enter itself stay.
        dropDrawnWindowsOf(state, gone);
    });
    // No entry was added in this case, so the caller gets the application that was already
    // running.
    if (keptOutBy) return {.entered = {}, .keptOutBy = std::move(keptOutBy)};
    return {.entered = applicationFrom(entry), .keptOutBy = std::nullopt};
}
} // namespace

RunningApplication registerCurrentApplication(const std::string& bundleIdentifier, const std::string& name,
                                              const std::string& bundlePath, ActivationPolicy policy) {
    // The predicate never keeps anything out, so the process is always entered.
    return registerUnless(bundleIdentifier, name, bundlePath, policy, [](const nlohmann::json&) { return false; })
        .entered;
}

std::optional<RunningApplication> registerCurrentApplicationUnlessRunning(const std::string& bundleIdentifier,
                                                                          const std::string& name,
                                                                          const std::string& bundlePath,
                                                                          ActivationPolicy policy) {
    // Only a live entry of the same bundle identifier in another pid keeps this process out.
    // Terminated entries do not block, and ended real ones are then cleared by registerUnless.
    return registerUnless(bundleIdentifier, name, bundlePath, policy,
                          [&](const nlohmann::json& existing) {
                              return pidOf(existing) != getpid() &&
                                     stringField(existing, "bundleIdentifier", "") == bundleIdentifier &&
                                     !entryIsTerminated(existing);
                          })
        .keptOutBy;
}

// Removes every entry of the pid and its application-drawn windows. No journal event is posted.
void unregisterApplication(pid_t pid) {
    updateState(service, [&](nlohmann::json& state) {
        auto& list = applicationsOf(state);
        nlohmann::json kept = nlohmann::json::array();
        for (auto& existing : list)
            if (pidOf(existing) != pid) kept.push_back(existing);
        list = std::move(kept);
        dropDrawnWindowsOf(state, {pid});
    });
}

namespace {
// previous ends as the last other entry that was active, or 0 when there was none. Every entry's
// "active" is rewritten, so only entries of this pid end up active.
bool activateWith(pid_t pid, const nlohmann::json* cause) {
    bool found = false;
    pid_t previous = 0;
    updateState(service, [&](nlohmann::json& state) {
        auto* target = findEntry(state, pid);
        // A missing or terminated target changes nothing and posts no event.
        if (!target || entryIsTerminated(*target)) return;
        found = true;
        for (auto& entry : applicationsOf(state)) {
            if (booleanField(entry, "active", false) && pidOf(entry) != pid) previous = pidOf(entry);
            entry["active"] = pidOf(entry) == pid;
        }
        (*target)["hidden"] = false;
    });
    // The event is posted outside the update, and only after a target was found.
    if (!found) return false;
    nlohmann::json data = {{"pid", pid}, {"previous", previous}};
    if (cause) data["event"] = *cause;
    tryPostJournalEvent("workspace.activated", data);
    return true;
}
} // namespace

bool activate(pid_t pid) { return activateWith(pid, nullptr); }

bool activate(pid_t pid, const InputEvent& cause) {
    // The input event is turned into JSON first, so it can travel in the event's "event" field.
    auto event = cause.toJSON();
    return activateWith(pid, &event);
}

// The name is written even when unchanged. An event is posted only when the stored name differed;
// an unknown pid changes nothing.
void setActivationPolicy(pid_t pid, ActivationPolicy policy) {
    bool changed = false;
    updateState(service, [&](nlohmann::json& state) {
        if (auto* entry = findEntry(state, pid)) {
            auto name = activationPolicyName(policy);
            changed = stringField(*entry, "activationPolicy", "") != name;
            (*entry)["activationPolicy"] = name;
        }
    });
    if (changed) tryPostJournalEvent("workspace.policy", {{"pid", pid}, {"policy", activationPolicyName(policy)}});
}

// Hiding also clears "active", but the event is posted only when the hidden flag itself changed.
void setHidden(pid_t pid, bool hidden) {
    bool changed = false;
    updateState(service, [&](nlohmann::json& state) {
        if (auto* entry = findEntry(state, pid)) {
            changed = booleanField(*entry, "hidden", false) != hidden;
            (*entry)["hidden"] = hidden;
            // A hidden application is no longer the active one.
            if (hidden) (*entry)["active"] = false;
        }
    });
    if (changed) tryPostJournalEvent("workspace.hidden", {{"pid", pid}, {"hidden", hidden}});
}

void postQuitEvent(pid_t pid, pid_t sender) {
    // Posted without looking at the workspace list, so pid need not be an entry of it.
    postJournalEvent("workspace.quitEvent", {{"pid", pid}, {"sender", sender}});
}

// Only the scheme is checked; the rest of the address is not. For example, "ab+c.d-e:rest" passes,
// while "9a:rest", ":rest", "a_b:rest" and a string without a colon all return false without
// posting.
bool openURL(const std::string& url) {
    // A scheme: a letter, then letters, digits, "+", "-" or ".", then ":".
    auto colon = url.find(':');
    if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(url[0]))) return false;
    for (std::size_t i = 1; i < colon; ++i) {
        char c = url[i];
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
    }
    return tryPostJournalEvent(openURLEvent, {{"url", url}});
}

namespace {
std::vector<WindowEntry> onScreenWindowsOf(const nlohmann::json& state) {
    // The first entry of a pid is the one that counts, as everywhere else.
    std::set<pid_t> seen, hiddenOwners;
    // Only the first entry of each pid decides whether that pid's windows are hidden.
    for (const auto& app : arrayField(state, "applications"))
        if (seen.insert(pidOf(app)).second && booleanField(app, "hidden", false)) hiddenOwners.insert(pidOf(app));
    std::vector<WindowEntry> result;
    for (const auto& item : arrayField(state, "windows")) {
        // Entries that are not objects are skipped, and a window without "onScreen" counts as on
        // screen.
        if (!item.is_object() || !booleanField(item, "onScreen", true)) continue;
        // Minimized windows and the windows of hidden applications are off screen.
        if (booleanField(item, "minimized", false)) continue;
        if (hiddenOwners.contains(integerField<pid_t>(item, "ownerPid", 0))) continue;
        WindowEntry window;
        window.number = integerField<std::uint32_t>(item, "number", 0);
        window.ownerPid = integerField<pid_t>(item, "ownerPid", 0);
        window.ownerName = stringField(item, "ownerName", "");
        window.title = stringField(item, "title", "");
        window.layer = integerField<int>(item, "layer", 0);
        // Left empty when the window has no "alpha" field.
        window.alpha = numberField(item, "alpha");
        window.x = numberField(item, "x", 0.0);
        window.y = numberField(item, "y", 0.0);
        window.width = numberField(item, "width", 0.0);
        window.height = numberField(item, "height", 0.0);
        result.push_back(std::move(window));
    }
    return result;
}
} // namespace

std::vector<WindowEntry> onScreenWindows() { return *onScreenWindowList(); }

// The statics are shared by every thread and guarded by the mutex. The reader is built again
// whenever machineRoot() names another folder.
std::shared_ptr<const std::vector<WindowEntry>> onScreenWindowList() {
    // The list of the last state read; a new state is a new document, so its address tells a change. The
    // window under the pointer is asked for on every move, so the state is held by a reader of its own.
    static std::mutex mutex;
    static std::optional<StateReader> reader;
    static StateSnapshot source;
    static std::shared_ptr<const std::vector<WindowEntry>> list;
    auto root = machineRoot();
    std::lock_guard lock(mutex);
    if (!reader || reader->root() != root) reader.emplace(std::move(root), service);
    const auto& state = reader->read();
    // Snapshots compare by identity, so the list is rebuilt only when a new state document was
    // read. A caller keeps its older list alive through the shared pointer after it is replaced.
    if (state != source) {
        list = std::make_shared<const std::vector<WindowEntry>>(onScreenWindowsOf(*state));
        source = state;
    }
    return list;
}

// Windows without a number count as 0. With windows numbered 5 and 240 the result is 241; with no
// windows, or all at 100 or below, it is 101.
std::uint32_t nextWindowNumber(const nlohmann::json& workspaceState) {
    std::uint32_t highest = 100;
    for (const auto& window : arrayField(workspaceState, "windows")) highest = std::max(highest, numberOf(window));
    return highest + 1;
}

std::uint32_t addOwnWindow(const OwnWindow& window) {
    std::uint32_t number = 0;
    updateState(service, [&](nlohmann::json& state) {
        // The number is chosen and the entry inserted in the same update, so the number is not in
        // use in the state being written.
        number = nextWindowNumber(state);
        std::string ownerName;
        // The owner name comes from this process's application entry; it is empty when the process
        // has not registered.
        if (auto* owner = findEntry(state, getpid())) ownerName = stringField(*owner, "name", "");
        nlohmann::json entry = {{"number", number},
                                {"ownerPid", getpid()},
                                {"ownerName", ownerName},
                                {"alpha", 1.0},
                                {applicationDrawnField, true}};
        setOwnWindowFields(entry, window);
        auto& list = windowsOf(state);
        // Inserted at index 0, which is the front of the front-to-back list.
        list.insert(list.begin(), std::move(entry));
    });
    return number;
}

void updateOwnWindow(std::uint32_t number, const OwnWindow& window) {
    updateState(service, [&](nlohmann::json& state) {
        for (auto& entry : windowsOf(state))
            if (isOwnWindow(entry, number)) setOwnWindowFields(entry, window);
    });
}

void orderOwnWindowFront(std::uint32_t number) {
    updateState(service, [&](nlohmann::json& state) {
        auto& list = windowsOf(state);
        for (std::size_t i = 0; i < list.size(); ++i)
            if (isOwnWindow(list[i], number)) return moveWindow(list, i, 0);
    });
}

void removeOwnWindow(std::uint32_t number) {
    updateState(service, [&](nlohmann::json& state) {
        auto& list = windowsOf(state);
        nlohmann::json kept = nlohmann::json::array();
        for (auto& entry : list)
            if (!isOwnWindow(entry, number)) kept.push_back(entry);
        list = std::move(kept);
    });
}

bool orderWindowBelow(std::uint32_t number, std::uint32_t other) {
    if (number == other) return false;
    bool done = false;
    updateState(service, [&](nlohmann::json& state) {
        auto& list = windowsOf(state);
        std::optional<std::size_t> window, anchor;
        // When a number appears more than once, both indexes end at the last match.
        for (std::size_t i = 0; i < list.size(); ++i) {
            if (isOwnWindow(list[i], number)) window = i;
            if (numberOf(list[i]) == other) anchor = i;
        }
        if (!window || !anchor) return;
        // Passing anchor+1 places the window right after the anchor in either direction. With the
        // window at 0 and the anchor at 2, erase makes to 2 and the window follows the anchor.
        // With the window at 3 and the anchor at 1, it is inserted at 2.
        moveWindow(list, *window, *anchor + 1);
        done = true;
    });
    return done;
}

std::string volumesPlatformPath() { return "/Volumes"; }
std::string translocationPlatformPath() { return "/private/var/folders/kv/T/AppTranslocation"; }

std::filesystem::path moveToTrash(const std::filesystem::path& hostPath) {
    auto trash = resolvePlatformPath(trashPlatformPath());
    std::filesystem::create_directories(trash);
    auto name = hostPath.filename();
    auto target = trash / name;
    // symlink_status makes a dangling link count as a taken name. For "Notes.txt", the tries are
    // "Notes.txt", then "Notes 2.txt", "Notes 3.txt" and so on.
    for (int copy = 2; std::filesystem::exists(std::filesystem::symlink_status(target)); ++copy)
        target = trash / (name.stem().string() + " " + std::to_string(copy) + name.extension().string());
    // A rename that fails, for example across file systems, throws filesystem_error, and the file
    // stays where it was.
    std::filesystem::rename(hostPath, target);
    return target;
}

void copyBundle(const std::filesystem::path& from, const std::filesystem::path& to) {
    // The check runs before anything is created, so a non-folder source leaves the destination
    // untouched.
    if (!std::filesystem::is_directory(from))
        throw std::filesystem::filesystem_error("Not an application bundle", from,
                                                std::make_error_code(std::errc::not_a_directory));
    std::filesystem::create_directories(to.parent_path());
    // copy_symlinks copies links as links instead of following them.
    std::filesystem::copy(from, to,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
}

} // namespace workspace

std::optional<InstanceLock> InstanceLock::tryAcquire(const std::string& bundleIdentifier) {
    std::string safe;
    // Every character other than a letter, digit, ".", "-" or "_" becomes "_". For example,
    // "com.ex ample/x" gives "com.ex_ample_x".
    for (char c : bundleIdentifier)
        safe.push_back((std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_');
    auto folder = machineRoot() / "instances";
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) throw MachineError("Cannot create the folder " + folder.string() + ": " + error.message());
    auto file = folder / (safe + ".lock");
    // O_CLOEXEC keeps the descriptor, and with it the lock, out of exec'd children. The file
    // itself stays on disk after the lock is released.
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw MachineError("Cannot open " + file.string() + ": " + std::strerror(errno));
    // LOCK_NB makes a held lock fail at once instead of waiting; an interrupted call is simply
    // tried again.
    while (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        const int saved = errno;
        if (saved == EINTR) continue;
        close(fd);
        // Only a holder makes the lock busy; any other refusal leaves the process without a lock to wait for.
        if (saved == EWOULDBLOCK) return std::nullopt;
        throw MachineError("Cannot lock " + file.string() + ": " + std::strerror(saved));
    }
    // The descriptor now belongs to the InstanceLock. Closing it in the destructor releases the
    // flock.
    return InstanceLock(fd);
}

InstanceLock::~InstanceLock() {
    // A moved-from lock holds -1, so only the last owner of the descriptor closes it.
    if (fd_ >= 0) close(fd_);
}

} // namespace kivo::platform

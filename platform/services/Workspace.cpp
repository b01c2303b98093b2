#include "platform/services/Workspace.h"

#include "common/AtomicFile.h"
#include "platform/core/Journal.h"
#include "platform/core/Machine.h"
#include "platform/core/Paths.h"
#include "platform/core/Process.h"
#include "platform/core/StateStore.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace kivo::platform {

namespace {
constexpr const char* service = "workspace";

// The kernel's start time of a process (clock ticks since boot), so a pid reused by an unrelated
// process is not taken for the registered one.
std::optional<std::uint64_t> processStartTime(pid_t pid) {
    auto text = readFileIfExists("/proc/" + std::to_string(pid) + "/stat");
    if (!text) return std::nullopt;
    auto close = text->rfind(')');
    if (close == std::string::npos) return std::nullopt;
    // Fields after the command name start with field 3 (state); the start time is field 22.
    std::size_t position = close + 2;
    for (int field = 3; field < 22; ++field) {
        position = text->find(' ', position);
        if (position == std::string::npos) return std::nullopt;
        ++position;
    }
    try {
        return std::stoull(text->substr(position));
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool entryIsTerminated(const nlohmann::json& entry) {
    if (entry.value("simulated", true)) return entry.value("terminated", false);
    auto pid = static_cast<pid_t>(entry.value("pid", 0));
    if (pid <= 0 || !processIsAlive(pid)) return true;
    if (auto recorded = entry.find("startTime"); recorded != entry.end() && recorded->is_number_unsigned()) {
        auto now = processStartTime(pid);
        if (now && *now != recorded->get<std::uint64_t>()) return true;
    }
    return false;
}

RunningApplication applicationFrom(const nlohmann::json& entry) {
    RunningApplication app;
    app.pid = static_cast<pid_t>(entry.value("pid", 0));
    app.bundleIdentifier = entry.value("bundleIdentifier", "");
    app.name = entry.value("name", "");
    app.bundlePath = entry.value("bundlePath", "");
    app.activationPolicy =
        activationPolicyFromName(entry.value("activationPolicy", "regular")).value_or(ActivationPolicy::Regular);
    app.hidden = entry.value("hidden", false);
    app.active = entry.value("active", false);
    app.simulated = entry.value("simulated", true);
    app.terminated = entryIsTerminated(entry);
    return app;
}

nlohmann::json& applicationsOf(nlohmann::json& state) {
    auto& list = state["applications"];
    if (!list.is_array()) list = nlohmann::json::array();
    return list;
}

nlohmann::json* findEntry(nlohmann::json& state, pid_t pid) {
    for (auto& entry : applicationsOf(state))
        if (entry.value("pid", 0) == pid) return &entry;
    return nullptr;
}

void journal(const std::string& type, const nlohmann::json& data) {
    try {
        postJournalEvent(type, data);
    } catch (const MachineError&) {
        // The state change stands; observers read the state when they next look.
    }
}
} // namespace

std::string activationPolicyName(ActivationPolicy policy) {
    switch (policy) {
    case ActivationPolicy::Regular: return "regular";
    case ActivationPolicy::Accessory: return "accessory";
    case ActivationPolicy::Prohibited: return "prohibited";
    }
    return "regular";
}

std::optional<ActivationPolicy> activationPolicyFromName(const std::string& name) {
    if (name == "regular") return ActivationPolicy::Regular;
    if (name == "accessory") return ActivationPolicy::Accessory;
    if (name == "prohibited") return ActivationPolicy::Prohibited;
    return std::nullopt;
}

namespace workspace {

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

std::optional<RunningApplication> frontmostApplication() {
    for (auto& app : runningApplications())
        if (app.active && !app.terminated) return app;
    return std::nullopt;
}

RunningApplication registerCurrentApplication(const std::string& bundleIdentifier, const std::string& name,
                                              const std::string& bundlePath, ActivationPolicy policy) {
    const pid_t pid = getpid();
    nlohmann::json entry = {{"pid", pid},
                            {"bundleIdentifier", bundleIdentifier},
                            {"name", name},
                            {"bundlePath", bundlePath},
                            {"activationPolicy", activationPolicyName(policy)},
                            {"hidden", false},
                            {"active", false},
                            {"simulated", false}};
    if (auto start = processStartTime(pid)) entry["startTime"] = *start;
    updateState(service, [&](nlohmann::json& state) {
        auto& list = applicationsOf(state);
        nlohmann::json kept = nlohmann::json::array();
        for (auto& existing : list)
            if (existing.value("pid", 0) != pid && !(!existing.value("simulated", true) && entryIsTerminated(existing)))
                kept.push_back(existing);
        kept.push_back(entry);
        list = std::move(kept);
    });
    return applicationFrom(entry);
}

void unregisterApplication(pid_t pid) {
    updateState(service, [&](nlohmann::json& state) {
        auto& list = applicationsOf(state);
        nlohmann::json kept = nlohmann::json::array();
        for (auto& existing : list)
            if (existing.value("pid", 0) != pid) kept.push_back(existing);
        list = std::move(kept);
    });
}

bool activate(pid_t pid) {
    bool found = false;
    pid_t previous = 0;
    updateState(service, [&](nlohmann::json& state) {
        auto* target = findEntry(state, pid);
        if (!target || entryIsTerminated(*target)) return;
        found = true;
        for (auto& entry : applicationsOf(state)) {
            if (entry.value("active", false) && entry.value("pid", 0) != pid) previous = entry.value("pid", 0);
            entry["active"] = entry.value("pid", 0) == pid;
        }
        (*target)["hidden"] = false;
    });
    if (found) journal("workspace.activated", {{"pid", pid}, {"previous", previous}});
    return found;
}

void setActivationPolicy(pid_t pid, ActivationPolicy policy) {
    bool changed = false;
    updateState(service, [&](nlohmann::json& state) {
        if (auto* entry = findEntry(state, pid)) {
            auto name = activationPolicyName(policy);
            changed = entry->value("activationPolicy", "") != name;
            (*entry)["activationPolicy"] = name;
        }
    });
    if (changed) journal("workspace.policy", {{"pid", pid}, {"policy", activationPolicyName(policy)}});
}

void setHidden(pid_t pid, bool hidden) {
    bool changed = false;
    updateState(service, [&](nlohmann::json& state) {
        if (auto* entry = findEntry(state, pid)) {
            changed = entry->value("hidden", false) != hidden;
            (*entry)["hidden"] = hidden;
            // A hidden application is no longer the active one.
            if (hidden) (*entry)["active"] = false;
        }
    });
    if (changed) journal("workspace.hidden", {{"pid", pid}, {"hidden", hidden}});
}

void postQuitEvent(pid_t pid, pid_t sender) {
    postJournalEvent("workspace.quitEvent", {{"pid", pid}, {"sender", sender}});
}

std::vector<WindowEntry> onScreenWindows() {
    auto state = readState(service);
    std::vector<WindowEntry> result;
    auto windows = state.find("windows");
    if (windows == state.end() || !windows->is_array()) return result;
    for (const auto& item : *windows) {
        if (!item.is_object() || !item.value("onScreen", true)) continue;
        WindowEntry window;
        window.number = item.value("number", 0u);
        window.ownerPid = static_cast<pid_t>(item.value("ownerPid", 0));
        window.ownerName = item.value("ownerName", "");
        window.title = item.value("title", "");
        window.layer = item.value("layer", 0);
        if (auto alpha = item.find("alpha"); alpha != item.end() && alpha->is_number())
            window.alpha = alpha->get<double>();
        window.x = item.value("x", 0.0);
        window.y = item.value("y", 0.0);
        window.width = item.value("width", 0.0);
        window.height = item.value("height", 0.0);
        result.push_back(std::move(window));
    }
    return result;
}

std::string volumesPlatformPath() { return "/Volumes"; }
std::string translocationPlatformPath() { return "/private/var/folders/kv/T/AppTranslocation"; }

std::filesystem::path moveToTrash(const std::filesystem::path& hostPath) {
    auto trash = resolvePlatformPath(trashPlatformPath());
    std::filesystem::create_directories(trash);
    auto name = hostPath.filename();
    auto target = trash / name;
    for (int copy = 2; std::filesystem::exists(std::filesystem::symlink_status(target)); ++copy)
        target = trash / (name.stem().string() + " " + std::to_string(copy) + name.extension().string());
    std::filesystem::rename(hostPath, target);
    return target;
}

void copyBundle(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (!std::filesystem::is_directory(from))
        throw std::filesystem::filesystem_error("Not an application bundle", from,
                                                std::make_error_code(std::errc::not_a_directory));
    std::filesystem::create_directories(to.parent_path());
    std::filesystem::copy(from, to,
                          std::filesystem::copy_options::recursive | std::filesystem::copy_options::copy_symlinks);
}

} // namespace workspace

std::optional<InstanceLock> InstanceLock::tryAcquire(const std::string& bundleIdentifier) {
    std::string safe;
    for (char c : bundleIdentifier)
        safe.push_back((std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_') ? c : '_');
    auto folder = machineRoot() / "instances";
    std::filesystem::create_directories(folder);
    auto file = folder / (safe + ".lock");
    int fd = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    if (fd < 0) throw MachineError("Cannot open " + file.string() + ": " + std::strerror(errno));
    if (flock(fd, LOCK_EX | LOCK_NB) != 0) {
        close(fd);
        return std::nullopt;
    }
    return InstanceLock(fd);
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) close(fd_);
}

} // namespace kivo::platform

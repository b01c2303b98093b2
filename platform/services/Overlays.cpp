/*
 * Publishes each process's overlay windows into a shared "overlays" state keyed by PID, and reads
 * them back for every live process. A record holds the tool name, the process start time and the
 * windows by name. Pairing the PID with the start time lets prune and readOverlayWindows tell a
 * live process from an ended one whose PID was reused. Every update prunes first, and a record is
 * removed once its last window is.
 */
#include "platform/services/Overlays.h"

#include "platform/core/Process.h"
#include "platform/core/StateStore.h"

#include <filesystem>
#include <unistd.h>

namespace kivo::platform {
namespace {
constexpr const char* overlaysService = "overlays";

nlohmann::json toJSON(const OverlayWindow& window) {
    nlohmann::json json = {{"display", window.displayID},
                           {"frame", {window.x, window.y, window.width, window.height}},
                           {"level", window.level},
                           {"collectionBehavior", window.collectionBehavior},
                           {"visible", window.visible},
                           {"ignoresMouseEvents", window.ignoresMouseEvents},
                           {"sharedOnScreenCapture", window.sharedOnScreenCapture}};
    // Optional values are written only when set, and windowFromJSON reads an absent key back as
    // unset.
    if (window.dimAlpha) json["dimAlpha"] = *window.dimAlpha;
    if (window.alpha) json["alpha"] = *window.alpha;
    if (window.value) json["value"] = *window.value;
    if (window.boost) {
        const auto& boost = *window.boost;
        json["boost"] = {{"hidden", boost.hidden},
                         {"paused", boost.paused},
                         {"clearColor", boost.clearColor},
                         {"compositingFilter", boost.compositingFilter},
                         {"framesPerSecond", boost.framesPerSecond},
                         {"extendedDynamicRange", boost.extendedDynamicRange}};
    }
    return json;
}

OverlayWindow windowFromJSON(const nlohmann::json& json) {
    OverlayWindow window;
    window.displayID = integerField<std::uint32_t>(json, "display", 0);
    // The frame is taken only as a four-element array [x, y, width, height]; otherwise the default
    // frame stays.
    if (auto frame = json.find("frame"); frame != json.end() && frame->is_array() && frame->size() == 4) {
        window.x = (*frame)[0].get<double>();
        window.y = (*frame)[1].get<double>();
        window.width = (*frame)[2].get<double>();
        window.height = (*frame)[3].get<double>();
    }
    window.level = integerField<int>(json, "level", 0);
    window.collectionBehavior = integerField<unsigned>(json, "collectionBehavior", 0);
    window.visible = booleanField(json, "visible", false);
    // Defaults differ by field: with no record, a window ignores mouse events and a boost view
    // uses extended dynamic range, while the other flags default to false.
    window.ignoresMouseEvents = booleanField(json, "ignoresMouseEvents", true);
    window.sharedOnScreenCapture = booleanField(json, "sharedOnScreenCapture", false);
    window.dimAlpha = numberField(json, "dimAlpha");
    window.alpha = numberField(json, "alpha");
    window.value = numberField(json, "value");
    if (auto boost = json.find("boost"); boost != json.end() && boost->is_object()) {
        OverlayBoostView view;
        view.hidden = booleanField(*boost, "hidden", false);
        view.paused = booleanField(*boost, "paused", false);
        // clearColor is likewise taken only as four components; otherwise the view's default
        // stays.
        if (auto color = boost->find("clearColor"); color != boost->end() && color->is_array() && color->size() == 4)
            for (std::size_t i = 0; i < 4; ++i) view.clearColor[i] = (*color)[i].get<double>();
        view.compositingFilter = stringField(*boost, "compositingFilter", "");
        view.framesPerSecond = integerField<int>(*boost, "framesPerSecond", 0);
        view.extendedDynamicRange = booleanField(*boost, "extendedDynamicRange", true);
        window.boost = view;
    }
    return window;
}

std::string ownToolName() {
    std::error_code error;
    // Reads /proc/self/exe for the executable's file name; any failure to read the link gives
    // "unknown".
    auto exe = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::string("unknown") : exe.filename().string();
}

// Drops the records of processes that have ended.
void prune(nlohmann::json& state) {
    auto& processes = state["processes"];
    // A missing or non-object "processes" entry is replaced by an empty object, so the callers can
    // index into it.
    if (!processes.is_object()) processes = nlohmann::json::object();
    for (auto it = processes.begin(); it != processes.end();) {
        pid_t pid = static_cast<pid_t>(std::stol(it.key()));
        // A record counts as ended when recordedProcessAlive rejects its PID and recorded start; a
        // missing start is passed as 0.
        if (!recordedProcessAlive(pid, integerField<std::uint64_t>(*it, "start", 0)))
            it = processes.erase(it);
        else
            ++it;
    }
}
} // namespace

void publishOverlayWindow(const std::string& name, const OverlayWindow& window) {
    auto pid = getpid();
    updateState(overlaysService, [&](nlohmann::json& state) {
        prune(state);
        auto& process = state["processes"][std::to_string(pid)];
        // The record is rebuilt only when absent or lacking "tool", so the start ticks are
        // captured once and later publishes just replace the named window.
        if (!process.is_object() || !process.contains("tool")) {
            process = {{"tool", ownToolName()},
                       {"start", processStartTicks(pid).value_or(0)},
                       {"windows", nlohmann::json::object()}};
        }
        process["windows"][name] = toJSON(window);
    });
}

void removeOverlayWindow(const std::string& name) {
    auto key = std::to_string(getpid());
    updateState(overlaysService, [&](nlohmann::json& state) {
        prune(state);
        auto& processes = state["processes"];
        // Nothing to do when this process never published; removing an unknown window name leaves
        // the others.
        if (!processes.contains(key)) return;
        processes[key]["windows"].erase(name);
        // Removing the last window drops the whole process record, so empty records never remain.
        if (processes[key]["windows"].empty()) processes.erase(key);
    });
}

std::vector<ProcessOverlays> readOverlayWindows() {
    auto state = readState(overlaysService);
    std::vector<ProcessOverlays> result;
    auto processes = state.find("processes");
    if (processes == state.end() || !processes->is_object()) return result;
    for (const auto& [key, process] : processes->items()) {
        pid_t pid = static_cast<pid_t>(std::stol(key));
        // Reading does not prune the file; it only skips the records of ended processes.
        if (!recordedProcessAlive(pid, integerField<std::uint64_t>(process, "start", 0))) continue;
        ProcessOverlays entry;
        entry.pid = pid;
        entry.tool = stringField(process, "tool", "");
        if (auto windows = process.find("windows"); windows != process.end() && windows->is_object())
            for (const auto& [name, window] : windows->items()) entry.windows[name] = windowFromJSON(window);
        result.push_back(std::move(entry));
    }
    return result;
}

} // namespace kivo::platform

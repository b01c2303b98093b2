/*
 * Changes the simulated workspace's windows and applications, and the input service's pointer and
 * modifier state, each through one updateState call on stored JSON. Windows sit in the "windows"
 * array front to back. The anonymous helpers find or create that array, look a window up by its
 * "number", and merge fields so that a null deletes a key. An unknown window or pid throws
 * std::runtime_error from inside the update. Focusing a window and closing an application-drawn
 * window also reach other processes, through workspace::activate and an ax.write journal event run
 * after the update.
 */
#include "platform/control/WindowControl.h"

#include "platform/core/Journal.h"
#include "platform/core/StateStore.h"
#include "platform/services/Accessibility.h"
#include "platform/services/Workspace.h"

#include <map>
#include <stdexcept>

namespace kivo::platform {

namespace {
constexpr const char* service = "workspace";

// A missing or non-array "windows" is replaced by an empty array, and a reference is returned so
// callers can edit the list in place.
nlohmann::json& windowsOf(nlohmann::json& state) {
    auto& list = state["windows"];
    if (!list.is_array()) list = nlohmann::json::array();
    return list;
}

// This is a linear search on "number". A window lacking that field reads as number 0.
nlohmann::json& windowIn(nlohmann::json& state, std::uint32_t number) {
    for (auto& window : windowsOf(state))
        if (integerField<std::uint32_t>(window, "number", 0) == number) return window;
    throw std::runtime_error("no window " + std::to_string(number));
}

// For example, target {"title":"A","layer":0} with fields {"layer":3,"title":null} becomes
// {"layer":3}.
void merge(nlohmann::json& target, const nlohmann::json& fields) {
    for (auto it = fields.begin(); it != fields.end(); ++it) {
        if (it.value().is_null())
            target.erase(it.key());
        else
            target[it.key()] = it.value();
    }
}
} // namespace

std::uint32_t addWindow(pid_t owner, const std::string& title, double x, double y, double width, double height,
                        const nlohmann::json& fields) {
    // This is a one-element call of addWindows, so the owner check and numbering are the same.
    return addWindows({{owner, title, x, y, width, height, fields}}).front();
}

std::vector<std::uint32_t> addWindows(const std::vector<NewWindow>& windows) {
    std::vector<std::uint32_t> numbers;
    updateState(service, [&](nlohmann::json& state) {
        // The list is cleared at the start of each run of the update, so that if updateState runs
        // the function again the result holds only that run's numbers.
        numbers.clear();
        // Owner names come from the "applications" entries. An entry without "pid" is keyed as 0.
        std::map<pid_t, std::string> ownerNames;
        for (const auto& app : arrayField(state, "applications"))
            ownerNames[integerField<pid_t>(app, "pid", 0)] = stringField(app, "name", "");
        auto& list = windowsOf(state);
        for (const auto& added : windows) {
            auto owner = ownerNames.find(added.owner);
            if (owner == ownerNames.end())
                throw std::runtime_error("no running application with pid " + std::to_string(added.owner));
            // Each added window is already in the list when the next number is taken. With windows
            // 4 and 7 present, adding two gives 8, then 9.
            auto number = workspace::nextWindowNumber(state);
            nlohmann::json window = {{"number", number},
                                     {"ownerPid", added.owner},
                                     {"ownerName", owner->second},
                                     {"title", added.title},
                                     {"layer", 0},
                                     {"alpha", 1.0},
                                     {"onScreen", true},
                                     {"x", added.x},
                                     {"y", added.y},
                                     {"width", added.width},
                                     {"height", added.height}};
            // The caller's fields are applied after the defaults, so they can override a default
            // or, with null, remove it.
            merge(window, added.fields);
            // Each window is inserted at the front, so the last one in the vector ends up
            // frontmost.
            list.insert(list.begin(), window);
            numbers.push_back(number);
        }
    });
    return numbers;
}

void setWindowFields(std::uint32_t number, const nlohmann::json& fields) {
    updateState(service, [&](nlohmann::json& state) { merge(windowIn(state, number), fields); });
}

std::vector<nlohmann::json> windowEntries() {
    // The entries are copied out of one snapshot, so all of them come from the same moment.
    auto state = readState(service);
    const auto& list = arrayField(state, "windows");
    return {list.begin(), list.end()};
}

std::optional<nlohmann::json> windowEntry(std::uint32_t number) {
    auto state = readState(service);
    for (const auto& window : arrayField(state, "windows"))
        if (integerField<std::uint32_t>(window, "number", 0) == number) return window;
    return std::nullopt;
}

void focusWindow(std::uint32_t number) {
    pid_t owner = 0;
    updateState(service, [&](nlohmann::json& state) {
        auto& list = windowsOf(state);
        // This is a copy of the entry. The stored list is replaced below by one that starts with
        // this copy, so the "minimized" change still lands in the state.
        auto window = windowIn(state, number);
        owner = integerField<pid_t>(window, "ownerPid", 0);
        window["minimized"] = false;
        // The other windows keep their order behind it: [3,5,9] with 9 focused becomes [9,3,5].
        nlohmann::json reordered = nlohmann::json::array({window});
        for (auto& entry : list)
            if (integerField<std::uint32_t>(entry, "number", 0) != number) reordered.push_back(entry);
        list = std::move(reordered);
        for (auto& app : state["applications"])
            if (integerField<pid_t>(app, "pid", 0) == owner) app["focusedWindow"] = number;
    });
    // The owner is activated only after the update has finished, using the pid captured inside it.
    workspace::activate(owner);
}

void closeWindow(std::uint32_t number) {
    std::optional<pid_t> drawnBy;
    updateState(service, [&](nlohmann::json& state) {
        auto& window = windowIn(state, number);
        // The value is cleared on each run of the update, so a repeated run cannot keep a pid from
        // an earlier one.
        drawnBy.reset();
        // A window its application draws closes as its close button closes it: the application hears of
        // the press and takes the window out of the list itself.
        if (booleanField(window, workspace::applicationDrawnField, false)) {
            drawnBy = integerField<pid_t>(window, "ownerPid", 0);
            return;
        }
        // Every entry except the closed one is kept, in order.
        nlohmann::json kept = nlohmann::json::array();
        for (auto& entry : windowsOf(state))
            if (integerField<std::uint32_t>(entry, "number", 0) != number) kept.push_back(entry);
        state["windows"] = std::move(kept);
    });
    // The press is posted outside the update with a null value and code 0, for the owning
    // application to act on.
    if (drawnBy)
        postJournalEvent(
            "ax.write",
            {{"pid", *drawnBy}, {"window", number}, {"attribute", axName::press}, {"value", nullptr}, {"code", 0}});
}

void setWindowFault(std::uint32_t number, const std::string& kind, const nlohmann::json& value) {
    updateState(service, [&](nlohmann::json& state) {
        auto& window = windowIn(state, number);
        auto& faults = window["faults"];
        // A missing or non-object "faults" becomes an empty object before merging. Through merge,
        // a null value removes just that kind.
        if (!faults.is_object()) faults = nlohmann::json::object();
        merge(faults, {{kind, value}});
    });
}

void clearWindowFaults(std::uint32_t number) {
    // Erasing a key the window lacks leaves the window unchanged.
    updateState(service, [&](nlohmann::json& state) { windowIn(state, number).erase("faults"); });
}

void setApplicationFields(pid_t pid, const nlohmann::json& fields) {
    updateState(service, [&](nlohmann::json& state) {
        for (auto& app : state["applications"])
            if (integerField<pid_t>(app, "pid", 0) == pid) {
                merge(app, fields);
                return;
            }
        // This is reached only after no application's "pid" matched.
        throw std::runtime_error("no running application with pid " + std::to_string(pid));
    });
}

void setPointerLocation(double x, double y) {
    // Both coordinates are written in one update, so a reader never sees one new and one old.
    updateState("input", [&](nlohmann::json& state) {
        state["x"] = x;
        state["y"] = y;
    });
}

void setModifierFlags(std::uint64_t flags) {
    updateState("input", [&](nlohmann::json& state) { state["flags"] = flags; });
}

} // namespace kivo::platform

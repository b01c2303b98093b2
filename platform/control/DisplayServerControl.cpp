/*
 * Changes the display server's stored state for tests and the simulator: plugging and unplugging
 * displays, plugging twins, faults, the private interface's parts and single display entries. Each
 * change runs inside updateState on displaysService. Where used, ensureDisplaysShape runs first,
 * and keepMainAtOrigin runs after display changes. Plugging and unplugging post a reconfiguration
 * event once the state is written.
 */
#include "platform/control/DisplayServerControl.h"

#include "platform/core/Journal.h"
#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"
#include "platform/state/DisplayServerState.h"

#include <stdexcept>
#include <utility>

namespace kivo::platform {

namespace {
using nlohmann::json;

// Starts at the stored nextID (1 when absent) and steps past any identifier in use, then stores
// one past the result. For example, nextID 3 with displays 3 and 4 present gives 5 and stores 6.
// The scan repeats after each bump because displays need not be in order.
DisplayID takeNextID(json& state) {
    auto id = integerField<DisplayID>(state, "nextID", 1);
    // Never reuse an identifier still present.
    for (bool clash = true; clash;) {
        clash = false;
        for (const auto& entry : state["displays"])
            if (integerField<DisplayID>(entry, "id", 0) == id) {
                ++id;
                clash = true;
            }
    }
    state["nextID"] = id + 1;
    return id;
}
} // namespace

void postDisplayReconfiguration(const std::filesystem::path& root, DisplayID id, std::uint32_t flags) {
    postJournalEvent(root, displayReconfiguredEvent, {{"display", id}, {"flags", flags}});
}

DisplayID plugDisplay(const std::filesystem::path& root, SimDisplay display) {
    DisplayID id = 0;
    updateState(root, displaysService, [&](json& state) {
        ensureDisplaysShape(state);
        id = takeNextID(state);
        display.id = id;
        // The identifier is stored in the display before its JSON is appended, so the entry
        // carries the new id.
        state["displays"].push_back(display.toJSON());
        keepMainAtOrigin(state);
    });
    // The add event carries the enabled flag only when the plugged display is online.
    postDisplayReconfiguration(root, id, displayAddFlag | (display.online ? displayEnabledFlag : 0));
    return id;
}

bool unplugDisplay(const std::filesystem::path& root, DisplayID id) {
    bool found = false;
    updateState(root, displaysService, [&](json& state) {
        ensureDisplaysShape(state);
        auto& list = state["displays"];
        for (auto it = list.begin(); it != list.end(); ++it) {
            if (integerField<DisplayID>(*it, "id", 0) != id) continue;
            // Erases the first match and stops, since the iterator is no longer valid after erase.
            list.erase(it);
            found = true;
            break;
        }
        // Displays that mirrored it show their own image again.
        if (found)
            for (auto& entry : list)
                if (integerField<DisplayID>(entry, "mirrorOf", 0) == id) entry["mirrorOf"] = 0;
        // Runs even when nothing was removed; the event below is posted only when a display was
        // found.
        keepMainAtOrigin(state);
    });
    if (found) postDisplayReconfiguration(root, id, displayRemoveFlag);
    return found;
}

std::optional<DisplayID> plugTwin(const std::filesystem::path& root, DisplayID of, bool online) {
    auto original = findDisplay(root, of);
    if (!original) return std::nullopt;
    // Copies the original's description but drops its raw entry and clears mirroring. It sets both
    // online and active to the requested state before plugging the copy under a fresh identifier.
    SimDisplay twin = *original;
    twin.entry = json::object();
    twin.online = online;
    twin.active = online;
    twin.mirrorOf = 0;
    return plugDisplay(root, twin);
}

void setDisplayFault(const std::filesystem::path& root, const std::string& step, DisplayID display,
                     std::optional<DisplayError> code, std::optional<int> remaining) {
    updateState(root, displaysService, [&](json& state) {
        ensureDisplaysShape(state);
        // Display 0 puts the fault on the machine-wide state; otherwise the matching display entry
        // holds it, and an unknown identifier throws MachineError.
        json* holder = &state;
        if (display != 0) {
            holder = nullptr;
            for (auto& entry : state["displays"])
                if (integerField<DisplayID>(entry, "id", 0) == display) holder = &entry;
            if (!holder) throw MachineError("No display " + std::to_string(display) + " on this machine");
        }
        auto& faults = (*holder)["faults"];
        if (!faults.is_object()) faults = json::object();
        // No code removes the step's fault, while a code replaces it, with "remaining" only when
        // given. An emptied faults object is removed from its holder.
        if (!code) {
            faults.erase(step);
        } else {
            json fault = {{"code", *code}};
            if (remaining) fault["remaining"] = *remaining;
            faults[step] = fault;
        }
        if (faults.empty()) holder->erase("faults");
    });
}

void clearDisplayFaults(const std::filesystem::path& root) {
    updateState(root, displaysService, [&](json& state) {
        ensureDisplaysShape(state);
        // Removes machine-wide and per-display faults, then drops skyLight and calls
        // ensureDisplaysShape again, so the interface's parts return as in a fresh state.
        state.erase("faults");
        for (auto& entry : state["displays"]) entry.erase("faults");
        // The private interface comes back whole, as a fresh state has it.
        state.erase("skyLight");
        ensureDisplaysShape(state);
    });
}

void setSkyLightPart(const std::filesystem::path& root, const std::string& part, bool present) {
    // Only these three part names are accepted; anything else throws before the state is read.
    if (part != "framework" && part != "getDisplayList" && part != "configureDisplayEnabled")
        throw std::invalid_argument("unknown part \"" + part + "\"");
    updateState(root, displaysService, [&](json& state) {
        ensureDisplaysShape(state);
        state["skyLight"][part] = present;
    });
}

bool updateDisplayEntry(const std::filesystem::path& root, DisplayID id,
                        const std::function<void(json& entry)>& change) {
    bool found = false;
    updateState(root, displaysService, [&](json& state) {
        // With no display list, nothing changes and found stays false.
        if (!state.contains("displays") || !state["displays"].is_array()) return;
        for (auto& entry : state["displays"]) {
            if (integerField<DisplayID>(entry, "id", 0) != id) continue;
            // The origin is captured before the change, so keepMainAtOrigin is told whether this
            // display moved.
            const auto origin = std::pair{entry.value("originX", json()), entry.value("originY", json())};
            change(entry);
            found = true;
            keepMainAtOrigin(state,
                             origin != std::pair{entry.value("originX", json()), entry.value("originY", json())});
            return;
        }
    });
    return found;
}

} // namespace kivo::platform

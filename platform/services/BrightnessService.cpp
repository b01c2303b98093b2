/*
 * Emulates the system brightness service from the machine's brightness state. Loading yields entry
 * points that reread that state on every call, so they see later changes to it. Get and set first
 * decide whether the display is driven, then apply any configured refusal status, and only then
 * report or store the level. Changed levels travel as journal events, and a level that is not
 * finite is carried as null.
 */
#include "platform/services/BrightnessService.h"

#include "platform/core/Machine.h"
#include "platform/core/MachineFailure.h"
#include "platform/core/StateStore.h"
#include "platform/machine/DefaultMachine.h"
#include "platform/state/BrightnessServiceState.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <stdexcept>

namespace kivo::platform {

namespace {
using nlohmann::json;

const json& displayEntry(const json& state, DisplayID id) {
    return objectField(objectField(state, "displays"), std::to_string(id));
}

// A missing level means 1.0 when builtin is true and 0.0 otherwise; get and set always pass true.
// Both status fields default to 0, which means no refusal.
BrightnessServiceDisplay decodeDisplay(const json& entry, bool builtin) {
    BrightnessServiceDisplay display;
    if (!entry.contains("level"))
        display.level = builtin ? 1.0 : 0.0;
    else
        display.level = numberField(entry, "level");
    display.accepts = booleanField(entry, "accepts", false);
    display.getStatus = integerField<BrightnessStatus>(entry, "getStatus", 0);
    display.setStatus = integerField<BrightnessStatus>(entry, "setStatus", 0);
    return display;
}

// Only "framework" is read at the top level; every other part is looked up under "entryPoints". An
// absent key counts as present, so an empty state offers everything.
bool partPresent(const json& state, const std::string& part) {
    if (part == "framework") return booleanField(state, "framework", true);
    return booleanField(objectField(state, "entryPoints"), part, true);
}

// Whether the service drives the display at all.
bool drives(const std::filesystem::path& root, DisplayID id, const json& state) {
    // A missing or offline display is never driven. A built-in one always is, and any other only
    // when its entry sets accepts to true.
    auto display = findDisplay(root, id);
    if (!display || !display->online) return false;
    return display->builtin || booleanField(displayEntry(state, id), "accepts", false);
}

} // namespace

void postBrightnessChanged(const std::filesystem::path& root, DisplayID id, double level) {
    // A level that is NaN or infinite is posted as null, which the subscriber turns back into NaN.
    tryPostJournalEvent(root, brightnessChangedEvent,
                        {{"display", id}, {"level", std::isfinite(level) ? json(level) : json(nullptr)}});
}

BrightnessServiceEntryPoints loadBrightnessService(const std::filesystem::path& root) {
    // The state is read once here, only to pick the entry points. An unreadable state becomes an
    // empty object, in which every part counts as present.
    const auto state = orWhenMachineFails(json::object(), [&] { return readState(root, brightnessService); });
    BrightnessServiceEntryPoints service;
    if (!partPresent(state, "framework")) return service;
    if (partPresent(state, "get"))
        service.getBrightness = [root](DisplayID id, float* level) -> BrightnessStatus {
            return orWhenMachineFails(brightnessFailure, [&] {
                const auto current = readState(root, brightnessService);
                if (!drives(root, id, current)) return brightnessUnsupportedDisplay;
                auto display = decodeDisplay(displayEntry(current, id), true);
                if (display.getStatus != 0) return display.getStatus;
                *level = display.level ? static_cast<float>(*display.level) : std::numeric_limits<float>::quiet_NaN();
                return brightnessSuccess;
            });
        };
    if (partPresent(state, "set"))
        service.setBrightness = [root](DisplayID id, float level) -> BrightnessStatus {
            // status is filled inside the update. If the update itself fails, written stays false
            // and the result is brightnessFailure instead.
            BrightnessStatus status = brightnessSuccess;
            // Checked and changed under one lock, so a refusal switched on meanwhile is honoured.
            const bool written = orWhenMachineFails(false, [&] {
                updateState(root, brightnessService, [&](json& current) {
                    if (!drives(root, id, current)) {
                        status = brightnessUnsupportedDisplay;
                        return;
                    }
                    auto display = decodeDisplay(displayEntry(current, id), true);
                    if (display.setStatus != 0) {
                        status = display.setStatus;
                        return;
                    }
                    // NaN is refused here because std::clamp would pass it through unchanged.
                    // Infinities are not refused; they clamp to 0 or 1.
                    if (std::isnan(level)) {
                        status = brightnessBadArgument;
                        return;
                    }
                    // A displays value or entry that is not an object is replaced by one first,
                    // because the string operator[] of nlohmann::json throws on other non-null
                    // types. Other fields of an existing entry are kept.
                    if (!current.contains("displays") || !current["displays"].is_object())
                        current["displays"] = json::object();
                    auto& entry = current["displays"][std::to_string(id)];
                    if (!entry.is_object()) entry = json::object();
                    // For example, 1.4 is stored as 1.0 and -0.2 as 0.0.
                    entry["level"] = std::clamp(static_cast<double>(level), 0.0, 1.0);
                });
                return true;
            });
            return written ? status : brightnessFailure;
        };
    if (partPresent(state, "canChange"))
        service.canChangeBrightness = [root](DisplayID id) {
            return orWhenMachineFails(false, [&] { return drives(root, id, readState(root, brightnessService)); });
        };
    if (partPresent(state, "changed"))
        service.brightnessChanged = [root](DisplayID id, double level) { postBrightnessChanged(root, id, level); };
    return service;
}

BrightnessServiceEntryPoints loadBrightnessService() { return loadBrightnessService(machineRoot()); }

JournalSubscription subscribeBrightnessChanges(Scheduler& deliverOn,
                                               std::function<void(DisplayID display, double level)> observer) {
    return subscribeJournal(brightnessChangedEvent, deliverOn, [observer](const JournalEvent& event) {
        if (event.type != brightnessChangedEvent) return;
        // An event without an integer display field is dropped. A missing or null level reaches
        // the observer as NaN.
        auto display = integerField<DisplayID>(event.data, "display");
        if (!display) return;
        observer(*display, numberField(event.data, "level", std::numeric_limits<double>::quiet_NaN()));
    });
}

BrightnessServiceDisplay brightnessServiceDisplay(const std::filesystem::path& root, DisplayID id) {
    auto display = findDisplay(root, id);
    // A display the machine does not know counts as not built-in, so an entry without a level
    // reads 0 here.
    return decodeDisplay(displayEntry(readState(root, brightnessService), id), display && display->builtin);
}

bool brightnessServicePartPresent(const std::filesystem::path& root, const std::string& part) {
    return partPresent(readState(root, brightnessService), part);
}

void writeDefaultBrightness(const std::filesystem::path& root, bool empty) {
    updateState(root, brightnessService, [&](json& state) {
        // Replaces the whole state. Unless empty is true, the default built-in display gets level
        // 0.75.
        state = json::object();
        state["framework"] = true;
        state["entryPoints"] = json::object();
        for (const char* name : brightnessEntryPointNames) state["entryPoints"][name] = true;
        state["displays"] = json::object();
        if (!empty) state["displays"][std::to_string(defaultBuiltInDisplayID)] = {{"level", 0.75}};
    });
}

} // namespace kivo::platform

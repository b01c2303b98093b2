/*
 * Lists and selects the machine's input sources, which are kept in its input-sources state under
 * "sources" with a "current" id. Listing returns the enabled sources, or every installed one when
 * asked. Selection happens inside one updateState callback. It posts a journal event afterwards
 * only when the current keyboard source really changed. Switches in the state's "faults" object
 * make listing return nothing or make selection be refused.
 */
#include "platform/services/InputSources.h"

#include "platform/core/Journal.h"
#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"
#include "platform/state/InputSourcesState.h"

namespace kivo::platform {
namespace {
InputSource sourceFromJSON(const nlohmann::json& entry) {
    return {stringField(entry, "id"), stringField(entry, "name"), stringField(entry, "category"),
            booleanField(entry, "enabled"), booleanField(entry, "selectable")};
}

bool faultOn(const nlohmann::json& state, const std::string& fault) {
    return booleanField(objectField(state, "faults"), fault, false);
}

std::vector<InputSource> listed(const nlohmann::json& state, bool includeAllInstalled) {
    std::vector<InputSource> sources;
    for (const auto& entry : arrayField(state, "sources")) {
        auto source = sourceFromJSON(entry);
        // A source whose enabled flag cannot be read is not among the enabled ones.
        if (includeAllInstalled || source.enabled.value_or(false)) sources.push_back(source);
    }
    return sources;
}

} // namespace

int selectInputSourceIn(const std::filesystem::path& root, const std::string& id) {
    // Stays refused when the fault is on, no source has the id, or the first source with the id is
    // not both enabled and selectable.
    int status = inputSourceSelectionRefused;
    bool changed = false;
    updateState(root, inputSourcesService, [&](nlohmann::json& state) {
        if (faultOn(state, inputSourceSelectFault)) return;
        for (const auto& entry : arrayField(state, "sources")) {
            auto source = sourceFromJSON(entry);
            if (source.id != id) continue;
            if (!source.enabled.value_or(false) || !source.selectable.value_or(false)) return;
            status = inputSourceSelected;
            // A selectable source of another category reports success but leaves "current"
            // untouched. Selecting the source that is already current also succeeds without
            // posting an event.
            if (source.category == keyboardInputSourceCategory) {
                changed = stringField(state, "current") != id;
                state["current"] = id;
            }
            return;
        }
    });
    // Posted after the update, outside the state callback, and only when "current" changed value.
    if (changed) tryPostJournalEvent(root, inputSourceSelectedChangedEvent, {{"id", id}});
    return status;
}

std::optional<std::vector<InputSource>> inputSourceList(bool includeAllInstalled) {
    auto state = readState(inputSourcesService);
    // Only the list fault is checked here; inputSourcesWithID ignores it and still lists.
    if (faultOn(state, inputSourceListFault)) return std::nullopt;
    return listed(state, includeAllInstalled);
}

std::vector<InputSource> inputSourcesWithID(const std::string& id, bool includeAllInstalled) {
    std::vector<InputSource> matching;
    for (auto& source : listed(readState(inputSourcesService), includeAllInstalled))
        if (source.id == id) matching.push_back(source);
    return matching;
}

std::optional<InputSource> currentKeyboardInputSource() {
    auto state = readState(inputSourcesService);
    auto current = stringField(state, "current");
    if (!current) return std::nullopt;
    // Searches disabled sources too. A "current" id naming no source, or a source that is not a
    // keyboard source, gives nothing.
    for (auto& source : listed(state, true))
        if (source.id == current && source.category == keyboardInputSourceCategory) return source;
    return std::nullopt;
}

int selectInputSource(const std::string& id) { return selectInputSourceIn(machineRoot(), id); }

nlohmann::json inputSourceState(const std::filesystem::path& root) { return readState(root, inputSourcesService); }

} // namespace kivo::platform

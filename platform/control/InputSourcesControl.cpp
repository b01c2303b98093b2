/*
 * Keeps the input sources in the inputSourcesService state as a "sources" array of objects keyed
 * by "id", beside "current" and "faults". Adding, removing and property changes edit that array
 * inside updateState, then post inputSourcesEnabledChangedEvent with the source's id. Selection is
 * handed to selectInputSourceIn.
 */
#include "platform/control/InputSourcesControl.h"

#include "platform/core/Journal.h"
#include "platform/core/StateStore.h"
#include "platform/state/InputSourcesState.h"

namespace kivo::platform {

namespace {
// A missing or non-array "sources" member becomes an empty array; like devicesOf, this writes, so
// it runs only inside update lambdas.
nlohmann::json& sourcesOf(nlohmann::json& state) {
    if (!state.contains("sources") || !state["sources"].is_array()) state["sources"] = nlohmann::json::array();
    return state["sources"];
}
} // namespace

void addInputSource(const std::filesystem::path& root, const NewInputSource& source) {
    nlohmann::json entry = {{"id", source.id},
                            {"name", source.name},
                            {"category", source.category},
                            {"enabled", source.enabled},
                            {"selectable", source.selectable}};
    updateState(root, inputSourcesService, [&](nlohmann::json& state) {
        auto& sources = sourcesOf(state);
        // A source with the same id is overwritten whole and keeps its place in the list;
        // properties added through setInputSourceProperty are lost.
        for (auto& existing : sources) {
            if (stringField(existing, "id") == source.id) {
                existing = entry;
                return;
            }
        }
        sources.push_back(entry);
    });
    // The event is posted for a replacement as well as for a new source.
    postJournalEvent(root, inputSourcesEnabledChangedEvent, {{"id", source.id}});
}

bool removeInputSource(const std::filesystem::path& root, const std::string& id) {
    bool removed = false;
    updateState(root, inputSourcesService, [&](nlohmann::json& state) {
        auto& sources = sourcesOf(state);
        for (auto it = sources.begin(); it != sources.end(); ++it) {
            if (stringField(*it, "id") == id) {
                sources.erase(it);
                removed = true;
                break;
            }
        }
        // Only the first source with the id is removed, and "current" is cleared when it named
        // that source, so it never points at a missing id.
        if (removed && stringField(state, "current") == id) state.erase("current");
    });
    if (removed) postJournalEvent(root, inputSourcesEnabledChangedEvent, {{"id", id}});
    return removed;
}

bool setInputSourceProperty(const std::filesystem::path& root, const std::string& id, const std::string& key,
                            const std::optional<nlohmann::json>& value) {
    bool found = false;
    updateState(root, inputSourcesService, [&](nlohmann::json& state) {
        for (auto& entry : sourcesOf(state)) {
            if (stringField(entry, "id") != id) continue;
            found = true;
            // The key and value are written raw and not checked, so even "id" can be changed this
            // way.
            if (value)
                entry[key] = *value;
            else
                entry.erase(key);
            break;
        }
    });
    // The event is posted for any key, not only "enabled".
    if (found) postJournalEvent(root, inputSourcesEnabledChangedEvent, {{"id", id}});
    return found;
}

void setInputSourceFault(const std::filesystem::path& root, const std::string& fault, bool on) {
    updateState(root, inputSourcesService, [&](nlohmann::json& state) {
        if (!state.contains("faults") || !state["faults"].is_object()) state["faults"] = nlohmann::json::object();
        // Stores an explicit true or false under the fault name.
        state["faults"][fault] = on;
    });
}

int selectInputSource(const std::filesystem::path& root, const std::string& id) {
    return selectInputSourceIn(root, id);
}

} // namespace kivo::platform

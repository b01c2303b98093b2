#include "platform/services/InputSources.h"

#include "platform/core/Journal.h"
#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"

namespace kivo::platform {
namespace {
constexpr const char* service = "input-sources";

nlohmann::json& sourcesOf(nlohmann::json& state) {
    if (!state.contains("sources") || !state["sources"].is_array()) state["sources"] = nlohmann::json::array();
    return state["sources"];
}

InputSource sourceFromJSON(const nlohmann::json& entry) {
    return {stringField(entry, "id"), stringField(entry, "name"), stringField(entry, "category"),
            booleanField(entry, "enabled"), booleanField(entry, "selectable")};
}

bool faultOn(const nlohmann::json& state, const std::string& fault) {
    return booleanField(objectField(state, "faults"), fault, false);
}

std::vector<InputSource> listed(const nlohmann::json& state, bool includeAllInstalled) {
    std::vector<InputSource> sources;
    auto copy = state;
    for (const auto& entry : sourcesOf(copy)) {
        auto source = sourceFromJSON(entry);
        // A source whose enabled flag cannot be read is not among the enabled ones.
        if (includeAllInstalled || source.enabled.value_or(false)) sources.push_back(source);
    }
    return sources;
}

int select(const std::filesystem::path& root, const std::string& id) {
    int status = inputSourceSelectionRefused;
    bool changed = false;
    updateState(root, service, [&](nlohmann::json& state) {
        if (faultOn(state, inputSourceSelectFault)) return;
        for (const auto& entry : sourcesOf(state)) {
            auto source = sourceFromJSON(entry);
            if (source.id != id) continue;
            if (!source.enabled.value_or(false) || !source.selectable.value_or(false)) return;
            status = inputSourceSelected;
            if (source.category == keyboardInputSourceCategory) {
                changed = stringField(state, "current") != id;
                state["current"] = id;
            }
            return;
        }
    });
    if (changed) postJournalEvent(root, inputSourceSelectedChangedEvent, {{"id", id}});
    return status;
}
} // namespace

std::optional<std::vector<InputSource>> inputSourceList(bool includeAllInstalled) {
    auto state = readState(service);
    if (faultOn(state, inputSourceListFault)) return std::nullopt;
    return listed(state, includeAllInstalled);
}

std::vector<InputSource> inputSourcesWithID(const std::string& id, bool includeAllInstalled) {
    std::vector<InputSource> matching;
    for (auto& source : listed(readState(service), includeAllInstalled))
        if (source.id == id) matching.push_back(source);
    return matching;
}

std::optional<InputSource> currentKeyboardInputSource() {
    auto state = readState(service);
    auto current = stringField(state, "current");
    if (!current) return std::nullopt;
    for (auto& source : listed(state, true))
        if (source.id == current && source.category == keyboardInputSourceCategory) return source;
    return std::nullopt;
}

int selectInputSource(const std::string& id) { return select(machineRoot(), id); }
int selectInputSource(const std::filesystem::path& root, const std::string& id) { return select(root, id); }

void addInputSource(const std::filesystem::path& root, const NewInputSource& source) {
    nlohmann::json entry = {{"id", source.id},
                            {"name", source.name},
                            {"category", source.category},
                            {"enabled", source.enabled},
                            {"selectable", source.selectable}};
    updateState(root, service, [&](nlohmann::json& state) {
        auto& sources = sourcesOf(state);
        for (auto& existing : sources) {
            if (stringField(existing, "id") == source.id) {
                existing = entry;
                return;
            }
        }
        sources.push_back(entry);
    });
    postJournalEvent(root, inputSourcesEnabledChangedEvent, {{"id", source.id}});
}

bool removeInputSource(const std::filesystem::path& root, const std::string& id) {
    bool removed = false;
    updateState(root, service, [&](nlohmann::json& state) {
        auto& sources = sourcesOf(state);
        for (auto it = sources.begin(); it != sources.end(); ++it) {
            if (stringField(*it, "id") == id) {
                sources.erase(it);
                removed = true;
                break;
            }
        }
        if (removed && stringField(state, "current") == id) state.erase("current");
    });
    if (removed) postJournalEvent(root, inputSourcesEnabledChangedEvent, {{"id", id}});
    return removed;
}

bool setInputSourceProperty(const std::filesystem::path& root, const std::string& id, const std::string& key,
                            const std::optional<nlohmann::json>& value) {
    bool found = false;
    updateState(root, service, [&](nlohmann::json& state) {
        for (auto& entry : sourcesOf(state)) {
            if (stringField(entry, "id") != id) continue;
            found = true;
            if (value)
                entry[key] = *value;
            else
                entry.erase(key);
            break;
        }
    });
    if (found) postJournalEvent(root, inputSourcesEnabledChangedEvent, {{"id", id}});
    return found;
}

void setInputSourceFault(const std::filesystem::path& root, const std::string& fault, bool on) {
    updateState(root, service, [&](nlohmann::json& state) {
        if (!state.contains("faults") || !state["faults"].is_object()) state["faults"] = nlohmann::json::object();
        state["faults"][fault] = on;
    });
}

nlohmann::json inputSourceState(const std::filesystem::path& root) { return readState(root, service); }

} // namespace kivo::platform

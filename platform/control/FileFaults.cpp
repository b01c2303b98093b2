/*
 * Stores user-file faults in the file-faults service's state as faults[pattern][operation] =
 * {error, remaining}, and removes them by pattern, by operation or all at once. faultsOf repairs a
 * missing or non-object "faults" before either function writes.
 */
#include "platform/control/FileFaults.h"

#include "platform/core/StateStore.h"

namespace kivo::platform {
namespace {
nlohmann::json& faultsOf(nlohmann::json& state) {
    if (!state.contains("faults") || !state["faults"].is_object()) state["faults"] = nlohmann::json::object();
    return state["faults"];
}
} // namespace

void setFileFault(const std::filesystem::path& root, const FileFault& fault) {
    // The entry is built outside the lock. The error and operation are stored by name, and
    // "remaining" only when set.
    nlohmann::json entry = {{"error", errorNumberName(fault.error)}};
    if (fault.remaining) entry["remaining"] = *fault.remaining;
    updateState(root, fileFaultsService, [&](nlohmann::json& state) {
        auto& operations = faultsOf(state)[fault.pattern];
        if (!operations.is_object()) operations = nlohmann::json::object();
        operations[fileOperationName(fault.operation)] = entry;
    });
}

int clearFileFaults(const std::filesystem::path& root, const std::optional<std::string>& pattern,
                    std::optional<FileOperation> operation) {
    int removed = 0;
    updateState(root, fileFaultsService, [&](nlohmann::json& state) {
        auto& faults = faultsOf(state);
        // The iterator advances by hand because erase returns the next one.
        for (auto it = faults.begin(); it != faults.end();) {
            if (pattern && it.key() != *pattern) {
                ++it;
                continue;
            }
            // With an operation, only that key is erased, and the pattern stays while it has other
            // operations. For example, a pattern with read and write faults cleared for read
            // counts 1 and keeps write. Without an operation, every operation under the pattern is
            // counted and the pattern is removed.
            if (operation && it->is_object()) {
                removed += static_cast<int>(it->erase(fileOperationName(*operation)));
                if (!it->empty()) {
                    ++it;
                    continue;
                }
            } else {
                removed += it->is_object() ? static_cast<int>(it->size()) : 0;
            }
            it = faults.erase(it);
        }
    });
    return removed;
}

} // namespace kivo::platform

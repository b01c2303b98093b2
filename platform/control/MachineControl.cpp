#include "platform/control/MachineControl.h"

#include "platform/core/StateStore.h"
#include "platform/machine/DefaultMachine.h"
#include "platform/state/JournalState.h"

#include <system_error>

namespace kivo::platform {

void resetMachine(const std::filesystem::path& root, bool empty) {
    std::error_code error;
    std::filesystem::create_directories(root, error);
    FileLock lock(root / ".create.lock");
    for (const auto& entry : std::filesystem::directory_iterator(root)) {
        auto name = entry.path().filename().string();
        // The change counters stay, so readers in other processes keep the mapping they count on.
        if (name == ".create.lock" || name == stateChangeCountersName) continue;
        std::filesystem::remove_all(entry.path(), error);
    }
    createMachine(root, empty);
    markAllStateChanged(root);
}

void clearJournal(const std::filesystem::path& root) { truncateJournal(root); }

} // namespace kivo::platform

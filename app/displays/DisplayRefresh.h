#pragma once

#include "common/Clock.h"
#include "common/DisplayRecord.h"
#include "common/Scheduler.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kivo {

inline constexpr Seconds displayListTimeout{10};
inline constexpr Seconds builtInRestoreTimeout{20};
inline constexpr Seconds builtInRestoreRetryDelay{0.25};
inline constexpr int builtInRestoreRounds = 3;

// Runs the display tool (the strict runner): its output, or an exception whose what() is the message.
using DisplayToolRun =
    std::function<std::string(const std::string& path, const std::vector<std::string>& arguments, Seconds timeout)>;

// "list", decoded; throws the runner's error or the decoder's.
std::vector<DisplayRecord> fetchDisplayList(const DisplayToolRun& run, const std::string& tool);

// What a refresh job needs of the controller, collected on the main thread when it starts.
struct RefreshInputs {
    std::string tool;
    std::set<std::uint32_t> disabledByKIVO;
    std::set<std::uint32_t> screenIDs;
    std::optional<std::uint32_t> knownBuiltInDisplayID;
    bool builtInRestoreInFlight = false;
    bool watchdogRunning = false;
};

// The built-in display the application turned off that has a screen again (so it is on after all), when
// no watchdog holds it.
std::optional<std::uint32_t> builtInShownAgain(const std::vector<DisplayRecord>& list, const RefreshInputs& inputs);
// The built-in display to turn back on: one the application turned off that has no screen, when no
// restore runs already and either no real external display is left or no watchdog guards it.
std::optional<std::uint32_t> builtInRestoreDue(const std::vector<DisplayRecord>& list, const RefreshInputs& inputs);

struct RefreshOutcome {
    std::optional<std::string> error; // set when the list could not be read
    std::vector<DisplayRecord> list;
    std::optional<std::uint32_t> restoredBuiltInID;
    // Every round of a due restore failed: the last round's error.
    std::optional<std::string> restoreError;
};

// Reads the list and, when a built-in display must come back, runs up to three rounds of "restore" and
// "list" (waiting between failed rounds on the scheduler, never blocking it). Runs on `background` and
// hands the outcome to `done` there.
void runRefreshJob(RefreshInputs inputs, DisplayToolRun run, Scheduler& background,
                   std::function<void(RefreshOutcome)> done);

// The list the pages show: built-in displays, then the other online displays and the offered offline
// ones, each group in list order; virtual displays never.
std::vector<DisplayRecord> publishedDisplays(const std::vector<DisplayRecord>& list,
                                             const std::map<std::uint32_t, std::string>& offered);

// What an applied list does to the layout.
enum class LayoutFollowUp { nothing, restore, snapshot };
LayoutFollowUp layoutFollowUp(bool completedInitialRefresh, const std::set<std::string>& previousOnlineKeys,
                              const std::set<std::string>& onlineKeys, bool lastKnownEmpty);

} // namespace kivo

/*
 * Reads the display list through the display tool and checks it against the controller's inputs:
 * whether a built-in display the application turned off has a screen again, or must be restored. A
 * due restore runs as a job on a background scheduler. The job is held by shared pointers, so its
 * delayed retry rounds keep it alive, and every path ends in one call to `done`. The functions
 * after it filter the list for the pages and choose what an applied list does to the layout.
 */
#include "displays/DisplayRefresh.h"

#include "common/Text.h"
#include "displays/DisabledExternalDisplays.h"

#include <algorithm>
#include <memory>

namespace kivo {

// The output is decoded as UTF-8 and trimmed before parsing; an exception from any step reaches
// the caller.
std::vector<DisplayRecord> fetchDisplayList(const DisplayToolRun& run, const std::string& tool) {
    return decodeDisplayList(trimmed(decodeUTF8(run(tool, {"list"}, displayListTimeout))));
}

namespace {
// When a list names more than one built-in display, only the first counts; null when there is
// none.
const DisplayRecord* firstBuiltIn(const std::vector<DisplayRecord>& list) {
    auto it = std::find_if(list.begin(), list.end(), [](const DisplayRecord& display) { return display.builtin; });
    return it == list.end() ? nullptr : &*it;
}
} // namespace

std::optional<std::uint32_t> builtInShownAgain(const std::vector<DisplayRecord>& list, const RefreshInputs& inputs) {
    const auto* builtIn = firstBuiltIn(list);
    // A running watchdog, or a built-in display the application did not turn off, leaves nothing
    // to report.
    if (inputs.watchdogRunning || !builtIn || !inputs.disabledByKIVO.count(builtIn->id)) return std::nullopt;
    if (!inputs.screenIDs.count(builtIn->id)) return std::nullopt;
    return builtIn->id;
}

std::optional<std::uint32_t> builtInRestoreDue(const std::vector<DisplayRecord>& list, const RefreshInputs& inputs) {
    const auto* builtIn = firstBuiltIn(list);
    // When the list has no built-in display, the remembered ID is used, so a display that vanished
    // from the list can still be restored.
    auto id = builtIn ? std::optional(builtIn->id) : inputs.knownBuiltInDisplayID;
    if (!id || inputs.screenIDs.count(*id) || inputs.builtInRestoreInFlight || !inputs.disabledByKIVO.count(*id))
        return std::nullopt;
    bool noRealExternal = std::none_of(list.begin(), list.end(), isRealExternalDisplay);
    // A running watchdog rules the restore out only while a real external display is left; with
    // none left, the restore is due anyway.
    if (!noRealExternal && inputs.watchdogRunning) return std::nullopt;
    return id;
}

namespace {
struct RefreshJob : std::enable_shared_from_this<RefreshJob> {
    RefreshInputs inputs;
    DisplayToolRun run;
    Scheduler& background;
    std::function<void(RefreshOutcome)> done;
    RefreshOutcome outcome;
    std::uint32_t builtInID = 0;

    RefreshJob(RefreshInputs inputs, DisplayToolRun run, Scheduler& background,
               std::function<void(RefreshOutcome)> done)
        : inputs(std::move(inputs)), run(std::move(run)), background(background), done(std::move(done)) {}

    void fail(const std::exception& error) {
        outcome.error = error.what();
        done(std::move(outcome));
    }

    void start() {
        try {
            outcome.list = fetchDisplayList(run, inputs.tool);
        } catch (const std::exception& error) {
            return fail(error);
        }
        // This needs the built-in display to have a screen, and a due restore needs it to have
        // none, so the two never both apply.
        outcome.restoredBuiltInID = builtInShownAgain(outcome.list, inputs);
        auto due = builtInRestoreDue(outcome.list, inputs);
        if (!due) return done(std::move(outcome));
        builtInID = *due;
        round(1);
    }

    // Rounds run from 1 to builtInRestoreRounds (3); a restore that keeps failing ends after the
    // third with that round's error.
    void round(int number) {
        bool restored = false;
        try {
            run(inputs.tool, {"restore", std::to_string(builtInID)}, builtInRestoreTimeout);
            restored = true;
        } catch (const std::exception& error) {
            // A failed or timed-out restore is tried again.
            outcome.restoreError = error.what();
        }
        // The list is read again after each attempt, even a failed one, so the outcome shows the
        // displays as they stand afterwards; a failed read ends the job as a list error.
        try {
            outcome.list = fetchDisplayList(run, inputs.tool);
        } catch (const std::exception& error) {
            return fail(error);
        }
        if (restored) {
            outcome.restoredBuiltInID = builtInID;
            outcome.restoreError.reset();
            return done(std::move(outcome));
        }
        if (number == builtInRestoreRounds) {
            outcome.restoredBuiltInID.reset();
            return done(std::move(outcome));
        }
        // The captured shared pointer keeps the job alive until the delayed round runs, and
        // nothing blocks while waiting.
        background.postAfter(builtInRestoreRetryDelay,
                             [self = shared_from_this(), number] { self->round(number + 1); });
    }
};
} // namespace

void runRefreshJob(RefreshInputs inputs, DisplayToolRun run, Scheduler& background,
                   std::function<void(RefreshOutcome)> done) {
    // make_shared is required because round calls shared_from_this; start runs on the scheduler,
    // not on the caller's thread.
    auto job = std::make_shared<RefreshJob>(std::move(inputs), std::move(run), background, std::move(done));
    background.post([job] { job->start(); });
}

// Built-in displays are kept in any state; any other display must be online or in `offered`, and
// virtual ones are dropped.
std::vector<DisplayRecord> publishedDisplays(const std::vector<DisplayRecord>& list,
                                             const std::map<std::uint32_t, std::string>& offered) {
    std::vector<DisplayRecord> builtIn;
    std::vector<DisplayRecord> others;
    for (const auto& display : list) {
        if (display.builtin)
            builtIn.push_back(display);
        else if (!isVirtualDisplay(display) && (display.online || offered.count(display.id)))
            others.push_back(display);
    }
    builtIn.insert(builtIn.end(), others.begin(), others.end());
    return builtIn;
}

LayoutFollowUp layoutFollowUp(bool completedInitialRefresh, const std::set<std::string>& previousOnlineKeys,
                              const std::set<std::string>& onlineKeys, bool lastKnownEmpty) {
    // Before the first refresh completes, a snapshot is taken only when nothing is remembered yet.
    if (!completedInitialRefresh) return lastKnownEmpty ? LayoutFollowUp::snapshot : LayoutFollowUp::nothing;
    bool newlyOnline = std::any_of(onlineKeys.begin(), onlineKeys.end(),
                                   [&](const auto& key) { return !previousOnlineKeys.count(key); });
    // Any key not online before asks for a restore: {A,B} becoming {A,C} gives restore.
    if (newlyOnline) return LayoutFollowUp::restore;
    // An unchanged set takes a snapshot; a set that only lost keys, say {A,B} becoming {A}, does
    // nothing.
    if (onlineKeys == previousOnlineKeys) return LayoutFollowUp::snapshot;
    return LayoutFollowUp::nothing;
}

} // namespace kivo

/*
 * Keeps the process-activity list in the "activities" state, rebuilt from loosely checked JSON and
 * written back as a whole inside updateState. Activities whose process has ended are filtered out
 * on every read and are pruned from storage when a new activity begins. The journal event is
 * posted only after updateState has returned, so it follows the stored change.
 */
#include "platform/services/BackgroundActivity.h"

#include "platform/core/Journal.h"
#include "platform/core/Machine.h"
#include "platform/core/Process.h"
#include "platform/core/StateStore.h"

#include <unistd.h>

namespace kivo::platform {
namespace {
using nlohmann::json;

std::vector<BackgroundActivity> activitiesIn(const json& state) {
    std::vector<BackgroundActivity> list;
    // An entry that is not an object, or lacks a token or pid, is skipped and so drops out at the
    // next write.
    for (const auto& entry : arrayField(state, "activities")) {
        if (!entry.is_object()) continue;
        auto token = integerField<std::uint64_t>(entry, "token");
        auto pid = integerField<pid_t>(entry, "pid");
        if (!token || !pid) continue;
        list.push_back(
            {*token, *pid, integerField<std::uint64_t>(entry, "options", 0), stringField(entry, "reason", "")});
    }
    return list;
}

json activityJSON(const BackgroundActivity& activity) {
    return {
        {"token", activity.token}, {"pid", activity.pid}, {"options", activity.options}, {"reason", activity.reason}};
}

void writeActivities(json& state, const std::vector<BackgroundActivity>& list) {
    json array = json::array();
    for (const auto& activity : list) array.push_back(activityJSON(activity));
    state["activities"] = std::move(array);
}

std::vector<BackgroundActivity> living(std::vector<BackgroundActivity> list) {
    std::erase_if(list, [](const BackgroundActivity& activity) { return !processIsAlive(activity.pid); });
    return list;
}
} // namespace

std::uint64_t beginBackgroundActivity(std::uint64_t options, const std::string& reason) {
    BackgroundActivity activity{0, getpid(), options, reason};
    updateState(backgroundActivityService, [&](json& state) {
        // Dead processes are pruned here, before the append, so the stored list loses them too.
        auto list = living(activitiesIn(state));
        // A missing or zero nextToken gives token 1, so 0 is never handed out; with nextToken 3
        // the token is 3 and 4 is stored.
        activity.token = std::max<std::uint64_t>(integerField<std::uint64_t>(state, "nextToken", 1), 1);
        state["nextToken"] = activity.token + 1;
        list.push_back(activity);
        writeActivities(state, list);
    });
    tryPostJournalEvent(activityBeganEvent, activityJSON(activity));
    return activity.token;
}

void endBackgroundActivity(std::uint64_t token) {
    bool ended = false;
    updateState(backgroundActivityService, [&](json& state) {
        // Unlike begin, this does not prune dead processes. An unknown token leaves the list as it
        // was and posts no event.
        auto list = activitiesIn(state);
        ended = std::erase_if(list, [&](const BackgroundActivity& activity) { return activity.token == token; }) > 0;
        if (ended) writeActivities(state, list);
    });
    if (ended) tryPostJournalEvent(activityEndedEvent, {{"token", token}, {"pid", getpid()}});
}

std::vector<BackgroundActivity> backgroundActivities() {
    try {
        // Only MachineError is caught here. Other exceptions still reach the caller.
        return living(activitiesIn(readState(backgroundActivityService)));
    } catch (const MachineError&) {
        return {};
    }
}

void beginBackgroundActivityOnce(std::optional<std::uint64_t>& held, std::uint64_t options, const std::string& reason) {
    // Once a token is held, no second activity begins. A failed begin leaves held empty, so the
    // next call tries again.
    if (held) return;
    try {
        held = beginBackgroundActivity(options, reason);
    } catch (const MachineError&) {
    }
}

} // namespace kivo::platform

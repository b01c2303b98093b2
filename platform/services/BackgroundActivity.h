#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

// The process-activity service: a process tells the system that it has work to keep responsive in the
// background ("activities.json"):
//
//   {
//     "nextToken": 3,
//     "activities": [{"token": 2, "pid": 4242, "options": 15728639, "reason": "TEXT"}]
//   }
//
// Journal events: "activity.began" {token, pid, options, reason}, "activity.ended" {token, pid}.

namespace kivo::platform {

inline constexpr const char* backgroundActivityService = "activities";
inline constexpr const char* activityBeganEvent = "activity.began";
inline constexpr const char* activityEndedEvent = "activity.ended";

// User-initiated work that still lets the system sleep when idle.
inline constexpr std::uint64_t userInitiatedAllowingIdleSystemSleep = 0xEFFFFF;

struct BackgroundActivity {
    std::uint64_t token = 0;
    pid_t pid = 0;
    std::uint64_t options = 0;
    std::string reason;
    bool operator==(const BackgroundActivity&) const = default;
};

// Begins an activity of the calling process and returns its token. Activities of processes that have
// ended are dropped on the way, as the system forgets them with their process. Throws MachineError when
// the activity cannot be stored; once it is, a journal that cannot take its event loses only the event.
std::uint64_t beginBackgroundActivity(std::uint64_t options, const std::string& reason);
// Begins an activity into `held` unless it holds one already. An activity that cannot be stored leaves `held`
// empty, owed until the activities read: the work it keeps responsive runs without it meanwhile.
void beginBackgroundActivityOnce(std::optional<std::uint64_t>& held, std::uint64_t options, const std::string& reason);
// Ends an activity; a token that is not held (ended already) changes nothing. Throws MachineError when
// the change cannot be stored, as begin does.
void endBackgroundActivity(std::uint64_t token);
// The activities of processes that still run, in the order they began; empty when the state cannot be
// read.
std::vector<BackgroundActivity> backgroundActivities();

} // namespace kivo::platform

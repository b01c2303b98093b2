// The machine's private now-playing framework: answers from the machine's "nowplaying" state and posts
// its notifications on the process's default notification centre when the state changes in any
// process. Built once complete and once without each entry point (KIVO_WITHOUT_* switches one off).

#include "platform/mediaremote/MediaRemoteFramework.h"
#include "platform/mediaremote/NotificationCenter.h"

#include "common/Queues.h"
#include "platform/core/Journal.h"
#include "platform/core/StateStore.h"
#include "platform/services/NowPlaying.h"

#include <memory>
#include <mutex>
#include <vector>

#define KIVO_FRAMEWORK_EXPORT extern "C" __attribute__((visibility("default")))

namespace {
using kivo::platform::NowPlayingState;
using kivo::platform::NowPlayingValue;
namespace mediaremote = kivo::platform::mediaremote;

// What the framework knows when the machine's state cannot be read: nothing plays.
NowPlayingState currentState() {
    try {
        return kivo::platform::readNowPlaying();
    } catch (const std::exception&) {
        return {};
    }
}

[[maybe_unused]] void postNotifications(const kivo::platform::JournalEvent& event) {
    auto& center = kivo::platform::NotificationCenter::defaultCenter();
    // Any change of the state counts as an info change; the others only when their value moved.
    center.post(mediaremote::infoDidChangeNotification);
    if (kivo::platform::booleanField(event.data, "playingChanged", false))
        center.post(mediaremote::isPlayingDidChangeNotification);
    if (kivo::platform::booleanField(event.data, "pidChanged", false)) {
        center.post(mediaremote::applicationDidChangeNotification);
        center.post(mediaremote::clientStateDidChangeNotification);
    }
}

[[maybe_unused]] int infoType(NowPlayingValue::Type type) {
    switch (type) {
    case NowPlayingValue::Type::string: return kivoInfoString;
    case NowPlayingValue::Type::data: return kivoInfoData;
    case NowPlayingValue::Type::number: return kivoInfoNumber;
    case NowPlayingValue::Type::boolean: return kivoInfoBoolean;
    }
    return kivoInfoString;
}

[[maybe_unused]] void answerInfo(const std::optional<kivo::platform::NowPlayingInfo>& info,
                                 KivoInfoCompletion completion, void* context) {
    if (!info) {
        completion(context, nullptr);
        return;
    }
    std::vector<KivoInfoValue> values;
    values.reserve(info->size());
    for (const auto& [key, value] : *info)
        values.push_back({key.c_str(), infoType(value.type), reinterpret_cast<const unsigned char*>(value.bytes.data()),
                          value.bytes.size(), value.number});
    KivoInfoDictionary dictionary{values.data(), values.size()};
    completion(context, &dictionary);
}
} // namespace

#ifndef KIVO_WITHOUT_MRMediaRemoteRegisterForNowPlayingNotifications
KIVO_FRAMEWORK_EXPORT void MRMediaRemoteRegisterForNowPlayingNotifications(kivo::Scheduler* /*queue*/) {
    static std::once_flag once;
    std::call_once(once, [] {
        // Kept for the life of the process, like the framework's own registration.
        static auto* subscription = new kivo::platform::JournalSubscription(kivo::platform::subscribeJournal(
            "nowplaying.changed", kivo::serialQueue("kivo.mediaremote.notifications"), postNotifications));
        (void)subscription;
    });
}
#endif

#ifndef KIVO_WITHOUT_MRMediaRemoteGetNowPlayingApplicationPID
KIVO_FRAMEWORK_EXPORT void MRMediaRemoteGetNowPlayingApplicationPID(kivo::Scheduler* queue,
                                                                    KivoPIDCompletion completion, void* context) {
    auto pid = currentState().pid;
    queue->post([completion, context, pid] { completion(context, pid); });
}
#endif

#ifndef KIVO_WITHOUT_MRMediaRemoteGetNowPlayingApplicationIsPlaying
KIVO_FRAMEWORK_EXPORT void MRMediaRemoteGetNowPlayingApplicationIsPlaying(kivo::Scheduler* queue,
                                                                          KivoIsPlayingCompletion completion,
                                                                          void* context) {
    auto playing = currentState().playing;
    queue->post([completion, context, playing] { completion(context, playing); });
}
#endif

#ifndef KIVO_WITHOUT_MRMediaRemoteGetNowPlayingInfo
KIVO_FRAMEWORK_EXPORT void MRMediaRemoteGetNowPlayingInfo(kivo::Scheduler* queue, KivoInfoCompletion completion,
                                                          void* context) {
    auto info = std::make_shared<std::optional<kivo::platform::NowPlayingInfo>>(currentState().info);
    try {
        kivo::platform::noteNowPlayingInfoRequest();
    } catch (const std::exception&) {
    }
    queue->post([completion, context, info] { answerInfo(*info, completion, context); });
}
#endif

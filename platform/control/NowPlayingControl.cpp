/*
 * changeNowPlaying reads the now-playing state into a NowPlayingState, lets the caller change a
 * copy, and writes that copy back, all in one updateState. It then compares the copy with the
 * original to post which parts changed. setNowPlayingFramework checks the entry point name, stores
 * the framework switches and relinks the framework.
 */
#include "platform/control/NowPlayingControl.h"

#include "platform/core/Journal.h"
#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"
#include "platform/state/NowPlayingState.h"

#include <algorithm>
#include <stdexcept>

namespace kivo::platform {

// Example: a change that only sets playing from false to true posts playingChanged true and the
// other two false. The event is posted even when nothing changed.
NowPlayingState changeNowPlaying(const std::function<void(NowPlayingState&)>& change) {
    NowPlayingState before, after;
    updateState(nowPlayingService, [&](nlohmann::json& json) {
        before = nowPlayingStateFromJSON(json);
        after = before;
        change(after);
        writeNowPlayingState(after, json);
    });
    postJournalEvent("nowplaying.changed", {{"pidChanged", before.pid != after.pid},
                                            {"playingChanged", before.playing != after.playing},
                                            {"infoChanged", before.info != after.info}});
    return after;
}

void setNowPlayingFramework(const NowPlayingFramework& framework) {
    const auto& names = mediaRemoteEntryPoints();
    // An empty missingEntryPoint means none is missing and skips the check; an invalid name throws
    // before anything is stored.
    if (!framework.missingEntryPoint.empty() &&
        std::find(names.begin(), names.end(), framework.missingEntryPoint) == names.end())
        throw std::invalid_argument("unknown entry point \"" + framework.missingEntryPoint + "\"");
    auto root = machineRoot();
    updateState(root, nowPlayingService, [&](nlohmann::json& json) {
        json["framework"] = {{"present", framework.present}, {"missingEntryPoint", framework.missingEntryPoint}};
    });
    // The relink runs after the switches are stored.
    linkNowPlayingFramework(root);
}

} // namespace kivo::platform

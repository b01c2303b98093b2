/*
 * Converts the now-playing state between its JSON form and NowPlayingState, and keeps the
 * framework fault switches and an info-request count in the "nowplaying" service state. Info
 * values are stored tagged by type, with data kept as hex, and values that fail to parse are
 * dropped on reading. Setting up a machine writes an empty state, then points the framework path
 * inside the machine's tree at a built module chosen by the switches.
 */
#include "platform/services/NowPlaying.h"

#include "common/Text.h"
#include "platform/core/Journal.h"
#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"
#include "platform/machine/DefaultMachine.h"
#include "platform/state/NowPlayingState.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <stdexcept>
#include <system_error>

namespace kivo::platform {
namespace {

nlohmann::json valueToJson(const NowPlayingValue& value) {
    switch (value.type) {
    case NowPlayingValue::Type::string: return {{"type", "string"}, {"value", value.bytes}};
    // Data is stored as hex text so arbitrary bytes survive in JSON; valueFromJson reverses it
    // with bytesOfHex.
    case NowPlayingValue::Type::data: return {{"type", "data"}, {"hex", hexOf(value.bytes)}};
    case NowPlayingValue::Type::number: return {{"type", "number"}, {"value", value.number}};
    case NowPlayingValue::Type::boolean: return {{"type", "boolean"}, {"value", value.number != 0}};
    }
    return nullptr;
}

std::optional<NowPlayingValue> valueFromJson(const nlohmann::json& json) {
    if (!json.is_object()) return std::nullopt;
    auto type = stringField(json, "type", "");
    NowPlayingValue value;
    // Each branch needs both its "type" tag and its field; a tag other than the four, or a tag
    // without its field such as {"type": "data"} with no "hex", gives nothing.
    if (auto text = stringField(json, "value"); type == "string" && text) {
        value.type = NowPlayingValue::Type::string;
        value.bytes = *text;
    } else if (auto hex = stringField(json, "hex"); type == "data" && hex) {
        auto bytes = bytesOfHex(*hex);
        if (!bytes) return std::nullopt;
        value.type = NowPlayingValue::Type::data;
        value.bytes = *bytes;
    } else if (auto number = numberField(json, "value"); type == "number" && number) {
        value.type = NowPlayingValue::Type::number;
        value.number = *number;
    } else if (auto flag = booleanField(json, "value"); type == "boolean" && flag) {
        value.type = NowPlayingValue::Type::boolean;
        // Booleans share the number slot as 1 or 0, matching valueToJson, which writes number != 0
        // back.
        value.number = *flag ? 1 : 0;
    } else {
        return std::nullopt;
    }
    return value;
}

} // namespace

NowPlayingState nowPlayingStateFromJSON(const nlohmann::json& json) {
    NowPlayingState state;
    state.pid = integerField<std::int32_t>(json, "pid", 0);
    state.playing = integerField<std::uint8_t>(json, "playing", 0);
    // A missing or non-object "info" leaves no dictionary at all, which differs from an empty one;
    // unparsable entries are skipped one by one.
    if (auto it = json.find("info"); it != json.end() && it->is_object()) {
        NowPlayingInfo info;
        for (const auto& [key, value] : it->items())
            if (auto parsed = valueFromJson(value)) info.emplace(key, *parsed);
        state.info = std::move(info);
    }
    return state;
}

void writeNowPlayingState(const NowPlayingState& state, nlohmann::json& json) {
    json["pid"] = state.pid;
    json["playing"] = state.playing;
    if (!state.info) {
        // Null rather than a removed key; reading it back gives no dictionary again, as it is not
        // an object.
        json["info"] = nullptr;
        return;
    }
    auto info = nlohmann::json::object();
    for (const auto& [key, value] : *state.info) info[key] = valueToJson(value);
    json["info"] = info;
}

namespace {
NowPlayingFramework frameworkFromJson(const nlohmann::json& json) {
    NowPlayingFramework framework;
    const auto& recorded = objectField(json, "framework");
    // Without a "framework" record the framework counts as present with every entry point.
    framework.present = booleanField(recorded, "present", true);
    framework.missingEntryPoint = stringField(recorded, "missingEntryPoint", "");
    return framework;
}
} // namespace

NowPlayingState readNowPlaying() { return nowPlayingStateFromJSON(readState(nowPlayingService)); }

void noteNowPlayingInfoRequest() {
    updateState(nowPlayingService, [](nlohmann::json& json) {
        json["infoRequests"] = integerField<std::int64_t>(json, "infoRequests", 0) + 1;
    });
}

std::int64_t nowPlayingInfoRequests() {
    return integerField<std::int64_t>(readState(nowPlayingService), "infoRequests", 0);
}

const std::vector<std::string>& mediaRemoteEntryPoints() {
    static const std::vector<std::string> names = {
        "MRMediaRemoteRegisterForNowPlayingNotifications", "MRMediaRemoteGetNowPlayingApplicationPID",
        "MRMediaRemoteGetNowPlayingApplicationIsPlaying", "MRMediaRemoteGetNowPlayingInfo"};
    return names;
}

NowPlayingFramework nowPlayingFramework() { return frameworkFromJson(readState(nowPlayingService)); }

void linkNowPlayingFramework(const std::filesystem::path& root) {
    auto framework = frameworkFromJson(readState(root, nowPlayingService));
    // relative_path drops the leading slash, so the system path is recreated under root/fs.
    auto link = root / "fs" / std::filesystem::path(mediaRemoteFrameworkPath).relative_path();
    std::error_code error;
    std::filesystem::create_directories(link.parent_path(), error);
    // The old link goes first, whatever the switches say, so a framework marked absent leaves
    // nothing at the path; errors are ignored.
    std::filesystem::remove(link, error);
    if (!framework.present) return;
    // One module is built per missing entry point, so the loader really finds it missing.
    std::filesystem::path module = KIVO_MEDIAREMOTE_MODULE_DIR;
    // E.g. missingEntryPoint "MRMediaRemoteGetNowPlayingInfo" links
    // MediaRemote-without-MRMediaRemoteGetNowPlayingInfo, and an empty one links MediaRemote.
    module /= framework.missingEntryPoint.empty() ? std::string("MediaRemote")
                                                  : "MediaRemote-without-" + framework.missingEntryPoint;
    std::filesystem::create_symlink(module, link, error);
}

void writeDefaultNowPlaying(const std::filesystem::path& root, bool /*empty*/) {
    updateState(root, nowPlayingService, [](nlohmann::json& json) {
        writeNowPlayingState(NowPlayingState{}, json);
        json["framework"] = {{"present", true}, {"missingEntryPoint", ""}};
        json["infoRequests"] = 0;
    });
    // Linked after the state is written, because linking reads the switches from that state.
    linkNowPlayingFramework(root);
}

} // namespace kivo::platform

/*
 * Keeps per-display gamma tables in the "gamma" state service and answers reads from them. A read
 * starts from the display's system tables, or an identity ramp when none are stored. It replaces
 * them with the "current" tables only while the process that wrote those is still alive, so a dead
 * writer's tables stop showing without any cleanup step. Writes and resets go through updateState;
 * a write stamps the entry with the caller's pid and start ticks, then posts a journal event after
 * the update returns. Reads and writes first check that the display is online; resets,
 * systemGammaTables and gammaTablesWriter do not.
 */
#include "platform/services/Gamma.h"

#include "platform/core/Journal.h"
#include "platform/core/Process.h"
#include "platform/core/StateStore.h"
#include "platform/services/DisplayServer.h"

#include <string>
#include <unistd.h>

namespace kivo::platform {
namespace {
// Builds the same ramp for all three channels, value i / 255 for i in 0..255: entry 0 is 0.0,
// entry 255 is 1.0 and entry 128 is about 0.502.
GammaTables identityRamp() {
    GammaTables tables;
    for (std::size_t i = 0; i < gammaTableCapacity; ++i) {
        float value = static_cast<float>(i) / static_cast<float>(gammaTableCapacity - 1);
        tables.red.push_back(value);
        tables.green.push_back(value);
        tables.blue.push_back(value);
    }
    return tables;
}

// A non-numeric element becomes 0.0 rather than being dropped, so positions stay aligned with the
// other channels.
std::vector<float> channelFrom(const nlohmann::json& json, const char* name) {
    std::vector<float> channel;
    for (const auto& value : arrayField(json, name)) channel.push_back(value.is_number() ? value.get<float>() : 0.0f);
    return channel;
}

GammaTables tablesFrom(const nlohmann::json& json) {
    return {channelFrom(json, "red"), channelFrom(json, "green"), channelFrom(json, "blue")};
}

// Entries are keyed by the display ID in decimal, so display 1 is looked up under "1".
nlohmann::json displayEntry(const nlohmann::json& state, std::uint32_t displayID) {
    return objectField(objectField(state, "displays"), std::to_string(displayID));
}

// A writer of 0 or below counts as gone; otherwise the pid is checked together with the start
// ticks recorded at write time.
bool writerAlive(const nlohmann::json& current) {
    auto writer = integerField<pid_t>(current, "writer", 0);
    return writer > 0 && recordedProcessAlive(writer, integerField<std::uint64_t>(current, "writerStart", 0));
}

bool displayOnline(std::uint32_t displayID) {
    auto display = findDisplay(displayID);
    return display && display->online;
}

// A missing or non-object "system" gives the identity ramp, so a display always has tables to fall
// back to.
GammaTables systemTablesOf(const nlohmann::json& entry) {
    auto system = entry.find("system");
    return system != entry.end() && system->is_object() ? tablesFrom(*system) : identityRamp();
}

// Takes the first min(count, size) entries and never pads: cutting 256 entries to 128 keeps the
// first 128, and cutting 100 entries to 128 keeps all 100.
std::vector<float> cut(const std::vector<float>& channel, std::size_t count) {
    return std::vector<float>(channel.begin(),
                              channel.begin() + static_cast<std::ptrdiff_t>(std::min(count, channel.size())));
}
} // namespace

// The checks run in order: offline display, then the "unreadable" fault, then system tables
// overridden by live "current" ones. With capacity 1024 and 256 stored entries, 256 come back.
std::optional<GammaTables> readGammaTables(std::uint32_t displayID, std::size_t capacity) {
    if (!displayOnline(displayID)) return std::nullopt;
    auto entry = displayEntry(readState(gammaService), displayID);
    if (booleanField(entry, "unreadable", false)) return std::nullopt;
    GammaTables tables = systemTablesOf(entry);
    if (auto current = entry.find("current"); current != entry.end() && current->is_object() && writerAlive(*current))
        tables = tablesFrom(*current);
    // Only red is checked for emptiness, so shorter green or blue channels are returned as they
    // are.
    if (tables.red.empty() || capacity == 0) return std::nullopt;
    return GammaTables{cut(tables.red, capacity), cut(tables.green, capacity), cut(tables.blue, capacity)};
}

// Red is stored whole while green and blue are cut to red's length. With no "capacity" field the
// limit is 256, so 300 red entries are refused.
bool writeGammaTables(std::uint32_t displayID, const GammaTables& tables) {
    if (!displayOnline(displayID)) return false;
    std::size_t count = tables.red.size();
    if (count == 0 || tables.green.size() < count || tables.blue.size() < count) return false;
    bool written = false;
    updateState(gammaService, [&](nlohmann::json& state) {
        auto& entry = state["displays"][std::to_string(displayID)];
        if (!entry.is_object()) entry = nlohmann::json::object();
        if (booleanField(entry, "refuseWrites", false)) return;
        if (count > integerField<std::size_t>(entry, "capacity", gammaTableCapacity)) return;
        // The start ticks stored next to the pid let later reads tell whether this writer is still
        // the live process; 0 is stored when they cannot be found.
        auto pid = getpid();
        entry["current"] = {{"red", tables.red},
                            {"green", cut(tables.green, count)},
                            {"blue", cut(tables.blue, count)},
                            {"writer", pid},
                            {"writerStart", processStartTicks(pid).value_or(0)}};
        written = true;
    });
    // Lets tests and kivo-sim follow every table a process showed, also after the process ended.
    if (written)
        tryPostJournalEvent("gamma.written",
                            {{"display", displayID},
                             {"pid", getpid()},
                             {"count", count},
                             {"top", {tables.red[count - 1], tables.green[count - 1], tables.blue[count - 1]}}});
    // The journal event is posted after updateState returns, and only for a write that was stored;
    // its "top" holds index count - 1 of each channel.
    return written;
}

// Only "current" is erased, so system tables and fault switches stay; an ID with no entry changes
// nothing, and a non-object "displays" is replaced by an empty object.
void resetGammaTables(std::optional<std::uint32_t> displayID) {
    updateState(gammaService, [&](nlohmann::json& state) {
        auto& displays = state["displays"];
        if (!displays.is_object()) displays = nlohmann::json::object();
        for (auto& [key, entry] : displays.items())
            if (!displayID || key == std::to_string(*displayID)) entry.erase("current");
    });
}

GammaTables systemGammaTables(std::uint32_t displayID) {
    return systemTablesOf(displayEntry(readState(gammaService), displayID));
}

// Uses the same liveness rule as readGammaTables, so a writer that has ended reports nothing even
// though its "current" entry is still stored.
std::optional<int> gammaTablesWriter(std::uint32_t displayID) {
    auto entry = displayEntry(readState(gammaService), displayID);
    auto current = entry.find("current");
    if (current == entry.end() || !current->is_object() || !writerAlive(*current)) return std::nullopt;
    return integerField<int>(*current, "writer", 0);
}

} // namespace kivo::platform

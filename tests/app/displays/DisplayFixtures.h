/*
 * Builds display test inputs. display() turns a DisplaySpec into a DisplayRecord with default
 * vendor and model numbers chosen by the builtin flag. FakeDisplaySystem derives its screens, main
 * display and live state from a list of such records through show(). FakeBrightnessService answers
 * and records brightness calls through the entry-point callbacks it installs. Tests call show()
 * first and may then edit the public fields so the fake disagrees with the records.
 */
#pragma once

#include "common/DisplayRecord.h"
#include "displays/DisplaySystem.h"
#include "platform/services/BrightnessService.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace kivo::test {

// A display record as the tool lists it: online and active unless told otherwise, with one current mode.
struct DisplaySpec {
    std::uint32_t id = 0;
    bool builtin = false;
    std::uint32_t serial = 0;
    std::int64_t x = 0;
    std::int64_t y = 0;
    bool online = true;
    // Zero means not mirroring; show() treats any nonzero value as mirroring and gives that
    // display no screen.
    std::uint32_t mirrorOf = 0;
    // 21 is the first of the two modes display() lists; nullopt gives an online display with no
    // current mode.
    std::optional<std::int32_t> mode = 21;
    std::uint32_t vendor = 0;
    std::uint32_t model = 0;
};

// A zero vendor or model in the spec picks the default, so a spec cannot ask for vendor or model
// 0. The record's active flag always equals online.
inline DisplayRecord display(const DisplaySpec& spec) {
    DisplayRecord record;
    record.id = spec.id;
    record.online = spec.online;
    record.active = spec.online;
    record.builtin = spec.builtin;
    record.vendor = spec.vendor ? spec.vendor : (spec.builtin ? 1552 : 7789);
    record.model = spec.model ? spec.model : (spec.builtin ? 41234 : 23306);
    record.serial = spec.serial;
    record.mirrorOf = spec.mirrorOf;
    record.originX = spec.x;
    record.originY = spec.y;
    // Offline records get neither a current mode nor a modes list.
    if (spec.online) {
        record.currentModeID = spec.mode;
        record.modes = {{21, 1920, 1080, 1920, 1080, 60, true}, {22, 1280, 720, 1280, 720, 60, true}};
    }
    return record;
}

// The window system as a test sets it: by default it shows what the records say.
class FakeDisplaySystem final : public DisplaySystem {
  public:
    std::set<std::uint32_t> screens;
    std::optional<std::uint32_t> main;
    std::map<std::uint32_t, LiveDisplay> live;
    int invalidations = 0;

    // Screens for the online, active, unmirrored displays; the one at 0, 0 is the main display.
    void show(const std::vector<DisplayRecord>& records) {
        // Everything set by an earlier call is cleared, so each call replaces the previous state
        // entirely.
        screens.clear();
        live.clear();
        main.reset();
        for (const auto& record : records) {
            // Live state is kept for every record, offline and mirrored ones included, so
            // liveDisplay() still answers for them.
            live[record.id] = {record.online,   record.active,  record.vendor,  record.model,        record.serial,
                               record.mirrorOf, record.originX, record.originY, record.currentModeID};
            if (!record.online || !record.active || record.mirrorOf) continue;
            screens.insert(record.id);
            // If several screens sit at 0, 0 the last one listed wins; if none does, main stays
            // empty.
            if (record.originX == 0 && record.originY == 0) main = record.id;
        }
    }

    std::set<std::uint32_t> screenIDs() override { return screens; }
    std::vector<ScreenName> screenNames() override {
        std::vector<ScreenName> names;
        // Names follow the set's ascending id order.
        for (auto id : screens) names.push_back({id, "Screen " + std::to_string(id)});
        return names;
    }
    std::optional<std::uint32_t> mainDisplayID() override { return main; }
    std::optional<LiveDisplay> liveDisplay(std::uint32_t id) override {
        auto it = live.find(id);
        if (it == live.end()) return std::nullopt;
        return it->second;
    }
    bool displaysAsleep() override { return asleep; }
    void invalidate() override { ++invalidations; }
    bool asleep = false;
};

// The system's brightness service as a test holds it: levels by display, every level set, and a switch
// that makes it refuse.
struct FakeBrightnessService {
    // The callbacks capture this, so they read and write this object's fields; a copy of
    // entryPoints still acts on the original object.
    FakeBrightnessService() {
        entryPoints.getBrightness = [this](platform::DisplayID id, float* level) -> platform::BrightnessStatus {
            if (refuseReads) return platform::brightnessUnsupportedDisplay;
            auto it = levels.find(id);
            // A display with no stored level reads as unsupported, just as a refused read does.
            if (it == levels.end()) return platform::brightnessUnsupportedDisplay;
            *level = it->second;
            return platform::brightnessSuccess;
        };
        entryPoints.setBrightness = [this](platform::DisplayID id, float level) -> platform::BrightnessStatus {
            // A refused set leaves both sets and levels untouched.
            if (refuse) return platform::brightnessUnsupportedDisplay;
            sets.push_back(level);
            levels[id] = level;
            return platform::brightnessSuccess;
        };
        // Only counts notifications; the display and the value are ignored.
        entryPoints.brightnessChanged = [this](platform::DisplayID, double) { ++changes; };
    }
    platform::BrightnessServiceEntryPoints entryPoints;
    std::map<platform::DisplayID, float> levels;
    std::vector<float> sets;
    int changes = 0;
    bool refuse = false;
    bool refuseReads = false;
};

} // namespace kivo::test

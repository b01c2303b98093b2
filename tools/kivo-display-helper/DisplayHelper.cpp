/*
 * Runs one display command: listing displays, or changing one display's mode, mirroring, origin,
 * layout or enabled state through the display server. Tool::dispatch checks the argument shape for
 * each command word and calls one operation. Every change goes through a begin, configure and
 * complete transaction that is cancelled on the first failing step. Every exit path either returns
 * 0 or throws Exit from fail, which has already written one error line; run turns that into the
 * status. Status 2 marks bad arguments or a refused on/off precondition, 1 a failed change, and 3
 * an unavailable service.
 */
#include "DisplayHelper.h"

#include "common/DisplayRecord.h"
#include "common/Text.h"
#include "platform/services/UserDefaults.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

namespace kivo::displayhelper {

namespace {
using platform::ConfigureScope;
using platform::DisplayConfigurationRef;
using platform::DisplayError;
using platform::DisplayID;
using platform::DisplayServer;

constexpr std::uint32_t listCapacity = 64;
// Returned by the operations below when their own checks refuse a request, so it is reported
// through finish like an error from the server.
constexpr DisplayError refusedPrecondition = platform::displayIllegalArgument;

// Ends the run with a status; thrown from deep inside a command so every exit path writes one line.
struct Exit {
    int status;
};

class Tool {
  public:
    explicit Tool(Environment& environment) : env_(environment), server_(environment.server) {}

    int run(const std::vector<std::string>& arguments) {
        try {
            return dispatch(arguments);
        } catch (const Exit& exit) {
            return exit.status;
        }
    }

  private:
    // Writes and flushes the line before throwing, so the message is out even though no caller
    // below run sees the exception.
    [[noreturn]] void fail(const std::string& line, int status) {
        env_.err << line;
        env_.err.flush();
        throw Exit{status};
    }

    [[noreturn]] void failChange(const std::string& what, DisplayError code) {
        fail(what + " (CGError " + std::to_string(code) + ").\n", 1);
    }

    int dispatch(const std::vector<std::string>& arguments) {
        // Checked before the arguments, so even a usage error reports status 3 when the service is
        // missing.
        if (!server_.skyLightAvailable()) fail("Display connection control is unavailable on this macOS version.\n", 3);
        if (arguments.empty()) fail(usageLine, 2);
        const auto& word = arguments[0];
        const auto count = arguments.size();
        if (word == "list") return list();
        if (word == "mode") {
            // The count is the whole argument list including the word, so "mode ID MODE" needs
            // exactly 3; a wrong count leaves both values empty and falls into the same failure
            // line.
            auto id = count == 3 ? parseUInt32(arguments[1]) : std::nullopt;
            auto mode = count == 3 ? parseInt32(arguments[2]) : std::nullopt;
            if (!id || !mode) fail("Invalid display mode command.\n", 2);
            return finish(setDisplayMode(*id, *mode), "Display mode change failed");
        }
        if (word == "mirror") {
            auto id = count == 3 ? parseUInt32(arguments[1]) : std::nullopt;
            auto source = count == 3 ? parseUInt32(arguments[2]) : std::nullopt;
            if (!id || !source) fail("Invalid mirror command.\n", 2);
            // Checked before any transaction starts, so a refused cycle changes nothing and exits
            // with status 1.
            if (closesMirrorCycle(*id, *source))
                fail("Mirroring refused: the source display mirrors this display, so neither would show a picture.\n",
                     1);
            return finish(setDisplayMirror(*id, *source), "Mirroring change failed");
        }
        if (word == "origin") {
            auto id = count == 4 ? parseUInt32(arguments[1]) : std::nullopt;
            auto x = count == 4 ? parseInt32(arguments[2]) : std::nullopt;
            auto y = count == 4 ? parseInt32(arguments[3]) : std::nullopt;
            if (!id || !x || !y) fail("Invalid display origin command.\n", 2);
            return finish(setDisplayOrigin(*id, *x, *y), "Display arrangement change failed");
        }
        if (word == "layout") {
            // The word plus at least one ID X Y triple: 4, 7, 10 arguments pass; "layout 1 0" (3)
            // or "layout 1 0 0 2" (5) fail.
            if (count < 4 || (count - 1) % 3 != 0) fail("Invalid display layout command.\n", 2);
            std::vector<LayoutEntry> entries;
            for (std::size_t i = 1; i < count; i += 3) {
                auto id = parseUInt32(arguments[i]);
                auto x = parseInt32(arguments[i + 1]);
                auto y = parseInt32(arguments[i + 2]);
                if (!id || !x || !y) fail("Invalid display layout command.\n", 2);
                entries.push_back({*id, *x, *y});
            }
            return finish(applyDisplayLayout(entries), "Display layout change failed");
        }
        // Any other word needs exactly one ID, and only on, off and restore are accepted.
        auto id = count == 2 ? parseUInt32(arguments[1]) : std::nullopt;
        if (!id || (word != "on" && word != "off" && word != "restore")) fail("Invalid display command.\n", 2);
        return connect(word, *id);
    }

    int finish(DisplayError code, const std::string& what) {
        // A nonzero code becomes "what (CGError N).\n" with status 1.
        if (code != 0) failChange(what, code);
        return 0;
    }

    // ---- list ----

    std::vector<DisplayID> skyLightDisplayList() {
        std::vector<DisplayID> ids;
        // The reply is cut to the capacity in case the server hands back more IDs than were asked
        // for.
        if (server_.privateDisplayList(listCapacity, ids) != 0) fail("Could not enumerate displays.\n", 1);
        if (ids.size() > listCapacity) ids.resize(listCapacity);
        return ids;
    }

    bool isKnown(DisplayID id) {
        // An entry counts when it is online or has any nonzero vendor, model or serial number; an
        // offline entry with all three zero is skipped everywhere.
        return server_.isOnline(id) || server_.vendorNumber(id) != 0 || server_.modelNumber(id) != 0 ||
               server_.serialNumber(id) != 0;
    }

    std::string identityKey(DisplayID id) {
        // "vendor:model:serial" in decimal, so two entries for the same panel share a key, e.g.
        // "1:2:3".
        return std::to_string(server_.vendorNumber(id)) + ":" + std::to_string(server_.modelNumber(id)) + ":" +
               std::to_string(server_.serialNumber(id));
    }

    static DisplayMode modeOf(const platform::SimDisplayMode& mode) {
        return DisplayMode{mode.id,         mode.width,       mode.height,
                           mode.pixelWidth, mode.pixelHeight, std::isfinite(mode.refreshRate) ? mode.refreshRate : 0.0,
                           mode.usable};
    }

    static std::int64_t truncated(double value) {
        if (!std::isfinite(value)) return 0;
        // This literal rounds to 2^63 as a double, the first value whose cast would overflow, so
        // anything at or beyond it saturates; -12.7 truncates toward zero to -12.
        constexpr double limit = 9223372036854775807.0;
        if (value >= limit) return std::numeric_limits<std::int64_t>::max();
        if (value <= -limit) return std::numeric_limits<std::int64_t>::min();
        return static_cast<std::int64_t>(std::trunc(value));
    }

    DisplayRecord recordOf(DisplayID id) {
        DisplayRecord record;
        record.id = id;
        record.online = server_.isOnline(id);
        record.active = server_.isActive(id);
        record.builtin = server_.isBuiltin(id);
        record.vendor = server_.vendorNumber(id);
        record.model = server_.modelNumber(id);
        record.serial = server_.serialNumber(id);
        double rotation = server_.rotation(id);
        record.rotation = std::isfinite(rotation) ? rotation : 0.0;
        record.mirrorOf = server_.mirrorsDisplay(id);
        auto bounds = server_.bounds(id);
        record.originX = truncated(bounds.x);
        record.originY = truncated(bounds.y);
        // Modes are only read for online displays; an offline record has an empty mode list and no
        // current mode.
        if (record.online) {
            auto current = server_.currentMode(id);
            for (const auto& mode : server_.allModes(id, true)) record.modes.push_back(modeOf(mode));
            if (current) {
                record.currentModeID = current->id;
                bool listed = std::any_of(record.modes.begin(), record.modes.end(),
                                          [&](const DisplayMode& mode) { return mode.id == current->id; });
                // The current mode is appended when the mode list omits it, and marked usable, so
                // the current ID always matches one listed mode.
                if (!listed) {
                    auto appended = modeOf(*current);
                    appended.usable = true;
                    record.modes.push_back(appended);
                }
            }
        }
        return record;
    }

    int list() {
        auto ids = skyLightDisplayList();
        std::vector<DisplayID> known;
        for (auto id : ids)
            if (isKnown(id)) known.push_back(id);
        std::set<std::string> onlineKeys;
        for (auto id : known)
            if (server_.isOnline(id)) onlineKeys.insert(identityKey(id));
        std::set<std::string> offlineBuiltInKeys;
        std::vector<DisplayRecord> records;
        const auto named = namedByKivo();
        for (auto id : known) {
            bool report = true;
            if (!server_.isOnline(id)) {
                auto key = identityKey(id);
                bool builtin = server_.isBuiltin(id);
                // An offline entry whose identity matches an online display is kept only when it
                // is not built-in and either has serial 0 or is named in kivo's records.
                if (onlineKeys.count(key)) {
                    // An offline entry beside an online display with its identity reads as that one's stale
                    // entry, unless kivo names it in its records (it turned it off, or switched its input):
                    // that one is kept, so kivo can offer it and tell it from the online one.
                    report = !builtin && (server_.serialNumber(id) == 0 || named.count(id));
                } else if (builtin) {
                    // Offline built-in entries with no online twin are reported once per identity:
                    // insert returns false for the second and later entries with that key.
                    report = offlineBuiltInKeys.insert(key).second;
                }
            }
            if (report) records.push_back(recordOf(id));
        }
        // The whole list goes out as one encoded line on standard output.
        env_.out << encodeDisplayList(records) << "\n";
        env_.out.flush();
        return 0;
    }

    // The display IDs kivo names in its records of external displays: ones it turned off, and ones it
    // switched to another input (by the ID in the record's key). None when its settings cannot be read.
    static std::set<DisplayID> namedByKivo() {
        std::set<DisplayID> ids;
        auto& settings = platform::UserDefaults::standard();
        auto turnedOff = settings.object("KIVODisabledExternalDisplays");
        if (turnedOff && turnedOff->type() == platform::DefaultValue::Type::dictionary)
            for (const auto& [key, value] : turnedOff->asDictionary())
                if (value.type() == platform::DefaultValue::Type::integer && value.asInteger() > 0 &&
                    value.asInteger() <= std::numeric_limits<DisplayID>::max())
                    ids.insert(static_cast<DisplayID>(value.asInteger()));
        auto switched = settings.object("KIVOInputsBeforeKivo");
        if (switched && switched->type() == platform::DefaultValue::Type::dictionary)
            for (const auto& [key, value] : switched->asDictionary())
                if (auto mark = key.find('#'); mark != std::string::npos)
                    if (auto id = parseUInt32(key.substr(mark + 1))) ids.insert(*id);
        return ids;
    }

    // ---- transactions ----

    DisplayError standardTransaction(const std::function<DisplayError(const DisplayConfigurationRef&)>& configure) {
        DisplayConfigurationRef configuration;
        if (auto code = server_.beginConfiguration(configuration); code != 0) return code;
        // A successful begin that yields no configuration applies nothing and reports success.
        if (!configuration) return 0;
        if (auto code = configure(configuration); code != 0) {
            server_.cancelConfiguration(configuration);
            return code;
        }
        // Changes are committed permanently; emptyTransaction is the only caller that uses the
        // session scope.
        return server_.completeConfiguration(configuration, ConfigureScope::permanent);
    }

    DisplayError setDisplayMode(DisplayID id, std::int32_t modeID) {
        // Refreshed first so the online state and mode list reflect the server now, not an earlier
        // read.
        server_.refresh();
        if (!server_.isOnline(id)) return refusedPrecondition;
        auto modes = server_.allModes(id, true);
        // Only a mode ID from this display's own list is sent; anything else is refused before a
        // transaction starts.
        if (std::none_of(modes.begin(), modes.end(), [&](const auto& mode) { return mode.id == modeID; }))
            return refusedPrecondition;
        return standardTransaction(
            [&](const auto& configuration) { return server_.configureMode(configuration, id, modeID); });
    }

    // True when the source mirrors the display, directly or through other displays: the two would
    // mirror each other and the machine could be left without a screen.
    bool closesMirrorCycle(DisplayID id, DisplayID source) {
        if (source == 0 || id == source) return false;
        server_.refresh();
        std::set<DisplayID> seen;
        // The walk follows mirrorsDisplay from the source. With id 2, source 3, 3 mirroring 5 and
        // 5 mirroring 2, it reaches 2 and returns true. The seen set ends a loop that never
        // reaches id, and 0 ends the chain.
        for (auto next = server_.mirrorsDisplay(source); next != 0 && seen.insert(next).second;
             next = server_.mirrorsDisplay(next))
            if (next == id) return true;
        return false;
    }

    DisplayError setDisplayMirror(DisplayID id, DisplayID source) {
        // A display cannot mirror itself; closesMirrorCycle skips this case because the request is
        // refused here anyway.
        if (id == source) return refusedPrecondition;
        return standardTransaction(
            [&](const auto& configuration) { return server_.configureMirror(configuration, id, source); });
    }

    DisplayError setDisplayOrigin(DisplayID id, std::int32_t x, std::int32_t y) {
        return standardTransaction(
            [&](const auto& configuration) { return server_.configureOrigin(configuration, id, x, y); });
    }

    struct LayoutEntry {
        DisplayID id;
        std::int32_t x;
        std::int32_t y;
    };

    DisplayError applyDisplayLayout(const std::vector<LayoutEntry>& entries) {
        auto atOrigin =
            std::count_if(entries.begin(), entries.end(), [](const auto& e) { return e.x == 0 && e.y == 0; });
        // Exactly one entry must sit at (0, 0): none or two are refused before the server is
        // touched.
        if (atOrigin != 1) return refusedPrecondition;
        std::set<DisplayID> seen;
        for (const auto& entry : entries)
            if (!seen.insert(entry.id).second) return refusedPrecondition;
        server_.refresh();
        for (const auto& entry : entries)
            if (!server_.isOnline(entry.id)) return refusedPrecondition;
        // All origins go into one transaction, so either the whole layout commits or, on the first
        // nonzero code, standardTransaction cancels it and returns that code.
        return standardTransaction([&](const auto& configuration) {
            for (const auto& entry : entries)
                if (auto code = server_.configureOrigin(configuration, entry.id, entry.x, entry.y); code != 0)
                    return code;
            return DisplayError{0};
        });
    }

    // Begin and commit with nothing in between, in the session scope; settles a pending reconfiguration
    // before a display is enabled. Its errors do not matter.
    void emptyTransaction() {
        DisplayConfigurationRef configuration;
        if (server_.beginConfiguration(configuration) == 0 && configuration)
            server_.completeConfiguration(configuration, ConfigureScope::session);
    }

    DisplayError setDisplayEnabled(DisplayID id, bool enabled) {
        // The settling transaction comes before this one is begun, so the enable does not share a
        // configuration with it.
        if (enabled) emptyTransaction();
        DisplayConfigurationRef configuration;
        if (auto code = server_.beginConfiguration(configuration); code != 0) return code;
        if (!configuration) return 0;
        if (!enabled) {
            server_.refresh();
            // A display in a mirror set is taken out of it in the same transaction before it is
            // disabled; if that step fails, the transaction is cancelled.
            if (server_.isInMirrorSet(id)) {
                if (auto code = server_.configureMirror(configuration, id, 0); code != 0) {
                    server_.cancelConfiguration(configuration);
                    return code;
                }
            }
        }
        if (auto code = server_.configureEnabled(configuration, id, enabled); code != 0) {
            server_.cancelConfiguration(configuration);
            return code;
        }
        // The enable or disable is committed permanently; connect checks the online state
        // afterwards rather than trusting this code.
        return server_.completeConfiguration(configuration, ConfigureScope::permanent);
    }

    // An identifier the display is also listed under, with the same vendor, model and serial numbers,
    // that can be enabled in its place.
    bool enableOfflineTwin(DisplayID id) {
        auto vendor = server_.vendorNumber(id), model = server_.modelNumber(id), serial = server_.serialNumber(id);
        for (auto candidate : skyLightDisplayList()) {
            // A twin must be a different, known, offline, non-built-in entry with equal vendor,
            // model and serial numbers; a failed attempt on one candidate moves on to the next.
            if (candidate == id || !isKnown(candidate) || server_.isOnline(candidate) || server_.isBuiltin(candidate) ||
                server_.vendorNumber(candidate) != vendor || server_.modelNumber(candidate) != model ||
                server_.serialNumber(candidate) != serial)
                continue;
            emptyTransaction();
            DisplayConfigurationRef configuration;
            if (server_.beginConfiguration(configuration) != 0) continue;
            if (!configuration) {
                server_.refresh();
                // With no configuration to commit, the candidate still counts if a fresh read
                // shows it online.
                if (server_.isOnline(candidate)) return true;
                continue;
            }
            if (server_.configureEnabled(configuration, candidate, true) != 0) {
                server_.cancelConfiguration(configuration);
                continue;
            }
            if (server_.completeConfiguration(configuration, ConfigureScope::permanent) != 0) continue;
            server_.refresh();
            // Only a candidate that reads online after the commit ends the search; the first one
            // to do so wins.
            if (server_.isOnline(candidate)) return true;
        }
        return false;
    }

    int connect(const std::string& word, DisplayID id) {
        // Restore skips the presence and current-state checks, so it can send an enable for an ID
        // the list no longer shows.
        const bool turnOff = word == "off";
        const bool checked = word != "restore";
        for (int attempt = 0;; ++attempt) {
            auto ids = skyLightDisplayList();
            if (checked) {
                if (std::find(ids.begin(), ids.end(), id) == ids.end() || !isKnown(id))
                    fail("Display is no longer available.\n", 2);
                // Already in the requested state: for off an offline display, for on an online
                // one; this is success with nothing changed.
                if (server_.isOnline(id) != turnOff) return 0;
            }
            if (turnOff) {
                // Another display counts only if it has a screen, is online and is active, so
                // turning off the last visible display is refused with status 2.
                std::set<DisplayID> screenNumbers;
                for (const auto& screen : server_.screens()) screenNumbers.insert(screen.number);
                bool otherVisible = std::any_of(ids.begin(), ids.end(), [&](DisplayID other) {
                    return other != id && screenNumbers.count(other) && server_.isOnline(other) &&
                           server_.isActive(other);
                });
                if (!otherVisible) fail("At least one other display must remain active.\n", 2);
            }
            auto code = setDisplayEnabled(id, !turnOff);
            server_.refresh();
            // Success needs both a zero code and the new state on a fresh read, since the commit
            // alone is not taken as proof.
            if (code == 0 && server_.isOnline(id) != turnOff) return 0;
            // Turning off gets one attempt; on and restore get three, attempts 0 to 2, with a
            // pause between them.
            if (turnOff) failChange("Display change failed", code);
            if (attempt == 2) {
                // After the third failed enable, an external display may still come up under a
                // twin ID; a built-in one never tries this.
                if (!server_.isBuiltin(id) && enableOfflineTwin(id)) return 0;
                failChange("Display change failed", code);
            }
            env_.waiter.wait(attemptPause);
        }
    }

    Environment& env_;
    DisplayServer& server_;
};
} // namespace

// A fresh Tool per call, so nothing carries over between commands.
int run(const std::vector<std::string>& arguments, Environment& environment) {
    return Tool(environment).run(arguments);
}

} // namespace kivo::displayhelper

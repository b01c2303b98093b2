/*
 * Models the machine's display server on a JSON document kept in the state store under
 * displaysService. SimDisplay and SimDisplayMode convert entries to and from JSON, readDisplays
 * and readScreens parse the document, and a DisplayServer instance keeps a parsed copy that
 * refresh reloads. Each server call first consumes any injected fault for its step through
 * takeFault, which can end the call with an error code or as a success that does nothing. A
 * configuration is begun, collects mode, mirror, origin and enabled changes, and on completion
 * applies them in one updateState call that also re-anchors the main display at the origin, then
 * posts one reconfiguration journal event per changed display for registered callbacks.
 */
#include "platform/services/DisplayServer.h"

#include "platform/core/Machine.h"
#include "platform/core/MachineFailure.h"
#include "platform/core/StateStore.h"
#include "platform/machine/DefaultMachine.h"
#include "platform/state/DisplayServerState.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <map>
#include <mutex>

namespace kivo::platform {

namespace {
using nlohmann::json;

// Non-finite numbers cannot be written in JSON; null stands for them.
json finiteOrNull(double value) { return std::isfinite(value) ? json(value) : json(nullptr); }
// A field that may hold null for a number that is not finite; a missing one is 0.
double finiteOrNullField(const json& object, const char* key) {
    if (!object.contains(key)) return 0.0;
    // A missing key reads as 0; a present one goes through numberField with NaN as its fallback,
    // so a null written by finiteOrNull can read back as NaN rather than 0.
    return numberField(object, key, std::numeric_limits<double>::quiet_NaN());
}
} // namespace

json SimDisplayMode::toJSON() const {
    json out = {{"id", id},
                {"width", width},
                {"height", height},
                {"pixelWidth", pixelWidth},
                {"pixelHeight", pixelHeight},
                {"refreshRate", finiteOrNull(refreshRate)},
                {"usable", usable}};
    // Written only when set; fromJSON defaults it to false, so round trips keep it.
    if (lowResolutionDuplicate) out["lowResolutionDuplicate"] = true;
    return out;
}

SimDisplayMode SimDisplayMode::fromJSON(const json& value) {
    SimDisplayMode mode;
    mode.id = integerField<std::int32_t>(value, "id", 0);
    mode.width = integerField<std::int64_t>(value, "width", 0);
    mode.height = integerField<std::int64_t>(value, "height", 0);
    // Pixel size defaults to the point size: an entry with only width 1280 and height 720 gets a
    // pixel size of 1280 by 720.
    mode.pixelWidth = integerField<std::int64_t>(value, "pixelWidth", mode.width);
    mode.pixelHeight = integerField<std::int64_t>(value, "pixelHeight", mode.height);
    mode.refreshRate = finiteOrNullField(value, "refreshRate");
    mode.usable = booleanField(value, "usable", true);
    mode.lowResolutionDuplicate = booleanField(value, "lowResolutionDuplicate", false);
    return mode;
}

json SimDisplay::toJSON() const {
    // Starting from the stored entry keeps keys this struct does not model, such as a display's
    // faults, when it is written back; the modeled keys then overwrite.
    json out = entry.is_object() ? entry : json::object();
    out["id"] = id;
    out["name"] = name;
    out["builtin"] = builtin;
    out["online"] = online;
    out["active"] = active;
    out["vendor"] = vendor;
    out["model"] = model;
    out["serial"] = serial;
    out["rotation"] = finiteOrNull(rotation);
    out["mirrorOf"] = mirrorOf;
    out["originX"] = originX;
    out["originY"] = originY;
    // An absent mode is erased, so a current mode left in the copied entry is not written back.
    if (currentMode)
        out["currentMode"] = currentMode->toJSON();
    else
        out.erase("currentMode");
    json list = json::array();
    for (const auto& mode : modes) list.push_back(mode.toJSON());
    out["modes"] = std::move(list);
    return out;
}

SimDisplay SimDisplay::fromJSON(const json& value) {
    SimDisplay display;
    display.entry = value.is_object() ? value : json::object();
    display.id = integerField<DisplayID>(value, "id", 0);
    display.name = stringField(value, "name", "");
    display.builtin = booleanField(value, "builtin", false);
    display.online = booleanField(value, "online", false);
    // A display that states no active flag is active exactly when it is online.
    display.active = booleanField(value, "active", display.online);
    display.vendor = integerField<std::uint32_t>(value, "vendor", 0);
    display.model = integerField<std::uint32_t>(value, "model", 0);
    display.serial = integerField<std::uint32_t>(value, "serial", 0);
    display.rotation = finiteOrNullField(value, "rotation");
    display.mirrorOf = integerField<DisplayID>(value, "mirrorOf", 0);
    display.originX = numberField(value, "originX", 0);
    display.originY = numberField(value, "originY", 0);
    // A current mode that is not an object leaves the display without one.
    if (value.contains("currentMode") && value["currentMode"].is_object())
        display.currentMode = SimDisplayMode::fromJSON(value["currentMode"]);
    for (const auto& mode : arrayField(value, "modes")) display.modes.push_back(SimDisplayMode::fromJSON(mode));
    return display;
}

namespace {
std::vector<SimDisplay> displaysOf(const json& state) {
    std::vector<SimDisplay> list;
    // Entries that are not objects are skipped, so they neither become displays nor fail the read.
    for (const auto& entry : arrayField(state, "displays"))
        if (entry.is_object()) list.push_back(SimDisplay::fromJSON(entry));
    return list;
}
} // namespace

std::vector<SimDisplay> readDisplays(const std::filesystem::path& root) {
    return displaysOf(*readStateSnapshot(root, displaysService));
}
std::vector<SimDisplay> readDisplays() { return readDisplays(machineRoot()); }

std::optional<SimDisplay> findDisplay(const std::filesystem::path& root, DisplayID id) {
    // Each lookup reads and parses the whole document again.
    for (auto& display : readDisplays(root))
        if (display.id == id) return display;
    return std::nullopt;
}
std::optional<SimDisplay> findDisplay(DisplayID id) { return findDisplay(machineRoot(), id); }

std::vector<SimScreen> screensOf(const std::vector<SimDisplay>& displays) {
    std::vector<SimScreen> screens;
    for (const auto& display : displays) {
        if (!display.hasScreen()) continue;
        SimScreen screen;
        screen.number = display.id;
        screen.localizedName = display.name;
        screen.x = display.originX;
        screen.y = display.originY;
        // Without a current mode the screen keeps its origin but has zero size.
        if (display.currentMode) {
            screen.width = static_cast<double>(display.currentMode->width);
            screen.height = static_cast<double>(display.currentMode->height);
        }
        // The screen carries the display's full JSON, unmodeled keys included.
        screen.display = display.toJSON();
        screens.push_back(std::move(screen));
    }
    // The main screen, at the global origin, comes first.
    std::stable_partition(screens.begin(), screens.end(),
                          [](const SimScreen& screen) { return screen.x == 0 && screen.y == 0; });
    // The partition is stable: displays at (1512, -229) then (0, 0) come out as (0, 0) then (1512,
    // -229), and several at the origin keep their relative order.
    return screens;
}
std::vector<SimScreen> readScreens(const std::filesystem::path& root) {
    // Asked for on every held pointer move (the main screen's height flips window frames): the screens of
    // the last document read are kept, since converting every display and its modes costs more than a read.
    static std::mutex mutex;
    // One snapshot and the screens built from it are shared by all callers and all roots; the
    // mutex guards both.
    static StateSnapshot source;
    static std::vector<SimScreen> screens;
    auto state = readStateSnapshot(root, displaysService);
    std::lock_guard lock(mutex);
    // Screens are rebuilt only when the snapshot differs from the cached one; otherwise the
    // earlier conversion is reused.
    if (state != source) {
        screens = screensOf(displaysOf(*state));
        source = std::move(state);
    }
    // The copy is made under the lock, so a caller never sees the cache change underneath it.
    return screens;
}
// The screens the application sees, which the window server always answers: none while the machine's
// display state cannot be read.
std::vector<SimScreen> readScreens() {
    return orWhenMachineFails(std::vector<SimScreen>{}, [] { return readScreens(machineRoot()); });
}

std::optional<SimScreen> findScreen(DisplayID number) {
    // The list is a temporary, so the match is moved out of it.
    for (auto& screen : readScreens())
        if (screen.number == number) return std::move(screen);
    return std::nullopt;
}

// ---- the state file ----

void ensureDisplaysShape(json& state) {
    // Only missing or wrongly typed keys are filled; existing values, including a version of any
    // type, are left alone.
    if (!state.is_object()) state = json::object();
    if (!state.contains("version")) state["version"] = 1;
    if (!state.contains("nextID") || !state["nextID"].is_number()) state["nextID"] = 1;
    // A replaced skyLight object turns on all three flags.
    if (!state.contains("skyLight") || !state["skyLight"].is_object())
        state["skyLight"] = {{"framework", true}, {"getDisplayList", true}, {"configureDisplayEnabled", true}};
    if (!state.contains("displays") || !state["displays"].is_array()) state["displays"] = json::array();
}

// Picks the main display among entries with a screen and shifts every entry so that it sits at (0,
// 0). The main is the recorded arrangedAround display if it still exists, unless an arrangement
// was requested or nothing is recorded, in which case a display already at the origin wins; with
// neither, it is the first display with a screen.
void keepMainAtOrigin(json& state, bool arranged) {
    if (!state.is_object() || !state.contains("displays") || !state["displays"].is_array()) return;
    auto& list = state["displays"];
    const json* first = nullptr;
    const json* atOrigin = nullptr;
    const json* around = nullptr;
    auto recorded = integerField<DisplayID>(state, "arrangedAround", 0);
    // One unplugged is made around no more.
    if (std::none_of(list.begin(), list.end(), [&](const json& entry) {
            return entry.is_object() && integerField<DisplayID>(entry, "id", 0) == recorded;
        }))
        recorded = 0;
    // Entries without a screen are never chosen as main but are still shifted below.
    for (const auto& entry : list) {
        if (!entry.is_object() || !SimDisplay::fromJSON(entry).hasScreen()) continue;
        if (!first) first = &entry;
        if (!atOrigin && numberField(entry, "originX", 0) == 0 && numberField(entry, "originY", 0) == 0)
            atOrigin = &entry;
        if (recorded != 0 && integerField<DisplayID>(entry, "id", 0) == recorded) around = &entry;
    }
    // Example: A (id 1) at (0, 0) and B (id 2) at (1512, -229) with arrangedAround 1; an
    // arrangement moving B to (0, 0) and A to (-1512, 229) makes B main and records 2, while one
    // moving only A to (100, 0) leaves nothing at the origin, so A stays main and every origin
    // shifts by -100.
    if (atOrigin && (arranged || recorded == 0)) around = atOrigin;
    const json* main = around ? around : atOrigin ? atOrigin : first;
    if (!main) return;
    // The choice is recorded when nothing valid was recorded, or when an arrangement put a display
    // at the origin.
    if (recorded == 0 || (arranged && atOrigin)) state["arrangedAround"] = integerField<DisplayID>(*main, "id", 0);
    const double dx = numberField(*main, "originX", 0), dy = numberField(*main, "originY", 0);
    if (dx == 0 && dy == 0) return;
    // Every object entry moves by the same amount, so the relative layout is kept.
    for (auto& entry : list) {
        if (!entry.is_object()) continue;
        entry["originX"] = numberField(entry, "originX", 0) - dx;
        entry["originY"] = numberField(entry, "originY", 0) - dy;
    }
}

// ---- the default machine ----

namespace {
SimDisplayMode mode(std::int32_t id, std::int64_t width, std::int64_t height, std::int64_t pixelWidth,
                    std::int64_t pixelHeight, double rate, bool usable = true, bool duplicate = false) {
    return SimDisplayMode{id, width, height, pixelWidth, pixelHeight, rate, usable, duplicate};
}
} // namespace

void writeDefaultDisplays(const std::filesystem::path& root, bool empty) {
    updateState(root, displaysService, [&](json& state) {
        // The whole document is replaced, dropping any faults or displays already written; nextID
        // starts at 3.
        state = json::object();
        ensureDisplaysShape(state);
        state["nextID"] = 3;
        if (empty) return;

        SimDisplay builtIn;
        builtIn.id = defaultBuiltInDisplayID;
        builtIn.name = "Built-in Panel";
        builtIn.builtin = true;
        builtIn.online = builtIn.active = true;
        builtIn.vendor = 1552;
        builtIn.model = 41234;
        builtIn.serial = 0;
        // Modes 5 and 6 here and 14 below are low-resolution duplicates, which allModes leaves out
        // unless asked; mode 16 is the only one marked not usable.
        builtIn.modes = {mode(1, 1512, 982, 3024, 1964, 120),
                         mode(2, 1800, 1169, 3600, 2338, 120),
                         mode(3, 1352, 878, 2704, 1756, 120),
                         mode(4, 1147, 745, 2294, 1490, 120),
                         mode(5, 1512, 982, 1512, 982, 120, true, true),
                         mode(6, 1147, 745, 1147, 745, 120, true, true)};
        builtIn.currentMode = builtIn.modes[0];

        SimDisplay external;
        external.id = defaultExternalDisplayID;
        external.name = "Studio Monitor 27";
        external.online = external.active = true;
        external.vendor = 7789;
        external.model = 23305;
        external.serial = 16843009;
        // The built-in panel's current mode is 1512 points wide, so this origin puts the external
        // display's left edge at its right edge.
        external.originX = 1512;
        external.originY = -229;
        external.modes = {mode(11, 2560, 1440, 2560, 1440, 60), mode(12, 1920, 1080, 1920, 1080, 60),
                          mode(13, 1280, 720, 2560, 1440, 60),  mode(14, 1280, 720, 1280, 720, 60, true, true),
                          mode(15, 2560, 1440, 2560, 1440, 30), mode(16, 640, 480, 640, 480, 59.94, false)};
        external.currentMode = external.modes[0];

        state["displays"] = json::array({builtIn.toJSON(), external.toJSON()});
    });
}

// ---- the server connection ----

struct DisplayConfiguration {
    enum class Kind { mode, mirror, origin, enabled };
    struct Change {
        Kind kind;
        DisplayID id;
        std::int32_t a = 0; // mode, source, x or enabled
        std::int32_t b = 0; // y
    };
    std::vector<Change> changes;
    // Cleared by completion or cancel, after which configure calls and a second completion return
    // displayIllegalArgument.
    bool open = true;
};

DisplayServer::DisplayServer(std::filesystem::path root) : root_(std::move(root)) { refresh(); }
DisplayServer::DisplayServer() : DisplayServer(machineRoot()) {}

// While the machine's display state cannot be read the server fails as the real one does: it shows no
// displays, and the list reads and the transaction steps answer displayFailure.
void DisplayServer::refresh() {
    // A failed read adopts an empty object, so every query then answers as if no display exists.
    adopt(orWhenMachineFails(json::object(), [&] { return readState(root_, displaysService); }));
}

void DisplayServer::adopt(const json& state) {
    skyLight_ = objectField(state, "skyLight");
    displays_ = displaysOf(state);
}

// Each flag counts as on unless the document says otherwise.
bool DisplayServer::skyLightAvailable() const {
    return booleanField(skyLight_, "framework", true) && booleanField(skyLight_, "getDisplayList", true) &&
           booleanField(skyLight_, "configureDisplayEnabled", true);
}

// The pointer is into displays_ and is valid only until the next refresh or adopt.
const SimDisplay* DisplayServer::find(DisplayID id) const {
    for (const auto& display : displays_)
        if (display.id == id) return &display;
    return nullptr;
}

namespace {
// The faults object that holds the step's fault: the display's own, else the machine-wide one.
json* faultHolder(json& state, const std::string& step, DisplayID id) {
    auto holds = [&](json& object) {
        return object.contains("faults") && object["faults"].is_object() && object["faults"].contains(step) &&
               object["faults"][step].is_object();
    };
    // A display's own fault wins over the machine-wide one; id 0 looks only at the machine-wide
    // one.
    if (id != 0 && state.contains("displays") && state["displays"].is_array())
        for (auto& entry : state["displays"])
            if (integerField<DisplayID>(entry, "id", 0) == id && holds(entry)) return &entry["faults"];
    if (holds(state)) return &state["faults"];
    return nullptr;
}

// Consumes the fault for a step and returns its code, or displaySuccess when none applies. A fault
// without remaining fires on every call; one with remaining is counted down. A fault whose code is
// displaySuccess sets noEffect, so the caller reports success but does nothing. latest receives
// the newest document read or written.
DisplayError takeFaultOf(const std::filesystem::path& root, const std::string& step, DisplayID id, bool& noEffect,
                         json* latest) {
    noEffect = false;
    auto state = readState(root, displaysService);
    if (latest) *latest = state;
    json* holder = faultHolder(state, step, id);
    if (!holder) return displaySuccess;
    // The code defaults to displayFailure; a fault with code 3 and remaining 2 makes two calls
    // return 3, is erased on the second, and the third call succeeds.
    DisplayError code = integerField<DisplayError>((*holder)[step], "code", displayFailure);
    if ((*holder)[step].contains("remaining")) {
        // Counted faults are used up under the lock, so two processes never both take the last one.
        bool taken = false;
        auto written = updateState(root, displaysService, [&](json& current) {
            json* live = faultHolder(current, step, id);
            if (!live) return;
            auto& fault = (*live)[step];
            // The code is read again from the locked document, since it may have changed after the
            // first read.
            code = integerField<DisplayError>(fault, "code", displayFailure);
            // If the count vanished meanwhile, the fault is now permanent and fires.
            if (!fault.contains("remaining")) {
                taken = true;
                return;
            }
            int left = integerField<int>(fault, "remaining", 0);
            // A count of 0 or less is not taken and, being at most 1, is erased.
            taken = left > 0;
            if (left <= 1)
                live->erase(step);
            else
                fault["remaining"] = left - 1;
        });
        if (latest) *latest = written;
        // Another caller took the last use between the two reads.
        if (!taken) return displaySuccess;
    }
    if (code == displaySuccess) noEffect = true;
    return code;
}

// Writes a configuration's changes, collecting the reconfiguration flags of each display changed.
void applyChanges(const std::filesystem::path& root, const DisplayConfiguration& configuration,
                  std::map<DisplayID, std::uint32_t>& flags);
} // namespace

DisplayError DisplayServer::takeFault(const std::string& step, DisplayID id, bool& noEffect, json* latest) {
    // A machine failure counts as displayFailure.
    return orWhenMachineFails(displayFailure, [&] { return takeFaultOf(root_, step, id, noEffect, latest); });
}

void DisplayServer::recordCall(const std::string& call, DisplayID id, DisplayError code) {
    tryPostJournalEvent(root_, "display.call", {{"call", call}, {"display", id}, {"code", code}});
}

DisplayError DisplayServer::privateDisplayList(std::uint32_t capacity, std::vector<DisplayID>& out) {
    out.clear();
    // These flags come from the last adopted document, before this call's read.
    if (!booleanField(skyLight_, "framework", true) || !booleanField(skyLight_, "getDisplayList", true))
        return displayFailure;
    bool noEffect = false;
    json state;
    // Taking the fault also reads the document, which is adopted so the list needs no second read.
    if (auto code = takeFault("displayList", 0, noEffect, &state); code != displaySuccess) return code;
    adopt(state);
    // A no-effect fault returns success with an empty list.
    if (noEffect) return displaySuccess;
    for (const auto& display : displays_) {
        // Capacity caps the output, so a capacity of 0 gives an empty list and success; this list
        // includes offline displays.
        if (out.size() >= capacity) break;
        out.push_back(display.id);
    }
    return displaySuccess;
}

DisplayError DisplayServer::activeDisplayList(std::uint32_t capacity, std::vector<DisplayID>& out) {
    out.clear();
    bool noEffect = false;
    json state;
    if (auto code = takeFault("activeList", 0, noEffect, &state); code != displaySuccess) return code;
    adopt(state);
    if (noEffect) return displaySuccess;
    for (const auto& display : displays_) {
        if (out.size() >= capacity) break;
        // Capacity counts listed ids, not displays scanned, so offline ones do not use it up.
        if (display.online && display.active) out.push_back(display.id);
    }
    return displaySuccess;
}

// These queries answer from displays_ as last refreshed or adopted and do not read the document.
bool DisplayServer::isOnline(DisplayID id) const {
    auto display = find(id);
    return display && display->online;
}
bool DisplayServer::isActive(DisplayID id) const {
    auto display = find(id);
    return display && display->online && display->active;
}
bool DisplayServer::isBuiltin(DisplayID id) const {
    auto display = find(id);
    return display && display->builtin;
}
std::uint32_t DisplayServer::vendorNumber(DisplayID id) const {
    auto display = find(id);
    return display ? display->vendor : 0;
}
std::uint32_t DisplayServer::modelNumber(DisplayID id) const {
    auto display = find(id);
    return display ? display->model : 0;
}
std::uint32_t DisplayServer::serialNumber(DisplayID id) const {
    auto display = find(id);
    return display ? display->serial : 0;
}
double DisplayServer::rotation(DisplayID id) const {
    auto display = find(id);
    return display ? display->rotation : 0;
}
DisplayID DisplayServer::mirrorsDisplay(DisplayID id) const {
    auto display = find(id);
    // An offline display reports no mirror source.
    return display && display->online ? display->mirrorOf : 0;
}
bool DisplayServer::isInMirrorSet(DisplayID id) const {
    auto display = find(id);
    if (!display || !display->online) return false;
    // A display is in a mirror set when it mirrors one or when an online display mirrors it.
    if (display->mirrorOf != 0) return true;
    for (const auto& other : displays_)
        if (other.online && other.mirrorOf == id) return true;
    return false;
}
DisplayBounds DisplayServer::bounds(DisplayID id) const {
    auto display = find(id);
    if (!display) return {};
    // Unknown ids give default bounds; a known display that is offline or has no mode keeps its
    // origin with zero size.
    DisplayBounds result{display->originX, display->originY, 0, 0};
    if (display->online && display->currentMode) {
        result.width = static_cast<double>(display->currentMode->width);
        result.height = static_cast<double>(display->currentMode->height);
    }
    return result;
}
std::optional<SimDisplayMode> DisplayServer::currentMode(DisplayID id) const {
    auto display = find(id);
    if (!display || !display->online) return std::nullopt;
    return display->currentMode;
}
std::vector<SimDisplayMode> DisplayServer::allModes(DisplayID id, bool includeLowResolutionDuplicates) const {
    std::vector<SimDisplayMode> modes;
    auto display = find(id);
    if (!display || !display->online) return modes;
    for (const auto& mode : display->modes)
        if (includeLowResolutionDuplicates || !mode.lowResolutionDuplicate) modes.push_back(mode);
    return modes;
}
std::vector<SimScreen> DisplayServer::screens() const { return screensOf(displays_); }

DisplayError DisplayServer::beginConfiguration(DisplayConfigurationRef& out) {
    out.reset();
    bool noEffect = false;
    auto code = takeFault("begin", 0, noEffect);
    // A no-effect begin returns success with a null ref, which later configure and complete calls
    // reject as displayIllegalArgument.
    if (code == displaySuccess && !noEffect) out = std::make_shared<DisplayConfiguration>();
    recordCall(noEffect ? "begin-empty" : "begin", 0, code);
    return code;
}

namespace {
// Configure calls need an open configuration.
DisplayError configureResult(const DisplayConfigurationRef& configuration) {
    return configuration && configuration->open ? displaySuccess : displayIllegalArgument;
}
} // namespace

DisplayError DisplayServer::configureMode(const DisplayConfigurationRef& configuration, DisplayID id,
                                          std::int32_t modeID) {
    auto code = configureResult(configuration);
    bool noEffect = false;
    // A fault is taken only for an open configuration.
    if (code == displaySuccess) code = takeFault("mode", id, noEffect);
    if (code == displaySuccess && !noEffect) {
        // The document is read again so the check sees displays as they are now; the change is
        // checked once more when applied.
        refresh();
        auto display = find(id);
        // The mode must be listed for an online display; its usable flag is not checked.
        bool listed = display && display->online &&
                      std::any_of(display->modes.begin(), display->modes.end(),
                                  [&](const SimDisplayMode& mode) { return mode.id == modeID; });
        if (!listed)
            code = displayIllegalArgument;
        else
            configuration->changes.push_back({DisplayConfiguration::Kind::mode, id, modeID, 0});
    }
    recordCall("mode", id, code);
    return code;
}

DisplayError DisplayServer::configureMirror(const DisplayConfigurationRef& configuration, DisplayID id,
                                            DisplayID source) {
    auto code = configureResult(configuration);
    bool noEffect = false;
    if (code == displaySuccess) code = takeFault("mirror", id, noEffect);
    if (code == displaySuccess && !noEffect) {
        refresh();
        // Mirroring onto itself is rejected and source 0 means stop mirroring; the source need
        // only exist, not be online.
        if (!find(id) || id == source || (source != 0 && !find(source)))
            code = displayIllegalArgument;
        else
            configuration->changes.push_back(
                {DisplayConfiguration::Kind::mirror, id, static_cast<std::int32_t>(source), 0});
    }
    recordCall("mirror", id, code);
    return code;
}

DisplayError DisplayServer::configureOrigin(const DisplayConfigurationRef& configuration, DisplayID id, std::int32_t x,
                                            std::int32_t y) {
    auto code = configureResult(configuration);
    bool noEffect = false;
    if (code == displaySuccess) code = takeFault("origin", id, noEffect);
    if (code == displaySuccess && !noEffect) {
        refresh();
        if (!find(id))
            code = displayIllegalArgument;
        else
            configuration->changes.push_back({DisplayConfiguration::Kind::origin, id, x, y});
    }
    recordCall("origin", id, code);
    return code;
}

DisplayError DisplayServer::configureEnabled(const DisplayConfigurationRef& configuration, DisplayID id, bool enabled) {
    auto code = configureResult(configuration);
    // The configureDisplayEnabled flag read here comes from the last refresh.
    if (code == displaySuccess && !booleanField(skyLight_, "configureDisplayEnabled", true)) code = displayFailure;
    bool noEffect = false;
    if (code == displaySuccess) code = takeFault(enabled ? "enable" : "disable", id, noEffect);
    if (code == displaySuccess && !noEffect) {
        refresh();
        if (!find(id))
            code = displayIllegalArgument;
        else
            configuration->changes.push_back({DisplayConfiguration::Kind::enabled, id, enabled ? 1 : 0, 0});
    }
    recordCall(enabled ? "enable" : "disable", id, code);
    return code;
}

DisplayError DisplayServer::completeConfiguration(const DisplayConfigurationRef& configuration, ConfigureScope scope) {
    if (!configuration || !configuration->open) return displayIllegalArgument;
    // The configuration is closed before the fault is taken, so a failed completion cannot be
    // retried and its changes are lost.
    configuration->open = false;
    bool noEffect = false;
    auto code = takeFault("complete", 0, noEffect);
    recordCall(scope == ConfigureScope::session ? "complete-session" : "complete-permanent", 0, code);
    // Refreshing here keeps the server's view current even when nothing is written.
    if (code != displaySuccess || noEffect) {
        refresh();
        return code;
    }
    std::map<DisplayID, std::uint32_t> flags;
    const bool written = orWhenMachineFails(false, [&] {
        applyChanges(root_, *configuration, flags);
        return true;
    });
    if (!written) {
        refresh();
        return displayFailure;
    }
    // Events go out only after the write, one per changed display, in ascending id order of the
    // map.
    for (const auto& [id, value] : flags)
        tryPostJournalEvent(root_, displayReconfiguredEvent, {{"display", id}, {"flags", value}});
    refresh();
    return displaySuccess;
}

namespace {
void applyChanges(const std::filesystem::path& root, const DisplayConfiguration& configuration,
                  std::map<DisplayID, std::uint32_t>& flags) {
    updateState(root, displaysService, [&](json& state) {
        ensureDisplaysShape(state);
        auto& list = state["displays"];
        auto entryOf = [&](DisplayID id) -> json* {
            for (auto& entry : list)
                if (integerField<DisplayID>(entry, "id", 0) == id) return &entry;
            return nullptr;
        };
        for (const auto& change : configuration.changes) {
            json* entry = entryOf(change.id);
            if (!entry) continue; // unplugged meanwhile
            auto display = SimDisplay::fromJSON(*entry);
            switch (change.kind) {
            case DisplayConfiguration::Kind::mode:
                // The mode applies only if it is still listed and the display is online when
                // written; otherwise no flag is set.
                for (const auto& mode : display.modes)
                    if (mode.id == change.a && display.online) {
                        display.currentMode = mode;
                        flags[change.id] |= displaySetModeFlag;
                        break;
                    }
                break;
            case DisplayConfiguration::Kind::mirror: {
                auto source = static_cast<DisplayID>(change.a);
                if (display.mirrorOf != source) {
                    // Flags are set only on an actual change; mirroring to the current source sets
                    // none.
                    flags[change.id] |= source == 0 ? displayUnMirrorFlag : displayMirrorFlag;
                    display.mirrorOf = source;
                }
                break;
            }
            case DisplayConfiguration::Kind::origin:
                // The integer request is compared with the stored double origin; an equal one sets
                // no flag.
                if (display.originX != change.a || display.originY != change.b) {
                    display.originX = change.a;
                    display.originY = change.b;
                    flags[change.id] |= displayMovedFlag;
                }
                break;
            case DisplayConfiguration::Kind::enabled:
                // Enabling sets online and active together and disabling clears both; a request
                // that matches the current state changes nothing.
                if (change.a != 0 && !display.online) {
                    display.online = display.active = true;
                    flags[change.id] |= displayEnabledFlag | displayAddFlag;
                } else if (change.a == 0 && display.online) {
                    display.online = display.active = false;
                    flags[change.id] |= displayDisabledFlag | displayRemoveFlag;
                }
                break;
            }
            // The raw entry is copied in so unmodeled keys survive the rewrite.
            display.entry = *entry;
            *entry = display.toJSON();
        }
        // A display whose mirror source went offline shows its own image again.
        for (auto& entry : list) {
            // This runs after every change, so disabling display 1 while display 2 mirrors it
            // clears display 2's mirrorOf and flags it unmirror in the same update; a source with
            // no entry counts as offline.
            auto source = integerField<DisplayID>(entry, "mirrorOf", 0);
            if (source == 0) continue;
            json* sourceEntry = entryOf(source);
            if (sourceEntry && booleanField(*sourceEntry, "online", false)) continue;
            entry["mirrorOf"] = 0;
            flags[integerField<DisplayID>(entry, "id", 0)] |= displayUnMirrorFlag;
        }
        // Any origin request counts as an arrangement, even one that moved nothing.
        const bool arranged =
            std::any_of(configuration.changes.begin(), configuration.changes.end(),
                        [](const auto& change) { return change.kind == DisplayConfiguration::Kind::origin; });
        // Runs inside the same update call, so the re-anchored origins are written together with
        // the changes.
        keepMainAtOrigin(state, arranged);
    });
}
} // namespace

DisplayError DisplayServer::cancelConfiguration(const DisplayConfigurationRef& configuration) {
    // Cancel takes no fault and writes nothing; only an open configuration can be cancelled.
    if (!configuration || !configuration->open) return displayIllegalArgument;
    configuration->open = false;
    configuration->changes.clear();
    recordCall("cancel", 0, displaySuccess);
    return displaySuccess;
}

DisplayError DisplayServer::registerReconfigurationCallback(Scheduler& deliverOn, ReconfigurationCallback callback,
                                                            JournalSubscription& subscription) {
    bool noEffect = false;
    // Registering needs nothing of the machine's state: one that cannot be read holds no fault to inject.
    const auto code = orWhenMachineFails(displaySuccess,
                                         [&] { return takeFaultOf(root_, "registerCallback", 0, noEffect, nullptr); });
    if (code != displaySuccess) return code;
    // A no-effect fault returns success without subscribing, leaving subscription as it was.
    if (noEffect) return displaySuccess;
    // Events are delivered on deliverOn; one missing display or flags is dropped instead of
    // reaching the callback.
    subscription = subscribeJournal(displayReconfiguredEvent, deliverOn, [callback](const JournalEvent& event) {
        const auto& data = event.data;
        if (!data.is_object() || !data.contains("display") || !data.contains("flags")) return;
        callback(integerField<DisplayID>(data, "display", 0), integerField<std::uint32_t>(data, "flags", 0));
    });
    return displaySuccess;
}

} // namespace kivo::platform

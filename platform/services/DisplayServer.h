#pragma once

#include "common/Scheduler.h"
#include "platform/core/Journal.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

// The simulated display server: the displays of the machine, the private connection entry points, the
// configuration transactions and the screens the window system shows on them.
//
// State: the machine's "displays.json" (service "displays"):
//
//   {
//     "version": 1,
//     "nextID": 3,                          // the identifier the next plugged display gets
//     "skyLight": {                         // the private connection interface and its two entry points;
//       "framework": true,                  //   false: the framework cannot be loaded
//       "getDisplayList": true,             //   false: the display-list entry point is missing
//       "configureDisplayEnabled": true     //   false: the enable/disable entry point is missing
//     },
//     "faults": { STEP: FAULT, ... },       // machine-wide faults (see below); may be absent
//     "displays": [ DISPLAY, ... ]          // every connected display, in the private list's order
//   }
//
//   DISPLAY:
//   {
//     "id": 1,                              // display identifier, 32-bit unsigned, unique
//     "name": "Built-in Panel",             // the localized name of its screen
//     "builtin": true,
//     "online": true,                       // connected and enabled; an offline display has no screen,
//     "active": true,                       //   no current mode and no modes
//     "vendor": 1552, "model": 41234, "serial": 0,   // 32-bit unsigned each; serial 0 = none reported
//     "rotation": 0,                        // degrees; null stands for a value that is not finite
//     "mirrorOf": 0,                        // identifier of the display this one mirrors, 0 = none
//     "originX": 0, "originY": 0,           // global position in points (may have a fraction)
//     "currentMode": MODE,                  // absent: no current mode; need not be among "modes"
//     "modes": [ MODE, ... ],               // all modes, low-resolution duplicates included
//     "faults": { STEP: FAULT, ... }        // faults of this display only; may be absent
//   }
//
//   MODE:
//   {
//     "id": 5,                              // mode identifier, 32-bit signed
//     "width": 1512, "height": 982,         // points
//     "pixelWidth": 3024, "pixelHeight": 1964,
//     "refreshRate": 120,                   // hertz; 0 = none reported; null = not finite
//     "usable": true,                       // usable for the desktop
//     "lowResolutionDuplicate": false       // listed only when duplicate low-resolution modes are asked for
//   }
//
//   FAULT: {"code": 1000, "remaining": 2}
//     "code": the 32-bit error code the step returns. Code 0 means the step reports success but has no
//     effect (a Begin that gives no configuration, an enable or disable that leaves the display as it
//     was, a commit that changes nothing, an empty display list, a callback that is never called).
//     "remaining": how many more calls fail; absent = every call until the fault is cleared.
//
//   STEP (machine-wide): "displayList" (reading the private list), "activeList" (reading the active
//   list), "registerCallback", "begin", "complete", and the configure steps "mode", "mirror", "origin",
//   "enable", "disable" (for every display). STEP (per display): the configure steps for that display;
//   a display's own fault is used before a machine-wide one.
//
// Other areas may add fields of their own to a display entry (for example "maxEDR"); every reader here
// keeps them and ignores what it does not know.
//
// Events: every committed change posts "display.reconfigured" {"display": ID, "flags": FLAGS} to the
// machine's journal once per changed display, as plugging and unplugging do; every server call
// (begin, configure, complete, cancel) posts "display.call" {"call", "display", "code"} so tests and
// kivo-sim can see what a tool did. A journal that cannot be written loses these events, never the
// change or the call's result.

namespace kivo::platform {

using DisplayID = std::uint32_t;
using DisplayError = std::int32_t;

inline constexpr DisplayError displaySuccess = 0;
inline constexpr DisplayError displayFailure = 1000;
inline constexpr DisplayError displayIllegalArgument = 1001;
inline constexpr DisplayError displayCannotComplete = 1004;

// Reconfiguration flags.
inline constexpr std::uint32_t displayMovedFlag = 0x2;
inline constexpr std::uint32_t displaySetModeFlag = 0x8;
inline constexpr std::uint32_t displayAddFlag = 0x10;
inline constexpr std::uint32_t displayRemoveFlag = 0x20;
inline constexpr std::uint32_t displayEnabledFlag = 0x100;
inline constexpr std::uint32_t displayDisabledFlag = 0x200;
inline constexpr std::uint32_t displayMirrorFlag = 0x400;
inline constexpr std::uint32_t displayUnMirrorFlag = 0x800;

// The default machine's displays.
inline constexpr DisplayID defaultBuiltInDisplayID = 1;
inline constexpr DisplayID defaultExternalDisplayID = 2;

// A placeholder display never counts as a real external display.
inline constexpr std::uint32_t placeholderVendor = 1970170734; // "unkn"
inline constexpr std::uint32_t placeholderModel = 1986622068;  // "virt"

inline constexpr const char* displaysService = "displays";
inline constexpr const char* displayReconfiguredEvent = "display.reconfigured";

struct SimDisplayMode {
    std::int32_t id = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    double refreshRate = 0; // NaN when not finite
    bool usable = true;
    bool lowResolutionDuplicate = false;

    nlohmann::json toJSON() const;
    static SimDisplayMode fromJSON(const nlohmann::json& json);
};

struct SimDisplay {
    DisplayID id = 0;
    std::string name;
    bool builtin = false;
    bool online = false;
    bool active = false;
    std::uint32_t vendor = 0;
    std::uint32_t model = 0;
    std::uint32_t serial = 0;
    double rotation = 0; // NaN when not finite
    DisplayID mirrorOf = 0;
    double originX = 0;
    double originY = 0;
    std::optional<SimDisplayMode> currentMode;
    std::vector<SimDisplayMode> modes;
    // The whole entry as stored, with fields other areas added.
    nlohmann::json entry = nlohmann::json::object();

    // The known fields written over `entry`.
    nlohmann::json toJSON() const;
    static SimDisplay fromJSON(const nlohmann::json& json);

    bool isPlaceholder() const { return vendor == placeholderVendor && model == placeholderModel && serial == 0; }
    // The display has a screen of its own.
    bool hasScreen() const { return online && active && mirrorOf == 0; }
};

struct SimScreen {
    DisplayID number = 0; // the screen number: its display's identifier
    std::string localizedName;
    double x = 0, y = 0, width = 0, height = 0; // frame in points
    nlohmann::json display;                     // the display's whole entry
};

// Read helpers over the state. Each reads the file once; the root defaults to machineRoot().
std::vector<SimDisplay> readDisplays(const std::filesystem::path& root);
std::vector<SimDisplay> readDisplays();
std::optional<SimDisplay> findDisplay(const std::filesystem::path& root, DisplayID id);
std::optional<SimDisplay> findDisplay(DisplayID id);
// The screens: one per online, active display that mirrors none; the one at origin 0, 0 first (the
// main screen), then the others in list order.
std::vector<SimScreen> screensOf(const std::vector<SimDisplay>& displays);
std::vector<SimScreen> readScreens(const std::filesystem::path& root);
std::vector<SimScreen> readScreens();
// The screen whose number is the display's identifier, if the display has one.
std::optional<SimScreen> findScreen(DisplayID number);

struct DisplayBounds {
    double x = 0, y = 0, width = 0, height = 0;
};

// One pending configuration transaction.
struct DisplayConfiguration;
using DisplayConfigurationRef = std::shared_ptr<DisplayConfiguration>;

enum class ConfigureScope { session = 1, permanent = 2 };

// A process's connection to the display server. Queries answer from a snapshot of the state taken when
// the server is created and again by refresh(), by each read of the private or the active display list
// and after each commit. Queries for an identifier that is not connected answer false, 0 or nothing.
class DisplayServer {
  public:
    explicit DisplayServer(std::filesystem::path root);
    DisplayServer(); // on machineRoot()

    const std::filesystem::path& root() const { return root_; }
    void refresh();

    // The private connection interface.
    bool skyLightAvailable() const; // the framework and both entry points
    DisplayError privateDisplayList(std::uint32_t capacity, std::vector<DisplayID>& out);

    // Display queries.
    DisplayError activeDisplayList(std::uint32_t capacity, std::vector<DisplayID>& out);
    bool isOnline(DisplayID id) const;
    bool isActive(DisplayID id) const;
    bool isBuiltin(DisplayID id) const;
    std::uint32_t vendorNumber(DisplayID id) const;
    std::uint32_t modelNumber(DisplayID id) const;
    std::uint32_t serialNumber(DisplayID id) const;
    double rotation(DisplayID id) const;
    DisplayID mirrorsDisplay(DisplayID id) const;
    bool isInMirrorSet(DisplayID id) const;
    DisplayBounds bounds(DisplayID id) const;
    std::optional<SimDisplayMode> currentMode(DisplayID id) const;
    // Every mode of an online display; low-resolution duplicates only when asked for.
    std::vector<SimDisplayMode> allModes(DisplayID id, bool includeLowResolutionDuplicates) const;
    std::vector<SimScreen> screens() const;
    const std::vector<SimDisplay>& snapshot() const { return displays_; }

    // Configuration transactions. Begin may succeed without giving a configuration (out stays empty).
    DisplayError beginConfiguration(DisplayConfigurationRef& out);
    DisplayError configureMode(const DisplayConfigurationRef& configuration, DisplayID id, std::int32_t modeID);
    DisplayError configureMirror(const DisplayConfigurationRef& configuration, DisplayID id, DisplayID source);
    DisplayError configureOrigin(const DisplayConfigurationRef& configuration, DisplayID id, std::int32_t x,
                                 std::int32_t y);
    // The private enable/disable entry point.
    DisplayError configureEnabled(const DisplayConfigurationRef& configuration, DisplayID id, bool enabled);
    DisplayError completeConfiguration(const DisplayConfigurationRef& configuration, ConfigureScope scope);
    DisplayError cancelConfiguration(const DisplayConfigurationRef& configuration);

    // The reconfiguration callback: delivered on the scheduler for changes made by any process to the
    // machine at machineRoot() (the journal is followed there). Fails (the subscription stays inactive)
    // with the "registerCallback" fault's code.
    using ReconfigurationCallback = std::function<void(DisplayID id, std::uint32_t flags)>;
    DisplayError registerReconfigurationCallback(Scheduler& deliverOn, ReconfigurationCallback callback,
                                                 JournalSubscription& subscription);

  private:
    const SimDisplay* find(DisplayID id) const;
    // The fault for a step, used up when counted; `latest` gets the state as read or written.
    DisplayError takeFault(const std::string& step, DisplayID id, bool& noEffect, nlohmann::json* latest = nullptr);
    void adopt(const nlohmann::json& state);
    void recordCall(const std::string& call, DisplayID id, DisplayError code);

    std::filesystem::path root_;
    nlohmann::json skyLight_;
    std::vector<SimDisplay> displays_;
};

} // namespace kivo::platform

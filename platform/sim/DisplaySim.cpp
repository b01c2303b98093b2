/*
 * Adds a display verb that plugs, unplugs, twins, reconfigures and breaks simulated displays on
 * the machine root. It also adds a Displays show section, placed at 20, that prints each display
 * along with the service's faults and missing entry points. The display function dispatches on the
 * first word, and plug and fail receive the whole argument list with that word still at index 0.
 * set edits a display's JSON entry through updateDisplayEntry and then posts the reconfiguration
 * flag that matches the change. Faults are set per step, optionally for one display and a number
 * of times, and heal hands their clearing to clearDisplayFaults.
 */
#include "Sim.h"

#include "common/Text.h"
#include "platform/control/DisplayServerControl.h"
#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"
#include "platform/services/DisplayServer.h"

#include <algorithm>
#include <cmath>
#include <iostream>
#include <set>

namespace kivo::sim {
namespace {
using platform::DisplayID;
using platform::SimDisplay;
using platform::SimDisplayMode;

// The step names that display fail accepts; any other name is refused before the code is parsed.
const std::set<std::string> faultSteps = {"displayList", "activeList", "registerCallback", "begin",  "complete",
                                          "mode",        "mirror",     "origin",           "enable", "disable"};

// Only parses the identifier and leaves existence to the call that uses it. That is why unplug,
// twin and set report an unknown display as a runtime error.
DisplayID displayArgument(const std::string& text) {
    auto id = parseUInt32(text);
    if (!id) throw UsageError("\"" + text + "\" is not a display identifier");
    return *id;
}

std::uint32_t numberArgument(const std::string& text) {
    auto value = parseUInt32(text);
    if (!value) throw UsageError("\"" + text + "\" is not a number");
    return *value;
}

// Accepts true, yes or 1 and false, no or 0, in lowercase only.
bool flagArgument(const std::string& text) {
    if (text == "true" || text == "yes" || text == "1") return true;
    if (text == "false" || text == "no" || text == "0") return false;
    throw UsageError("\"" + text + "\" is not true or false");
}

// A plain external monitor.
SimDisplay newDisplay() {
    // Online and active, with a fixed vendor, model and four modes, so every plugged display
    // starts the same until options change it.
    SimDisplay display;
    display.name = "External Display";
    display.online = display.active = true;
    display.vendor = 7789;
    display.model = 23306;
    display.modes = {SimDisplayMode{21, 1920, 1080, 1920, 1080, 60, true, false},
                     SimDisplayMode{22, 1280, 720, 1280, 720, 60, true, false},
                     SimDisplayMode{23, 960, 540, 1920, 1080, 60, true, false},
                     SimDisplayMode{24, 960, 540, 960, 540, 60, true, true}};
    // The first mode, id 21, starts as current.
    display.currentMode = display.modes[0];
    return display;
}

int plug(const std::vector<std::string>& arguments) {
    auto display = newDisplay();
    // A new display goes to the right of the others.
    double right = 0;
    // Only displays that are online and have a current mode count. With one at x 0 and width 1920
    // and another at x 1920 and width 1280, the new display starts at x = 3200; originY keeps its
    // default.
    for (const auto& other : platform::readDisplays(platform::machineRoot()))
        if (other.online && other.currentMode)
            right = std::max(right, other.originX + static_cast<double>(other.currentMode->width));
    display.originX = right;
    // Index 0 is the word plug, so options start at 1. A later option overrides an earlier one, so
    // --name TV --builtin ends up named Built-in Panel.
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const auto& option = arguments[i];
        // Consumes the next word as this option's value by advancing i, so the loop skips that
        // word.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size()) throw UsageError(option + " needs a value");
            return arguments[++i];
        };
        if (option == "--builtin") {
            display.builtin = true;
            display.name = "Built-in Panel";
        } else if (option == "--offline") {
            display.online = display.active = false;
        } else if (option == "--placeholder") {
            display.vendor = platform::placeholderVendor;
            display.model = platform::placeholderModel;
            display.serial = 0;
            display.name = "Placeholder";
        } else if (option == "--vendor") {
            display.vendor = numberArgument(value());
        } else if (option == "--model") {
            display.model = numberArgument(value());
        } else if (option == "--serial") {
            display.serial = numberArgument(value());
        } else if (option == "--name") {
            display.name = value();
        } else {
            throw UsageError("unknown option " + option);
        }
    }
    // Prints only the identifier that plugDisplay returns.
    std::cout << platform::plugDisplay(platform::machineRoot(), display) << "\n";
    return 0;
}

int fault(const std::vector<std::string>& arguments) {
    // Index 0 is fail, so STEP and CODE are at 1 and 2, and options start at 3.
    if (arguments.size() < 3) throw UsageError("fail takes STEP CODE|off [--display ID] [--times N]");
    const auto& step = arguments[1];
    if (!faultSteps.count(step)) throw UsageError("unknown step \"" + step + "\"");
    std::optional<platform::DisplayError> code;
    // off leaves the code empty; any other text must be a 32-bit whole number.
    if (arguments[2] != "off") {
        code = parseInt32(arguments[2]);
        if (!code) throw UsageError("\"" + arguments[2] + "\" is not an error code");
    }
    // Without --display the fault is set with display 0, and without --times no count is passed.
    DisplayID display = 0;
    std::optional<int> times;
    for (std::size_t i = 3; i < arguments.size(); ++i) {
        // Every option takes a value, so a trailing --times with nothing after it is a usage error
        // before its name is even checked.
        if (i + 1 >= arguments.size()) throw UsageError(arguments[i] + " needs a value");
        if (arguments[i] == "--display")
            display = displayArgument(arguments[++i]);
        else if (arguments[i] == "--times")
            times = static_cast<int>(numberArgument(arguments[++i]));
        else
            throw UsageError("unknown option " + arguments[i]);
    }
    platform::setDisplayFault(platform::machineRoot(), step, display, code, times);
    return 0;
}

std::int32_t signedArgument(const std::string& text) {
    auto value = parseInt32(text);
    if (!value) throw UsageError("\"" + text + "\" is not a whole number");
    return *value;
}

// A change made "elsewhere" (by the system or another application): the entry changes and the
// reconfiguration event the platform would post goes to the journal, so a running kivo notices.
int set(const std::vector<std::string>& arguments) {
    // At least four words are needed to read KEY and VALUE. The exact count, five for origin and
    // four otherwise, is checked next.
    if (arguments.size() < 4) throw UsageError("set takes ID KEY VALUE");
    auto id = displayArgument(arguments[1]);
    const auto& key = arguments[2];
    const auto& value = arguments[3];
    const bool origin = key == "origin";
    if (arguments.size() != (origin ? 5u : 4u))
        throw UsageError(origin ? "origin takes X Y" : "set takes ID KEY VALUE");
    // Stays 0 for rotation and name, so those changes are written without posting a
    // reconfiguration event.
    std::uint32_t flags = 0;
    bool found = platform::updateDisplayEntry(platform::machineRoot(), id, [&](nlohmann::json& entry) {
        if (key == "online" || key == "active") {
            bool on = flagArgument(value);
            entry[key] = on;
            flags = on ? platform::displayEnabledFlag : platform::displayDisabledFlag;
        } else if (key == "rotation") {
            if (value == "nan") {
                // nan is stored as JSON null instead of a number.
                entry[key] = nullptr;
            } else {
                auto degrees = parseInt32(value);
                if (!degrees) throw UsageError("rotation takes whole degrees or nan");
                entry[key] = *degrees;
            }
        } else if (key == "name") {
            entry[key] = value;
        } else if (key == "mode") {
            auto mode = signedArgument(value);
            // The mode is looked up by id in the display's own mode list, read from the entry, and
            // that whole mode is written into currentMode.
            auto display = SimDisplay::fromJSON(entry);
            auto it = std::find_if(display.modes.begin(), display.modes.end(),
                                   [&](const SimDisplayMode& candidate) { return candidate.id == mode; });
            if (it == display.modes.end()) throw UsageError("display " + arguments[1] + " has no mode " + value);
            entry["currentMode"] = it->toJSON();
            flags = platform::displaySetModeFlag;
        } else if (key == "origin") {
            entry["originX"] = signedArgument(value);
            entry["originY"] = signedArgument(arguments[4]);
            flags = platform::displayMovedFlag;
        } else if (key == "mirror") {
            // The source's existence is not checked. A source of 0 posts the un-mirror flag, and
            // any other source posts the mirror flag.
            auto source = displayArgument(value);
            if (source == id) throw UsageError("a display cannot mirror itself");
            entry["mirrorOf"] = source;
            flags = source ? platform::displayMirrorFlag : platform::displayUnMirrorFlag;
        } else {
            throw UsageError("set takes online, active, rotation, name, mode, origin or mirror");
        }
    });
    // A false result means no display had that ID; it becomes a runtime error before any event is
    // posted.
    if (!found) throw std::runtime_error("no display " + arguments[1]);
    if (flags) platform::postDisplayReconfiguration(platform::machineRoot(), id, flags);
    return 0;
}

// Names map to single flags; any other text must be a number, so raw flag values can be given.
std::uint32_t flagsArgument(const std::string& text) {
    if (text == "add") return platform::displayAddFlag;
    if (text == "remove") return platform::displayRemoveFlag;
    if (text == "enabled") return platform::displayEnabledFlag;
    if (text == "disabled") return platform::displayDisabledFlag;
    return numberArgument(text);
}

int display(const std::vector<std::string>& arguments) {
    if (arguments.empty()) throw UsageError("display needs a subcommand");
    const auto& command = arguments[0];
    const auto root = platform::machineRoot();
    if (command == "plug") return plug(arguments);
    if (command == "unplug") {
        if (arguments.size() != 2) throw UsageError("unplug takes ID");
        if (!platform::unplugDisplay(root, displayArgument(arguments[1])))
            throw std::runtime_error("no display " + arguments[1]);
        return 0;
    }
    if (command == "twin") {
        if (arguments.size() != 2 && !(arguments.size() == 3 && arguments[2] == "--offline"))
            throw UsageError("twin takes ID [--offline]");
        // The last argument is true unless --offline is given.
        auto twin = platform::plugTwin(root, displayArgument(arguments[1]), arguments.size() == 2);
        if (!twin) throw std::runtime_error("no display " + arguments[1]);
        std::cout << *twin << "\n";
        return 0;
    }
    if (command == "fail") return fault(arguments);
    if (command == "missing") {
        // The part name is left to setSkyLightPart, and its invalid_argument message is rethrown
        // as a usage error.
        if (arguments.size() != 2)
            throw UsageError("missing takes framework, getDisplayList or configureDisplayEnabled");
        try {
            // This verb only marks parts missing, never present.
            platform::setSkyLightPart(root, arguments[1], false);
        } catch (const std::invalid_argument& error) {
            throw UsageError(error.what());
        }
        return 0;
    }
    if (command == "heal") {
        if (arguments.size() != 1) throw UsageError("heal takes no arguments");
        platform::clearDisplayFaults(root);
        return 0;
    }
    if (command == "set") return set(arguments);
    if (command == "event") {
        if (arguments.size() < 3) throw UsageError("event takes ID FLAG...");
        std::uint32_t flags = 0;
        // Flags are combined with OR, so "add enabled" posts both flags in one event.
        for (std::size_t i = 2; i < arguments.size(); ++i) flags |= flagsArgument(arguments[i]);
        platform::postDisplayReconfiguration(root, displayArgument(arguments[1]), flags);
        return 0;
    }
    throw UsageError("unknown subcommand \"" + command + "\"");
}

// std::to_string writes six decimals, which are trimmed here: 1920.000000 becomes 1920 and
// 0.500000 becomes 0.5. Infinities and NaN print as not finite.
std::string number(double value) {
    if (!std::isfinite(value)) return "not finite";
    auto text = std::to_string(value);
    while (text.back() == '0') text.pop_back();
    if (text.back() == '.') text.pop_back();
    return text;
}

void showDisplays(std::ostream& out) {
    auto root = platform::machineRoot();
    auto displays = platform::readDisplays(root);
    if (displays.empty()) out << "  (none)\n";
    for (const auto& display : displays) {
        out << "  " << display.id << " \"" << display.name << "\" " << (display.builtin ? "built-in" : "external")
            << (display.online ? " online" : " offline") << (display.active ? " active" : " inactive") << " vendor "
            << display.vendor << " model " << display.model << " serial " << display.serial;
        if (display.isPlaceholder()) out << " placeholder";
        out << "\n    origin " << number(display.originX) << ", " << number(display.originY) << "  rotation "
            << number(display.rotation);
        // A mirrorOf of 0 is not printed.
        if (display.mirrorOf) out << "  mirrors " << display.mirrorOf;
        if (display.currentMode)
            out << "  mode " << display.currentMode->id << " (" << display.currentMode->width << " x "
                << display.currentMode->height << ")";
        out << "  " << display.modes.size() << " modes\n";
        // Per-display faults, like the service-wide faults below, print as raw JSON.
        if (display.entry.contains("faults")) out << "    faults " << display.entry["faults"].dump() << "\n";
    }
    auto state = platform::readState(root, platform::displaysService);
    if (state.contains("faults") && !state["faults"].empty()) out << "  Faults: " << state["faults"].dump() << "\n";
    // Lists only entry points whose stored value is false; parts absent from skyLight are not
    // shown.
    if (state.contains("skyLight"))
        for (const auto& [part, present] : state["skyLight"].items())
            if (present == false) out << "  Missing: " << part << "\n";
    out << "  Screens:";
    // Screen numbers come from screensOf over the displays just read and print on one line.
    for (const auto& screen : platform::screensOf(displays)) out << " " << screen.number;
    out << "\n";
}

// Registers the verb and the section during static initialization.
const bool registered = [] {
    registerVerb({"display",
                  "  display plug [--builtin] [--offline] [--placeholder] [--vendor N] [--model N] [--serial N]\n"
                  "               [--name TEXT]        plug a display; prints the new display's ID alone (e.g. 3),\n"
                  "                                    the ID that unplug and set take\n"
                  "  display unplug ID                  unplug a display\n"
                  "  display twin ID [--offline]        plug an identical display under a new ID; prints that ID\n"
                  "  display set ID online|active|rotation|name VALUE | mode MODE | origin X Y | mirror SOURCE\n"
                  "               a change made elsewhere; online, active, mode, origin and mirror post the\n"
                  "               reconfiguration event\n"
                  "  display fail STEP CODE|off [--display ID] [--times N]\n"
                  "               STEP: displayList activeList registerCallback begin complete mode mirror\n"
                  "               origin enable disable; CODE 0: the step reports success and does nothing\n"
                  "  display missing framework|getDisplayList|configureDisplayEnabled\n"
                  "  display heal                       clear every display fault and missing entry point\n"
                  "  display event ID add|remove|enabled|disabled|FLAGS...  post a reconfiguration event",
                  display});
    registerShowSection({20, "Displays", showDisplays});
    return true;
}();
} // namespace
} // namespace kivo::sim

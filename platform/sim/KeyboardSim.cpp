/*
 * Implements the hid, input-source and input-monitoring command-line verbs and the HID devices and
 * Input sources sections of the show output, all acting on the simulated machine's state under
 * platform::machineRoot(). Each verb looks at its first argument and parses the rest with the
 * small helpers at the top: numbers in decimal or 0x hex, registry IDs, JSON-or-text values,
 * on/off and key names. It then calls one platform control function. Bad input raises UsageError,
 * and a missing device or input source raises runtime_error. The registered constant at the end
 * does all the registration during static initialization.
 */
#include "Sim.h"

#include "common/Json.h"
#include "common/Text.h"
#include "platform/control/HidControl.h"
#include "platform/control/InputSourcesControl.h"
#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"
#include "platform/services/Hid.h"
#include "platform/services/InputSources.h"

#include <cctype>
#include <iostream>
#include <map>

namespace kivo::sim {
namespace {
using nlohmann::json;

// Parses a signed 64-bit number, as hex when the text starts with 0x or 0X and has at least one
// more character, otherwise through parseInt64. The argument what names the value in the error.
// The hex form takes no sign, so it never yields a negative value.
std::int64_t numberArgument(const std::string& text, const std::string& what) {
    if (text.size() > 2 && (text.rfind("0x", 0) == 0 || text.rfind("0X", 0) == 0)) {
        std::int64_t value = 0;
        for (char c : text.substr(2)) {
            int digit = std::isdigit(static_cast<unsigned char>(c)) ? c - '0'
                        : (c >= 'a' && c <= 'f')                    ? c - 'a' + 10
                        : (c >= 'A' && c <= 'F')                    ? c - 'A' + 10
                                                                    : -1;
            // The bound is checked before each step, so value * 16 + digit can never pass
            // INT64_MAX: anything above INT64_MAX >> 4 is rejected. Example: "0x1F" gives 1, then
            // 1 * 16 + 15 = 31.
            if (digit < 0 || value > (INT64_MAX >> 4)) throw UsageError(what + " is not a number: " + text);
            value = value * 16 + digit;
        }
        return value;
    }
    // A bare "0x" has size 2, skips the hex branch and is left to parseInt64.
    if (auto value = parseInt64(text)) return *value;
    throw UsageError(what + " is not a number: " + text);
}

// Registry IDs take the same decimal or hex forms but must be above zero, so the widening to
// unsigned never meets a negative value.
std::uint64_t registryIDArgument(const std::string& text) {
    auto value = numberArgument(text, "registry id");
    if (value <= 0) throw UsageError("registry id must be positive: " + text);
    return static_cast<std::uint64_t>(value);
}

// Text is tried as JSON first, so "3", "true" or an object keep their JSON types. Only text that
// fails to parse is stored as a string.
json jsonArgument(const std::string& text) {
    try {
        return parseJSON(text);
    } catch (const JSONError&) {
        return json(text); // a bare word is a text
    }
}

// Accepts exactly the lowercase words on and off. Anything else, such as On or 1, is a usage
// error.
bool onOff(const std::string& text) {
    if (text == "on") return true;
    if (text == "off") return false;
    throw UsageError("expected on or off, not " + text);
}

// Key names to keyboard-page usages.
std::uint32_t keyUsage(const std::string& name) {
    static const std::map<std::string, std::uint32_t> named = {
        {"return", 40},  {"escape", 41},   {"backspace", 42}, {"tab", 43},     {"space", 44},    {"capslock", 57},
        {"right", 79},   {"left", 80},     {"down", 81},      {"up", 82},      {"control", 224}, {"shift", 225},
        {"option", 226}, {"command", 227}, {"rcontrol", 228}, {"rshift", 229}, {"roption", 230}, {"rcommand", 231}};
    // Single letters count up from 4 in alphabet order, so c gives 4 + 2 = 6. Digits 1 to 9 count
    // up from 30, so 3 gives 32, and 0 comes after 9 at 39.
    if (name.size() == 1 && name[0] >= 'a' && name[0] <= 'z') return 4 + static_cast<std::uint32_t>(name[0] - 'a');
    if (name.size() == 1 && name[0] >= '1' && name[0] <= '9') return 30 + static_cast<std::uint32_t>(name[0] - '1');
    if (name == "0") return 39;
    // An f followed by a digit is tried as F1 to F12 counting from 58, so f5 gives 62. A number
    // out of range, such as f13, falls through to the name table, is not found there and ends in
    // the unknown-key error.
    if (name.size() >= 2 && name[0] == 'f' && std::isdigit(static_cast<unsigned char>(name[1]))) {
        if (auto number = parseInt32(name.substr(1)); number && *number >= 1 && *number <= 12)
            return 58 + static_cast<std::uint32_t>(*number - 1);
    }
    if (auto it = named.find(name); it != named.end()) return it->second;
    // usage:N passes any raw 32-bit usage, in decimal or hex, for keys with no name above. Values
    // outside 0 to 0xFFFFFFFF are rejected before the narrowing cast.
    if (name.rfind("usage:", 0) == 0) {
        auto value = numberArgument(name.substr(6), "usage");
        if (value < 0 || value > 0xFFFFFFFFll) throw UsageError("usage out of range: " + name);
        return static_cast<std::uint32_t>(value);
    }
    throw UsageError("unknown key " + name + " (a-z, 0-9, f1-f12, a key name or usage:N)");
}

// The machine-wide HID faults by their kivo-sim names.
const std::vector<std::pair<std::string, std::string>> hidFaultNames = {
    {"registry", platform::hidRegistryFault},
    {"manager-open", platform::hidManagerOpenFault},
    {"event-system", platform::hidEventSystemClientFault},
    {"service-list", platform::hidServiceListFault},
    {"hid-system", platform::hidSystemFault}};

// Dispatches on the first argument to the hid sub-commands. Each branch checks its own argument
// count, calls one platform HID function on the machine root and returns 0, or throws.
int hidVerb(const std::vector<std::string>& arguments) {
    if (arguments.empty()) throw UsageError("hid needs a sub-command");
    const auto root = platform::machineRoot();
    const auto& command = arguments[0];
    if (command == "plug") {
        const std::string kinds = "hid plug needs keyboard, mouse, trackpad or both";
        if (arguments.size() < 2) throw UsageError(kinds);
        const auto& kind = arguments[1];
        // mouse and trackpad are both pointing devices. Only the default Product and the
        // acceleration property name tell them apart.
        const bool pointing = kind == "mouse" || kind == "trackpad";
        json pairs = json::array();
        // both gets two usage pairs, keyboard (1, 6) and pointer (1, 2). Because pointing is false
        // for it, its primary usage, Product and lack of an acceleration type stay those of a
        // keyboard.
        if (kind == "keyboard" || kind == "both") pairs.push_back({{"DeviceUsagePage", 1}, {"DeviceUsage", 6}});
        if (pointing || kind == "both") pairs.push_back({{"DeviceUsagePage", 1}, {"DeviceUsage", 2}});
        // An unknown kind adds no pair, and this test is what catches it.
        if (pairs.empty()) throw UsageError(kinds);
        json properties = {{"Product", kind == "mouse"      ? "Mouse"
                                       : kind == "trackpad" ? "Trackpad"
                                                            : "Keyboard"},
                           {"VendorID", 0},
                           {"ProductID", 0},
                           {"LocationID", 0},
                           {"Transport", "USB"},
                           {"PrimaryUsagePage", 1},
                           {"PrimaryUsage", pointing ? 2 : 6},
                           {"DeviceUsagePairs", pairs}};
        // The acceleration property a pointing device reports, and the type that names it.
        const std::string acceleration = kind == "trackpad" ? "HIDTrackpadAcceleration" : "HIDMouseAcceleration";
        if (pointing) properties["HIDPointerAccelerationType"] = acceleration;
        // Options come in flag-value pairs from the third argument on. Each one writes its key
        // over the previous value, so the last option for a key wins and --property can override
        // any default.
        for (std::size_t i = 2; i < arguments.size(); i += 2) {
            if (i + 1 >= arguments.size()) throw UsageError(arguments[i] + " needs a value");
            const auto& option = arguments[i];
            const auto& value = arguments[i + 1];
            // --built-in also accepts yes and no, which are mapped to on and off before onOff.
            // --acceleration and --resolution are options only for mouse or trackpad; on other
            // kinds they fall through to the unknown-option error.
            if (option == "--name")
                properties["Product"] = value;
            else if (option == "--manufacturer")
                properties["Manufacturer"] = value;
            else if (option == "--vendor")
                properties["VendorID"] = numberArgument(value, "vendor");
            else if (option == "--product")
                properties["ProductID"] = numberArgument(value, "product");
            else if (option == "--location")
                properties["LocationID"] = numberArgument(value, "location");
            else if (option == "--serial")
                properties["SerialNumber"] = value;
            else if (option == "--transport")
                properties["Transport"] = value;
            else if (option == "--built-in")
                properties["Built-In"] = onOff(value == "yes" ? "on" : value == "no" ? "off" : value);
            else if (option == "--acceleration" && pointing)
                properties[acceleration] = numberArgument(value, "acceleration");
            else if (option == "--resolution" && pointing)
                properties["HIDPointerResolution"] = numberArgument(value, "resolution");
            else if (option == "--property") {
                // The key is everything before the first '=', so the value may itself contain '='.
                // An empty key is refused. Example: --property Foo=a=b stores Foo as the text
                // "a=b", since a=b is not JSON.
                auto equals = value.find('=');
                if (equals == std::string::npos || equals == 0) throw UsageError("--property needs KEY=JSON");
                properties[value.substr(0, equals)] = jsonArgument(value.substr(equals + 1));
            } else
                throw UsageError("unknown option " + option);
        }
        // Prints only the ID that addHIDDevice returns, so a script can capture it for unplug, set
        // and type.
        std::cout << platform::addHIDDevice(root, properties) << "\n";
        return 0;
    }
    if (command == "unplug") {
        if (arguments.size() != 2) throw UsageError("hid unplug takes one registry id");
        if (!platform::removeHIDDevice(root, registryIDArgument(arguments[1])))
            throw std::runtime_error("no HID device " + arguments[1]);
        return 0;
    }
    if (command == "set" || command == "unset") {
        // set needs four arguments counting the sub-command (ID KEY JSON), and unset needs three
        // (ID KEY). unset hands setHIDDeviceProperty an empty optional in place of a value.
        if (arguments.size() != (command == "set" ? 4u : 3u)) throw UsageError("hid set ID KEY JSON, hid unset ID KEY");
        std::optional<json> value;
        if (command == "set") value = jsonArgument(arguments[3]);
        if (!platform::setHIDDeviceProperty(root, registryIDArgument(arguments[1]), arguments[2], value))
            throw std::runtime_error("no HID device " + arguments[1]);
        return 0;
    }
    if (command == "type") {
        if (arguments.size() < 3) throw UsageError("hid type ID [--array] KEY...");
        auto device = registryIDArgument(arguments[1]);
        // --array may appear anywhere among the keys, and it applies to every key in the command.
        bool array = false;
        std::vector<std::uint32_t> usages;
        for (std::size_t i = 2; i < arguments.size(); ++i) {
            if (arguments[i] == "--array")
                array = true;
            else
                usages.push_back(keyUsage(arguments[i]));
        }
        if (usages.empty()) throw UsageError("hid type needs at least one key");
        // Each key is pressed and released before the next one is posted, so the keys of one
        // command are never held down together.
        for (auto usage : usages) {
            // Down, then up. An array element reports the key as its value and 0 when it is released.
            for (bool down : {true, false}) {
                platform::HIDValue value;
                value.device = device;
                value.usagePage = 7;
                value.isArray = array;
                // Plain elements post the key's own usage with 1 for down and 0 for up. Array
                // elements post usage 0xFFFFFFFF instead. Example: a posts usage 4 with values 1
                // then 0, and with --array it posts usage 0xFFFFFFFF with values 4 then 0.
                value.usage = array ? 0xFFFFFFFFu : usage;
                value.integerValue = array ? (down ? usage : 0) : (down ? 1 : 0);
                // A missing device stops the command at the first failed post, after any earlier
                // keys have already been sent.
                if (!platform::postHIDValue(root, value)) throw std::runtime_error("no HID device " + arguments[1]);
            }
        }
        return 0;
    }
    if (command == "fault") {
        const std::string usage = "hid fault registry|manager-open|event-system|service-list|hid-system on|off";
        if (arguments.size() != 3) throw UsageError(usage);
        std::string fault;
        // Looks the command-line name up in hidFaultNames to get the platform key. With no match,
        // fault stays empty.
        for (const auto& [name, key] : hidFaultNames)
            if (arguments[1] == name) fault = key;
        if (fault.empty()) throw UsageError("unknown HID fault " + arguments[1]);
        platform::setHIDFault(root, fault, onOff(arguments[2]));
        return 0;
    }
    if (command == "write-fault") {
        if (arguments.size() != 4) throw UsageError("hid write-fault ID PROPERTY refuse|ignore|off");
        const auto& mode = arguments[3];
        // off maps to HIDWriteFault::none. The throw expression inside the conditional rejects any
        // other mode before fault is set.
        auto fault = mode == "refuse"   ? platform::HIDWriteFault::refuse
                     : mode == "ignore" ? platform::HIDWriteFault::ignore
                     : mode == "off"    ? platform::HIDWriteFault::none
                                        : throw UsageError("expected refuse, ignore or off, not " + mode);
        if (!platform::setHIDWriteFault(root, registryIDArgument(arguments[1]), arguments[2], fault))
            throw std::runtime_error("no HID device " + arguments[1]);
        return 0;
    }
    if (command == "revert-resolution") {
        if (arguments.size() != 3) throw UsageError("hid revert-resolution ID RESOLUTION|off");
        std::optional<std::int64_t> resolution;
        // off leaves resolution empty for setHIDResolutionRevert. Any other value must parse as a
        // number.
        if (arguments[2] != "off") resolution = numberArgument(arguments[2], "resolution");
        if (!platform::setHIDResolutionRevert(root, registryIDArgument(arguments[1]), resolution))
            throw std::runtime_error("no HID device " + arguments[1]);
        return 0;
    }
    throw UsageError("unknown hid sub-command " + command);
}

// Same shape as hidVerb, for the input-source sub-commands: parse the arguments, call one platform
// input-source function, and return 0 or throw.
int inputSourceVerb(const std::vector<std::string>& arguments) {
    if (arguments.empty()) throw UsageError("input-source needs a sub-command");
    const auto root = platform::machineRoot();
    const auto& command = arguments[0];
    if (command == "add") {
        if (arguments.size() < 3) throw UsageError("input-source add ID NAME [options]");
        platform::NewInputSource source;
        source.id = arguments[1];
        source.name = arguments[2];
        for (std::size_t i = 3; i < arguments.size(); ++i) {
            // The flags follow ID and NAME. Any field they leave alone keeps its NewInputSource
            // default.
            if (arguments[i] == "--disabled")
                source.enabled = false;
            else if (arguments[i] == "--not-selectable")
                source.selectable = false;
            else if (arguments[i] == "--category" && i + 1 < arguments.size())
                source.category = arguments[++i];
            else
                throw UsageError("unknown option " + arguments[i]);
        }
        platform::addInputSource(root, source);
        return 0;
    }
    if (command == "remove" || command == "select" || command == "enable" || command == "disable") {
        if (arguments.size() != 2) throw UsageError("input-source " + command + " takes one identifier");
        const auto& id = arguments[1];
        // found starts true because select does no lookup of its own. Its outcome comes from
        // selectInputSource's result below.
        bool found = true;
        if (command == "remove") found = platform::removeInputSource(root, id);
        if (command == "enable" || command == "disable")
            found = platform::setInputSourceProperty(root, id, "enabled", json(command == "enable"));
        if (!found) throw std::runtime_error("no input source " + id);
        // Any result other than inputSourceSelected is reported as a refused selection.
        if (command == "select" && platform::selectInputSource(root, id) != platform::inputSourceSelected)
            throw std::runtime_error("the selection of " + id + " was refused");
        return 0;
    }
    if (command == "set" || command == "unset") {
        if (arguments.size() != (command == "set" ? 4u : 3u))
            throw UsageError("input-source set ID KEY JSON, input-source unset ID KEY");
        std::optional<json> value;
        if (command == "set") value = jsonArgument(arguments[3]);
        if (!platform::setInputSourceProperty(root, arguments[1], arguments[2], value))
            throw std::runtime_error("no input source " + arguments[1]);
        return 0;
    }
    if (command == "fault") {
        if (arguments.size() != 3) throw UsageError("input-source fault list|select on|off");
        // Only list and select are fault names here. Anything else yields an empty key and a usage
        // error.
        std::string fault = arguments[1] == "list"     ? platform::inputSourceListFault
                            : arguments[1] == "select" ? platform::inputSourceSelectFault
                                                       : "";
        if (fault.empty()) throw UsageError("unknown input-source fault " + arguments[1]);
        platform::setInputSourceFault(root, fault, onOff(arguments[2]));
        return 0;
    }
    throw UsageError("unknown input-source sub-command " + command);
}

// Prints each enumerated HID device with its per-device write and resolution faults, then the
// machine-wide faults and HID system parameters. A failed enumeration prints one line and returns,
// so the fault and parameter lines are skipped too.
void showHID(std::ostream& out) {
    const auto root = platform::machineRoot();
    auto devices = platform::hidRegistryDevices();
    if (!devices) {
        out << "  (the registry cannot be enumerated)\n";
        return;
    }
    if (devices->empty()) out << "  (none)\n";
    for (const auto& device : *devices) {
        bool trackpad = platform::textProperty(device.properties, "HIDPointerAccelerationType") ==
                        std::optional<std::string>("HIDTrackpadAcceleration");
        // Keyboard is tested first, so a device made with both shows as keyboard. Pointing devices
        // are told apart by their acceleration type.
        std::string kind = device.conformsTo(1, 6)   ? "keyboard"
                           : device.conformsTo(1, 2) ? (trackpad ? "trackpad" : "mouse")
                                                     : "other";
        out << "  " << device.registryID << " " << kind << " \""
            << platform::textProperty(device.properties, "Product").value_or("") << "\"";
        if (platform::boolProperty(device.properties, "Built-In").value_or(false)) out << " built-in";
        out << " " << device.properties.dump() << "\n";
        auto faults = platform::hidDeviceFaults(root, device.registryID);
        // faults can hold a refuse list and an ignore list of property names, and an optional
        // revertResolutionTo number. Each entry becomes its own indented fault line.
        for (const auto& [list, what] : {std::pair{"refuse", "refuses writes of"}, {"ignore", "ignores writes of"}})
            for (const auto& property : platform::arrayField(faults, list))
                out << "    fault: " << what << " " << property.dump() << "\n";
        if (auto to = platform::integerField<std::int64_t>(faults, "revertResolutionTo"))
            out << "    fault: falls back to resolution " << *to << " when its pointer settings are re-applied\n";
    }
    for (const auto& [name, key] : hidFaultNames)
        if (platform::hidFault(root, key)) out << "  fault: " << name << "\n";
    const auto parameters = platform::hidSystemParameters(root);
    for (const auto& [key, value] : parameters.items()) out << "  HID system: " << key << " = " << value.dump() << "\n";
}

void showInputSources(std::ostream& out) {
    auto state = platform::inputSourceState(platform::machineRoot());
    // A source is starred when its id equals current. A state with no current entry compares
    // against JSON null.
    auto current = state.value("current", json());
    const json& sources = platform::arrayField(state, "sources");
    if (sources.empty()) out << "  (none)\n";
    for (const auto& source : sources) {
        bool isCurrent = source.is_object() && source.contains("id") && source["id"] == current;
        out << "  " << (isCurrent ? "* " : "  ") << source.dump() << "\n";
    }
    // Only faults whose value is exactly JSON true are listed. False or any other value is
    // skipped.
    for (const auto& [fault, on] : platform::objectField(state, "faults").items())
        if (on == true) out << "  fault: " << fault << "\n";
}

// The lambda runs during static initialization and does all of this file's registration. The
// constant it initializes exists only to trigger that run.
const bool registered = [] {
    registerVerb({"hid",
                  "  hid plug keyboard|mouse|trackpad|both [--name T] [--vendor N] [--product N] [--serial T]\n"
                  "      [--location N] [--transport T] [--manufacturer T] [--built-in yes|no]\n"
                  "      [--acceleration N] [--resolution N] [--property KEY=JSON]...   connect a device; prints its\n"
                  "      registry ID alone (e.g. 4294968210), the ID that unplug, set and type take\n"
                  "  hid unplug ID | hid set ID KEY JSON | hid unset ID KEY\n"
                  "  hid type ID [--array] KEY...   press and release keys (a-z, 0-9, f1-f12, shift, usage:N ...)\n"
                  "  hid fault registry|manager-open|event-system|service-list|hid-system on|off\n"
                  "  hid write-fault ID PROPERTY refuse|ignore|off   a service client's write fails or does not stick\n"
                  "  hid revert-resolution ID RESOLUTION|off   re-applying pointer settings falls back to RESOLUTION",
                  hidVerb});
    registerVerb({"input-source",
                  "  input-source add ID NAME [--category C] [--disabled] [--not-selectable]\n"
                  "  input-source remove|select|enable|disable ID | set ID KEY JSON | unset ID KEY\n"
                  "  input-source fault list|select on|off",
                  inputSourceVerb});
    // input-monitoring takes exactly one word, grant or revoke, and sets the machine's flag to
    // whether that word was grant.
    registerVerb({"input-monitoring", "  input-monitoring grant|revoke", [](const std::vector<std::string>& arguments) {
                      if (arguments.size() != 1 || (arguments[0] != "grant" && arguments[0] != "revoke"))
                          throw UsageError("input-monitoring grant|revoke");
                      platform::setInputMonitoringGranted(platform::machineRoot(), arguments[0] == "grant");
                      return 0;
                  }});
    registerShowSection({40, "HID devices", showHID});
    registerShowSection({45, "Input sources", showInputSources});
    return true;
}();
} // namespace
} // namespace kivo::sim

/*
 * Dispatches the keyboard helper's commands: listing and selecting keyboard input sources, listing
 * connected keyboards and checking one, a self-test, and a long-running monitor. One-shot commands
 * print one compact JSON line to out and return 0, or write a message to err and return 1. The
 * monitor uses device events when Input Monitoring is granted and the HID manager opens. Otherwise
 * it falls back to a polling loop that only reports connection. Watching keyboard use has no
 * fallback and exits with inputUnavailableStatus.
 */
#include "HelperCommands.h"

#include "KeyboardMonitor.h"
#include "PeripheralMatching.h"

#include "platform/core/Machine.h"
#include "platform/core/RunLoop.h"
#include "platform/services/Hid.h"
#include "platform/services/InputSources.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <unistd.h>

namespace kivo::keyboardhelper {
namespace {
using nlohmann::json;

// Compact JSON on one line, flushed at once. A value that cannot be serialized prints nothing.
void printJSON(std::ostream& out, const json& value) {
    // dump throws on text that is not valid UTF-8, for example; the command then prints nothing
    // but still returns 0.
    std::string text;
    try {
        text = value.dump();
    } catch (const json::exception&) {
        return;
    }
    out << text << "\n" << std::flush;
}

int fail(std::ostream& err, const std::string& message) {
    err << message << std::flush;
    return 1;
}

struct SourceEntry {
    std::string id;
    std::string name;
};

// Enabled keyboard input sources that have both an ID and a localized name, sorted by name. The
// sort is stable, so equal names keep the platform's order. The result is empty when the list
// cannot be read.
std::vector<SourceEntry> keyboardInputSources() {
    std::vector<SourceEntry> entries;
    auto list = platform::inputSourceList(false);
    if (!list) return entries;
    for (const auto& source : *list) {
        // Anything but an enabled value of true is skipped.
        if (source.enabled != true) continue;
        if (source.category != platform::keyboardInputSourceCategory) continue;
        if (!source.id || !source.localizedName) continue;
        entries.push_back({*source.id, *source.localizedName});
    }
    // Plain text order: byte order of UTF-8 is the order of the code points.
    std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) { return a.name < b.name; });
    return entries;
}

int sources(std::ostream& out) {
    json array = json::array();
    for (const auto& entry : keyboardInputSources()) array.push_back({{"id", entry.id}, {"name", entry.name}});
    printJSON(out, array);
    return 0;
}

int current(std::ostream& out, std::ostream& err) {
    auto source = platform::currentKeyboardInputSource();
    if (!source || !source->id) return fail(err, "Could not read current input source.\n");
    printJSON(out, {{"id", *source->id}});
    return 0;
}

// An ID is selectable only if the platform finds a source with it and it is also among the enabled
// keyboard sources. A disabled or non-keyboard source with that ID fails with "not enabled" before
// any selection is tried.
int select(const std::string& id, std::ostream& err) {
    auto matching = platform::inputSourcesWithID(id, false);
    auto listed = keyboardInputSources();
    bool enabled = !matching.empty() &&
                   std::any_of(listed.begin(), listed.end(), [&](const SourceEntry& entry) { return entry.id == id; });
    if (!enabled) return fail(err, "Input source is not enabled.\n");
    if (platform::selectInputSource(id) != platform::inputSourceSelected)
        return fail(err, "Could not select input source.\n");
    return 0;
}

int keyboards(std::ostream& out) {
    json array = json::array();
    for (const auto& keyboard : connectedPeripherals()) array.push_back({{"id", keyboard.id}, {"name", keyboard.name}});
    printJSON(out, array);
    return 0;
}

// No name hint is passed, so only an exact ID or a single keyboard with the same model key counts
// as connected; a serial ID needs the exact match.
int state(const std::string& id, std::ostream& out) {
    printJSON(out, {{"connected", findPeripheral(connectedPeripherals(), id, "").has_value()}});
    return 0;
}

int selfTest(std::ostream& out, std::ostream& err) {
    if (auto failure = runSelfTest()) return fail(err, *failure);
    printJSON(out, {{"ok", true}});
    return 0;
}
} // namespace

// Example: ["abc", "usage", "--name", "Magic"] gives deviceID "abc", nameHint "Magic" and
// keyboard-use watching. Only the first "--name" is taken, and only when a value follows it. A
// trailing "--name" stays in the rest and makes the arguments malformed. The first argument is the
// device ID whatever its text.
std::optional<MonitorArguments> parseMonitorArguments(const std::vector<std::string>& arguments) {
    if (arguments.empty()) return std::nullopt;
    MonitorArguments parsed;
    parsed.deviceID = arguments[0];
    std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    auto name = std::find(rest.begin(), rest.end(), "--name");
    if (name != rest.end() && name + 1 != rest.end()) {
        parsed.nameHint = *(name + 1);
        rest.erase(name, name + 2);
    }
    // Once "--name NAME" is removed, nothing or the single word "usage" may remain.
    if (rest.empty()) return parsed;
    if (rest.size() == 1 && rest[0] == "usage") {
        parsed.watchKeyboardUse = true;
        return parsed;
    }
    return std::nullopt;
}

int runMonitor(const MonitorArguments& arguments, std::ostream& out, std::ostream& err) {
    // The parent is read once here and later checks compare against it, so the monitor ends as
    // soon as this process gets another parent.
    const pid_t parent = getppid();
    auto parentIsAlive = [parent] { return getppid() == parent; };
    LineSink sink = [&out](const std::string& line) { out << line << "\n" << std::flush; };
    platform::RunLoop loop;
    int status = 0;
    auto finish = [&](int code) {
        status = code;
        loop.stop();
    };

    // Runs a loop until the poller calls finish, which stores the status before stopping it. The
    // poller lives only for this call.
    auto poll = [&] {
        ConnectionPoller poller(
            loop,
            [&] { return findPeripheral(connectedPeripherals(), arguments.deviceID, arguments.nameHint).has_value(); },
            parentIsAlive, sink, finish);
        poller.start();
        loop.run();
        return status;
    };

    // Connection reporting still works by polling without Input Monitoring, but keyboard-use
    // watching cannot and exits with 77.
    if (!platform::inputMonitoringGranted()) {
        if (arguments.watchKeyboardUse) {
            err << "Input Monitoring is required for keyboard-in-use switching.\n" << std::flush;
            return inputUnavailableStatus;
        }
        return poll();
    }

    // monitor is declared before manager, so the manager, whose callbacks use the monitor, is
    // destroyed first.
    KeyboardMonitor monitor(loop, {arguments.deviceID, arguments.nameHint, arguments.watchKeyboardUse}, sink);
    platform::HIDManager manager(loop);
    // Usage page 1 with the keyboard and mouse usages; peripheralIdentity then keeps or drops each
    // device.
    manager.setDeviceMatching({{1, keyboardUsage}, {1, mouseUsage}});
    manager.onDeviceMatched([&](const platform::HIDDevice& device) { monitor.deviceMatched(device); });
    manager.onDeviceRemoved([&](const platform::HIDDevice& device) { monitor.deviceRemoved(device); });
    // Input values are subscribed to only when keyboard use is watched.
    if (arguments.watchKeyboardUse) {
        manager.onInputValue([&](const platform::HIDValue& value) {
            monitor.handleInputValue(value, [](std::uint64_t registryID) -> std::optional<platform::HIDDevice> {
                try {
                    return platform::hidRegistryDevice(registryID);
                } catch (const platform::MachineError&) {
                    return std::nullopt; // a registry that cannot be read now has no device to classify
                }
            });
        });
    }
    if (!manager.open()) {
        if (arguments.watchKeyboardUse) {
            err << "Could not monitor physical keyboard input.\n" << std::flush;
            return inputUnavailableStatus;
        }
        return poll();
    }
    // The initial set starts the first-report settle. After that, the parent check also reloads
    // the whole device set every second.
    monitor.loadDevices(manager.copyDevices());
    monitor.startParentCheck(
        parentIsAlive, [&] { monitor.loadDevices(manager.copyDevices()); }, finish);
    monitor.startHeartbeat();
    loop.run();
    return status;
}

// Only the first argument picks the command, and commands that take an ID need exactly one more
// argument. A MachineError becomes a one-line message with status 1, and other exceptions are not
// caught here. A missing or unknown command also returns 1.
int runKeyboardHelper(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    if (arguments.empty()) return fail(err, usageLine);
    const auto& command = arguments[0];
    const std::vector<std::string> rest(arguments.begin() + 1, arguments.end());
    try {
        if (command == "sources") return sources(out);
        if (command == "current") return current(out, err);
        if (command == "select") {
            if (rest.size() != 1) return fail(err, "Missing input source ID.\n");
            return select(rest[0], err);
        }
        if (command == "monitor") {
            auto parsed = parseMonitorArguments(rest);
            if (!parsed) return fail(err, monitorUsageLine);
            return runMonitor(*parsed, out, err);
        }
        if (command == "state") {
            if (rest.size() != 1) return fail(err, "Missing keyboard device ID.\n");
            return state(rest[0], out);
        }
        if (command == "keyboards") return keyboards(out);
        if (command == "self-test") return selfTest(out, err);
    } catch (const platform::MachineError& error) {
        // A damaged machine file: its one-line message.
        return fail(err, std::string(error.what()) + "\n");
    }
    return fail(err, "Unknown command.\n");
}

} // namespace kivo::keyboardhelper

/*
 * Adds a ddc verb for simulated external monitors reached over DDC and a brightness verb for the
 * brightness service, plus a Brightness show section, placed at 25, that reports both for each
 * display. Every setting that names a display checks its identifier against the machine root's
 * displays before anything changes. All changes go through the platform control calls on that
 * root. Malformed words throw UsageError, and an unknown entry point name is caught as the control
 * call's invalid_argument and rethrown as a usage error.
 */
#include "Sim.h"

#include "common/Text.h"
#include "platform/control/BrightnessServiceControl.h"
#include "platform/control/DdcMonitorControl.h"
#include "platform/core/Machine.h"
#include "platform/services/BrightnessService.h"
#include "platform/services/DdcMonitor.h"
#include "platform/services/DisplayServer.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <map>

namespace kivo::sim {
namespace {

// Maps each fault's command-line spelling to the platform's key. As a std::map it iterates
// alphabetically by spelling, which is the order the show section lists set faults in.
const std::map<std::string, std::string> faultNames = {
    {"result-code", "resultCode"}, {"bad-checksum", "badChecksum"},
    {"max-zero", "maxZero"},       {"current-above-max", "currentAboveMax"},
    {"wrong-code", "wrongCode"},   {"transfer-failure", "transferFailure"},
};

// VCP codes that the show section prints by name; any other code is printed as a number after 0x.
const std::map<std::uint8_t, std::string> controlNames = {
    {0x10, "brightness"}, {0x12, "contrast"}, {0x60, "input"}, {0x62, "volume"}, {0xD6, "power"}};

// Besides parsing, this requires the display to exist, so a mistyped ID fails before any setting
// changes.
platform::DisplayID displayArgument(const std::string& text) {
    auto id = parseUInt32(text);
    if (!id) throw UsageError("ID must be a display identifier");
    if (!platform::findDisplay(platform::machineRoot(), *id)) throw UsageError("no display " + text);
    return *id;
}

bool switchArgument(const std::string& text) {
    if (text == "on") return true;
    if (text == "off") return false;
    throw UsageError("expected on or off, not \"" + text + "\"");
}

// The limit is inclusive: with limit 255, "255" passes and "256" fails, as does any text that is
// not an unsigned 32-bit number.
std::uint32_t unsignedArgument(const std::string& text, std::uint32_t limit, const char* what) {
    auto value = parseUInt32(text);
    if (!value || *value > limit)
        throw UsageError(std::string(what) + " must be a whole number from 0 to " + std::to_string(limit));
    return *value;
}

// The count includes the subcommand word, so "fault ID NAME on|off" counts as 4.
void expectCount(const std::vector<std::string>& arguments, std::size_t count, const char* form) {
    if (arguments.size() != count) throw UsageError(std::string("expected ") + form);
}

int ddc(const std::vector<std::string>& arguments) {
    if (arguments.empty()) throw UsageError("expected fault, fail-first, clear, service, edid, vcp or entry");
    const auto root = platform::machineRoot();
    const auto& what = arguments[0];
    if (what == "fault") {
        // Checks run in order: word count, display, fault name, then on or off, so the first bad
        // word is the one reported.
        expectCount(arguments, 4, "fault ID NAME on|off");
        auto id = displayArgument(arguments[1]);
        auto name = faultNames.find(arguments[2]);
        if (name == faultNames.end()) throw UsageError("unknown DDC fault \"" + arguments[2] + "\"");
        const bool on = switchArgument(arguments[3]);
        platform::setDDCFault(root, id, name->second, on);
        std::cout << "Display " << id << ": " << arguments[2] << " " << (on ? "on" : "off") << "\n";
        return 0;
    }
    if (what == "fail-first") {
        expectCount(arguments, 3, "fail-first ID N");
        auto id = displayArgument(arguments[1]);
        // The cap of one million keeps the cast to int in range.
        auto count = unsignedArgument(arguments[2], 1000000, "N");
        platform::setDDCFailFirst(root, id, static_cast<int>(count));
        std::cout << "Display " << id << ": the next " << count << " DDC reads fail\n";
        return 0;
    }
    if (what == "clear") {
        expectCount(arguments, 2, "clear ID");
        auto id = displayArgument(arguments[1]);
        platform::clearDDCFaults(root, id);
        std::cout << "Display " << id << ": DDC faults cleared\n";
        return 0;
    }
    if (what == "service" || what == "edid") {
        expectCount(arguments, 3, "service|edid ID on|off");
        auto id = displayArgument(arguments[1]);
        const bool on = switchArgument(arguments[2]);
        if (what == "service")
            platform::setDDCServicePresent(root, id, on);
        else
            platform::setDDCEdidPresent(root, id, on);
        std::cout << "Display " << id << ": AV " << (what == "service" ? "service" : "EDID") << " "
                  << (on ? "present" : "missing") << "\n";
        return 0;
    }
    if (what == "vcp") {
        if (arguments.size() != 4 && arguments.size() != 5) throw UsageError("expected vcp ID CODE VALUE [MAX]");
        auto id = displayArgument(arguments[1]);
        // CODE and VALUE are capped at 0xFF and 0xFFFF, so the narrowing casts leave every
        // accepted value unchanged.
        auto code = static_cast<std::uint8_t>(unsignedArgument(arguments[2], 0xFF, "CODE"));
        auto value = static_cast<std::uint16_t>(unsignedArgument(arguments[3], 0xFFFF, "VALUE"));
        std::optional<std::uint16_t> maximum;
        // With four words no maximum is passed, and the choice is left to setVCPValue.
        if (arguments.size() == 5) maximum = static_cast<std::uint16_t>(unsignedArgument(arguments[4], 0xFFFF, "MAX"));
        platform::setVCPValue(root, id, code, value, maximum);
        std::cout << "Display " << id << ": VCP " << int(code) << " = " << value << "\n";
        return 0;
    }
    if (what == "entry") {
        // Only on or off is checked here; the entry name is left to setAVEntryPointPresent, whose
        // invalid_argument becomes the usage error below.
        expectCount(arguments, 3, "entry create|write|read on|off");
        const bool on = switchArgument(arguments[2]);
        try {
            platform::setAVEntryPointPresent(root, arguments[1], on);
        } catch (const std::invalid_argument&) {
            throw UsageError("entry takes create, write or read");
        }
        std::cout << "AV entry point " << arguments[1] << " " << (on ? "present" : "missing") << "\n";
        return 0;
    }
    throw UsageError("unknown ddc setting \"" + what + "\"");
}

int brightness(const std::vector<std::string>& arguments) {
    // Each subcommand checks its full word count first, then the display, then the remaining
    // words.
    if (arguments.empty()) throw UsageError("expected level, refuse, accept or entry");
    const auto root = platform::machineRoot();
    const auto& what = arguments[0];
    if (what == "level") {
        expectCount(arguments, 3, "level ID LEVEL");
        auto id = displayArgument(arguments[1]);
        // The literal word nan sets a NaN level. Any other text must be wholly a number from 0 to
        // 1 inclusive, so "0.5" passes while "1.5" and "0.5x" fail. A parsed NaN such as "NaN"
        // fails !(level >= 0).
        double level = std::nan("");
        if (arguments[2] != "nan") {
            char* end = nullptr;
            level = std::strtod(arguments[2].c_str(), &end);
            if (arguments[2].empty() || end != arguments[2].c_str() + arguments[2].size() || !(level >= 0) || level > 1)
                throw UsageError("LEVEL must be a number from 0 to 1, or nan");
        }
        platform::setServiceBrightnessLevel(root, id, level);
        // Echoes LEVEL as typed, not as parsed.
        std::cout << "Display " << id << ": brightness " << arguments[2] << "\n";
        return 0;
    }
    if (what == "refuse") {
        expectCount(arguments, 4, "refuse ID get|set STATUS");
        auto id = displayArgument(arguments[1]);
        if (arguments[2] != "get" && arguments[2] != "set") throw UsageError("refuse takes get or set");
        // Any whole number that fits 32 bits is accepted, negatives included; per the usage text,
        // 0 stops refusing.
        auto status = parseInt32(arguments[3]);
        if (!status) throw UsageError("STATUS must be a whole number (0 stops refusing)");
        platform::setServiceStatus(root, id, arguments[2], *status);
        std::cout << "Display " << id << ": " << arguments[2] << " status " << *status << "\n";
        return 0;
    }
    if (what == "accept") {
        expectCount(arguments, 3, "accept ID on|off");
        auto id = displayArgument(arguments[1]);
        const bool on = switchArgument(arguments[2]);
        platform::setServiceAccepts(root, id, on);
        std::cout << "Display " << id << ": " << (on ? "driven" : "not driven") << " by the brightness service\n";
        return 0;
    }
    if (what == "entry") {
        expectCount(arguments, 3, "entry framework|get|set|can-change|changed on|off");
        // The command line spells can-change with a hyphen, but the platform names that part
        // canChange. Other names pass through unchanged for setBrightnessServicePart to check.
        std::string part = arguments[1] == "can-change" ? "canChange" : arguments[1];
        const bool on = switchArgument(arguments[2]);
        try {
            platform::setBrightnessServicePart(root, part, on);
        } catch (const std::invalid_argument&) {
            throw UsageError("entry takes framework, get, set, can-change or changed");
        }
        std::cout << "Brightness service " << arguments[1] << " " << (on ? "present" : "missing") << "\n";
        return 0;
    }
    throw UsageError("unknown brightness setting \"" + what + "\"");
}

// An empty optional stands for a level that is not finite; a finite one prints with three
// decimals, so 0.5 shows as 0.500.
std::string levelText(const std::optional<double>& level) {
    if (!level) return "not finite";
    char text[32];
    std::snprintf(text, sizeof text, "%.3f", *level);
    return text;
}

void showBrightness(std::ostream& out) {
    const auto root = platform::machineRoot();
    std::vector<std::string> missing;
    // Uses the five part names that setBrightnessServicePart takes. Missing ones print as, for
    // example, "missing get, changed", and present ones are not listed.
    for (const char* part : {"framework", "get", "set", "canChange", "changed"})
        if (!platform::brightnessServicePartPresent(root, part)) missing.push_back(part);
    out << "  Brightness service: ";
    if (missing.empty()) out << "every entry point present\n";
    for (std::size_t i = 0; i < missing.size(); ++i) out << (i ? ", " : "missing ") << missing[i];
    if (!missing.empty()) out << "\n";

    const auto displays = platform::readDisplays(root);
    if (displays.empty()) out << "  (no displays)\n";
    for (const auto& display : displays) {
        out << "  Display " << display.id << " \"" << display.name << "\" ("
            << (display.builtin ? "built-in" : "external") << ")\n";
        auto service = platform::brightnessServiceDisplay(root, display.id);
        // Service brightness is shown for built-in displays and for external ones the service
        // accepts; a nonzero get or set status is appended as a refusal.
        if (display.builtin || service.accepts) {
            out << "    Service brightness: " << levelText(service.level);
            if (service.getStatus) out << ", reads refused with " << service.getStatus;
            if (service.setStatus) out << ", levels refused with " << service.setStatus;
            out << "\n";
        }
        // DDC details apply only to displays that are not built-in.
        if (display.builtin) continue;
        auto monitor = platform::ddcMonitor(root, display.id);
        if (!monitor.service) {
            out << "    DDC: no AV service\n";
            continue;
        }
        out << "    DDC:";
        bool first = true;
        // An empty VCP map leaves first true, so " no VCP values" is printed instead.
        for (const auto& [code, value] : monitor.vcp) {
            auto name = controlNames.find(code);
            out << (first ? " " : ", ") << (name != controlNames.end() ? name->second : "0x" + std::to_string(code))
                << " " << value.current << "/" << value.maximum;
            first = false;
        }
        if (first) out << " no VCP values";
        out << "\n";
        std::vector<std::string> faults;
        for (const auto& [option, key] : faultNames) {
            const auto& f = monitor.faults;
            // Picks the fault flag for this key. Any key not named earlier falls to
            // transferFailure, which holds only while faultNames has exactly these six keys.
            bool on = key == "resultCode"        ? f.resultCode
                      : key == "badChecksum"     ? f.badChecksum
                      : key == "maxZero"         ? f.maxZero
                      : key == "currentAboveMax" ? f.currentAboveMax
                      : key == "wrongCode"       ? f.wrongCode
                                                 : f.transferFailure;
            if (on) faults.push_back(option);
        }
        // A pending fail-first count and a missing EDID are listed alongside the flags; with none
        // of them the line reads "none".
        if (monitor.faults.failFirst > 0) faults.push_back("fail-first " + std::to_string(monitor.faults.failFirst));
        if (!monitor.edid) faults.push_back("no EDID");
        out << "    DDC faults: ";
        if (faults.empty()) out << "none";
        for (std::size_t i = 0; i < faults.size(); ++i) out << (i ? ", " : "") << faults[i];
        // Request counts print on the same line, even when there are no faults.
        out << "; requests received: " << monitor.getRequests << " get, " << monitor.setRequests << " set\n";
    }
}

// Registers both verbs and the section during static initialization.
const bool registered = [] {
    registerVerb({"ddc",
                  "  ddc fault ID result-code|bad-checksum|max-zero|current-above-max|wrong-code|transfer-failure "
                  "on|off\n"
                  "  ddc fail-first ID N                the monitor leaves its next N DDC reads unanswered\n"
                  "  ddc clear ID                       clear the monitor's DDC faults\n"
                  "  ddc service|edid ID on|off         the display's AV service, or its EDID, present or missing\n"
                  "  ddc vcp ID CODE VALUE [MAX]        set a VCP value as the monitor's own buttons would\n"
                  "  ddc entry create|write|read on|off an AV entry point present or missing",
                  ddc});
    registerVerb({"brightness",
                  "  brightness level ID LEVEL|nan      set a level through the brightness service\n"
                  "  brightness refuse ID get|set STATUS  refuse reads or new levels with a status (0: stop)\n"
                  "  brightness accept ID on|off        whether the service drives a display that is not built-in\n"
                  "  brightness entry framework|get|set|can-change|changed on|off",
                  brightness});
    registerShowSection({25, "Brightness", showBrightness});
    return true;
}();

} // namespace
} // namespace kivo::sim

// "kivo-sim hotkey": the machine's hot keys, who holds each, and combinations the system reserves.
#include "Sim.h"
#include "platform/control/HotKeyControl.h"
#include "platform/services/HotKeys.h"

#include "common/Text.h"

#include <cstdio>
#include <iostream>

namespace kivo::sim {
namespace {
using platform::hotKeyModifier::command;
using platform::hotKeyModifier::control;
using platform::hotKeyModifier::option;
using platform::hotKeyModifier::shift;

// Combinations are named as key presses are (kivo-sim input key CODE --flags N), so a person can reserve a
// combination and then press it.
std::uint64_t eventFlags(std::uint32_t modifiers) {
    // Sets one flag bit per modifier bit. For example, shift plus command gives 0x20000 | 0x100000
    // = 0x120000.
    std::uint64_t flags = 0;
    if (modifiers & shift) flags |= 0x20000;
    if (modifiers & control) flags |= 0x40000;
    if (modifiers & option) flags |= 0x80000;
    if (modifiers & command) flags |= 0x100000;
    return flags;
}

// Builds a label such as "key 12 ⌃⌘ (flags 0x140000)" for control plus command. The symbols come
// in control, option, shift, command order, followed by the eventFlags value, so the same
// combination can be typed back with --flags.
std::string describe(std::uint32_t keyCode, std::uint32_t modifiers) {
    std::string symbols;
    if (modifiers & control) symbols += "⌃";
    if (modifiers & option) symbols += "⌥";
    if (modifiers & shift) symbols += "⇧";
    if (modifiers & command) symbols += "⌘";
    char flags[32];
    std::snprintf(flags, sizeof flags, "0x%llX", static_cast<unsigned long long>(eventFlags(modifiers)));
    return "key " + std::to_string(keyCode) + (symbols.empty() ? "" : " " + symbols) + " (flags " + flags + ")";
}

struct Combination {
    std::uint32_t keyCode;
    std::uint32_t modifiers;
};

// Reads the key code and the optional --flags from the arguments after the action word; index 0 is
// used only in error text.
Combination parseCombination(const std::vector<std::string>& arguments) {
    std::optional<std::uint32_t> keyCode;
    std::uint64_t flags = 0;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const auto& argument = arguments[i];
        if (argument == "--flags") {
            if (i + 1 >= arguments.size()) throw UsageError("--flags needs a value");
            const auto& text = arguments[++i];
            std::size_t used = 0;
            try {
                // A leading sign or space is refused before stoull, which would otherwise skip the
                // whitespace and wrap a minus sign. A "0x" prefix selects base 16, so 0x120000 and
                // 1179648 give the same value.
                if (!text.empty() && text[0] != '-' && text[0] != '+' && text[0] != ' ')
                    flags = std::stoull(text, &used, text.rfind("0x", 0) == 0 ? 16 : 10);
            } catch (const std::exception&) {
                used = 0;
            }
            // A conversion failure and trailing text both fail here: "12abc" stops with used at 2,
            // which differs from its length of 5.
            if (used == 0 || used != text.size())
                throw UsageError("--flags must be an unsigned integer: \"" + text + "\"");
        } else if (argument.rfind("--", 0) == 0) {
            throw UsageError("unknown option " + argument);
        } else if (keyCode) {
            throw UsageError(arguments[0] + " takes one key code");
        } else {
            keyCode = parseUInt32(argument);
            if (!keyCode || *keyCode > 127) throw UsageError("the key code must be 0 to 127: \"" + argument + "\"");
        }
    }
    if (!keyCode) throw UsageError(arguments[0] + " needs a key code");
    // The flag bits are converted back to modifier bits by platform::hotKeyModifiers before the
    // combination is returned.
    return {*keyCode, platform::hotKeyModifiers(flags)};
}

void list(std::ostream& out) {
    auto holders = platform::hotKeyHolders();
    if (holders.empty()) out << "  (none)\n";
    for (const auto& holder : holders) {
        out << "  " << describe(holder.keyCode, holder.modifiers) << ": ";
        // A holder with pid 0 is listed as reserved by the system. Any other holder is shown with
        // its process id and with its id's four-character signature and number.
        if (holder.pid == 0)
            out << "reserved by the system\n";
        else
            out << "process " << holder.pid << ", " << platform::fourCharText(holder.id.signature) << " "
                << holder.id.number << "\n";
    }
}

int hotkey(const std::vector<std::string>& arguments) {
    if (arguments.empty()) throw UsageError("hotkey needs list, reserve, release or hold");
    const auto& what = arguments[0];
    if (what == "list") {
        if (arguments.size() != 1) throw UsageError("hotkey list takes no arguments");
        list(std::cout);
        return 0;
    }
    if (what == "reserve" || what == "release") {
        auto combination = parseCombination(arguments);
        auto name = describe(combination.keyCode, combination.modifiers);
        if (what == "reserve") {
            // reserveHotKey reports whether the combination was newly added; an existing
            // reservation is not an error and still returns 0.
            bool added = platform::reserveHotKey(combination.keyCode, combination.modifiers);
            std::cout << (added ? "Reserved " : "Already reserved: ") << name << "\n";
            return 0;
        }
        // Releasing a combination that is not reserved prints to standard error and ends with 1.
        if (!platform::releaseHotKey(combination.keyCode, combination.modifiers)) {
            std::cerr << "kivo-sim hotkey: not reserved: " << name << "\n";
            return 1;
        }
        std::cout << "Released " << name << "\n";
        return 0;
    }
    if (what == "hold") {
        // Another application holding a combination: registered by this process until standard input
        // closes or the process is killed.
        auto combination = parseCombination(arguments);
        auto name = describe(combination.keyCode, combination.modifiers);
        // Registers under the signature "kSim" with number 1, so list shows this process holding
        // the combination with that id.
        auto outcome =
            platform::registerHotKey({combination.keyCode, combination.modifiers, {platform::fourCharCode("kSim"), 1}});
        // Any status other than ok is printed as its integer value and ends the verb with 1 before
        // any waiting.
        if (outcome.status != platform::HotKeyStatus::ok) {
            std::cerr << "kivo-sim hotkey: cannot hold " << name << " (status " << static_cast<int>(outcome.status)
                      << ")\n";
            return 1;
        }
        std::cout << "Holding " << name << " until standard input closes" << std::endl;
        char buffer[256];
        // Reads and discards standard input in blocks until end of file. The final partial block
        // is seen through gcount, so the loop ends only when a read returns nothing.
        while (std::cin.read(buffer, sizeof buffer) || std::cin.gcount() > 0) {
        }
        // Runs only after input closes; a killed process never reaches this line.
        platform::unregisterHotKey(outcome.ref);
        return 0;
    }
    throw UsageError("unknown hotkey action \"" + what + "\"");
}

const bool registered = [] {
    registerVerb({"hotkey",
                  "  hotkey list | reserve CODE [--flags N] | release CODE [--flags N] | hold CODE [--flags N]\n"
                  "                            list who holds each hot key; make the system hold one or give it\n"
                  "                            back; hold one as another application would, until input closes",
                  hotkey});
    // The Hot keys show section reuses list, so it prints the same lines as hotkey list.
    registerShowSection({46, "Hot keys", list});
    return true;
}();
} // namespace
} // namespace kivo::sim

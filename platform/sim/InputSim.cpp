// "kivo-sim input": key presses, clicks and wheel steps of the machine's input devices, appended to the
// journal where every listening process's event taps get them.
#include "Sim.h"
#include "platform/control/InputControl.h"
#include "platform/control/WindowControl.h"
#include "platform/core/Journal.h"
#include "platform/core/Machine.h"
#include "platform/services/EventTaps.h"
#include "platform/services/InputState.h"

#include "common/Text.h"

#include <chrono>
#include <cmath>
#include <iostream>
#include <map>
#include <optional>
#include <thread>

namespace kivo::sim {
namespace {
using platform::InputEvent;
using platform::InputEventType;

// Accepts whatever parseInt64 accepts and turns everything else into a usage error naming the
// option given in what.
std::int64_t integerArgument(const std::string& text, const std::string& what) {
    if (auto value = parseInt64(text)) return *value;
    throw UsageError(what + " must be an integer: \"" + text + "\"");
}

std::uint64_t unsignedArgument(const std::string& text, const std::string& what) {
    // Decimal, or hexadecimal with "0x" (modifier flags are usually written that way).
    std::size_t used = 0;
    std::uint64_t value = 0;
    try {
        // A leading sign or space is rejected up front because stoull would skip whitespace and
        // wrap a minus sign. With "0x" the base is 16, so "0x40000" gives 262144.
        if (!text.empty() && text[0] != '-' && text[0] != '+' && text[0] != ' ')
            value = std::stoull(text, &used, text.rfind("0x", 0) == 0 ? 16 : 10);
    } catch (const std::exception&) {
        used = 0;
    }
    // used is 0 when nothing parsed or when stoull threw on invalid or out-of-range text. It
    // differs from the size when text follows the number, as in "10z".
    if (used == 0 || used != text.size()) throw UsageError(what + " must be an unsigned integer: \"" + text + "\"");
    return value;
}

// Holds the parsed command-line state shared by every input kind; each kind reads only the fields
// it needs and ignores the rest.
struct Options {
    std::vector<std::string> positional;
    // Both flags default to true, so a key or a click sends down and then up. --down clears up,
    // --up clears down, and naming both is refused after parsing.
    bool down = true;
    bool up = true;
    std::uint64_t flags = 0;
    std::optional<std::string> characters;
    std::optional<std::pair<double, double>> location;
    std::uint64_t sender = 0;
    bool fine = false;
    // The number of key-down events that a brightness press sends, from 1 to 1000.
    std::int64_t repeat = 1;
    // Scroll forms.
    bool continuous = false;
    std::optional<std::int64_t> phase;
    std::optional<std::int64_t> momentum;
    // Extra integer fields that post sets on the event, keyed by field number; a repeated --field
    // N overwrites the earlier value.
    std::map<std::uint32_t, std::int64_t> fields;
    // Movement.
    std::int64_t count = 1;
    // Events per second for move; 0 means no pacing.
    double rate = 0;
};

Options parseOptions(const std::vector<std::string>& arguments) {
    Options options;
    for (std::size_t i = 1; i < arguments.size(); ++i) {
        const auto& argument = arguments[i];
        // Returns the next argument and advances i past it, or fails when the option is the last
        // argument.
        auto value = [&]() -> const std::string& {
            if (i + 1 >= arguments.size()) throw UsageError(argument + " needs a value");
            return arguments[++i];
        };
        if (argument == "--down") {
            options.up = false;
        } else if (argument == "--up") {
            options.down = false;
        } else if (argument == "--fine") {
            options.fine = true;
        } else if (argument == "--repeat") {
            options.repeat = integerArgument(value(), "--repeat");
            if (options.repeat < 1 || options.repeat > 1000) throw UsageError("--repeat must be 1 to 1000");
        } else if (argument == "--flags") {
            options.flags = unsignedArgument(value(), "--flags");
        } else if (argument == "--chars") {
            options.characters = value();
        } else if (argument == "--sender") {
            options.sender = unsignedArgument(value(), "--sender");
        } else if (argument == "--continuous") {
            options.continuous = true;
        } else if (argument == "--phase") {
            options.phase = integerArgument(value(), "--phase");
        } else if (argument == "--momentum") {
            options.momentum = integerArgument(value(), "--momentum");
        } else if (argument == "--field") {
            const auto& text = value();
            auto equals = text.find('=');
            // Both halves of N=V must parse, and text without '=' fails, so "--field 5" is
            // refused.
            auto field = equals == std::string::npos ? std::nullopt : parseUInt32(text.substr(0, equals));
            auto number = equals == std::string::npos ? std::nullopt : parseInt64(text.substr(equals + 1));
            if (!field || !number) throw UsageError("--field must be N=V with integers: \"" + text + "\"");
            options.fields[*field] = *number;
        } else if (argument == "--count") {
            options.count = integerArgument(value(), "--count");
            if (options.count < 1) throw UsageError("--count must be at least 1");
        } else if (argument == "--rate") {
            // Only whole rates of at least 1 are accepted; the rate is stored as a double for the
            // pacing division in move.
            auto rate = parseInt64(value());
            if (!rate || *rate < 1) throw UsageError("--rate must be a whole number of events per second, at least 1");
            options.rate = static_cast<double>(*rate);
        } else if (argument == "--at") {
            const auto& text = value();
            auto comma = text.find(',');
            // X and Y are each parsed as a whole number and stored as doubles; text without a
            // comma fails.
            auto x = comma == std::string::npos ? std::nullopt : parseInt64(text.substr(0, comma));
            auto y = comma == std::string::npos ? std::nullopt : parseInt64(text.substr(comma + 1));
            if (!x || !y) throw UsageError("--at must be X,Y in whole points: \"" + text + "\"");
            options.location = std::make_pair(static_cast<double>(*x), static_cast<double>(*y));
        } else if (argument.rfind("--", 0) == 0) {
            throw UsageError("unknown option " + argument);
        } else {
            // Anything not starting with -- is a positional value for the kind, such as the key
            // code or X,Y.
            options.positional.push_back(argument);
        }
    }
    // --down together with --up would leave no event to post.
    if (!options.down && !options.up) throw UsageError("--down and --up exclude each other");
    return options;
}

// The device's event: the HID state changes first, as it does on the machine, so a process that asks
// about a button when the event reaches it sees it held. Without --at the event is at the pointer.
void post(InputEvent event, const Options& options) {
    // The flags, sender and location come from options and override whatever the caller put in
    // event.
    event.flags = options.flags;
    event.senderID = options.sender;
    if (options.location) {
        std::tie(event.x, event.y) = *options.location;
    } else {
        // The position is read at post time, so an event without --at that follows a move is
        // placed at the new pointer location.
        auto state = platform::readInputState();
        event.x = state.x;
        event.y = state.y;
    }
    // --field values are applied last, so they can overwrite any field the event already carries,
    // including the deltas set by wheelEvent.
    for (const auto& [field, value] : options.fields) event.setIntegerField(field, value);
    // The order matters: a listener that reacts to the journal entry finds the device state
    // already updated.
    platform::recordDeviceInput(platform::machineRoot(), event);
    platform::postJournalEvent(event.journalType(), event.toJSON());
}

// One wheel event: the line form a mouse's wheel sends (every delta field of both axes filled in, and
// the attached HID event's scroll values), or with --continuous a trackpad's pixel form.
InputEvent wheelEvent(std::int64_t vertical, std::int64_t horizontal, const Options& options) {
    InputEvent event;
    event.type = InputEventType::scrollWheel;
    // Points per line of a wheel step.
    constexpr std::int64_t pointsPerLine = 10;
    // Line steps are multiplied by pointsPerLine in the scaled fields, so vertical 3 writes 30.
    // --continuous keeps the scale at 1, so pixel deltas pass through unchanged.
    std::int64_t scale = options.continuous ? 1 : pointsPerLine;
    event.setIntegerField(platform::inputField::scrollDeltaAxis1, vertical);
    event.setIntegerField(platform::inputField::scrollDeltaAxis2, horizontal);
    // Each axis gets its raw step and its scaled step in the numbered integer fields, plus double
    // copies of the raw step.
    event.setIntegerField(178, vertical);
    event.setIntegerField(177, horizontal);
    event.setIntegerField(176, vertical * scale);
    event.setIntegerField(175, horizontal * scale);
    event.setIntegerField(96, vertical * scale);
    event.setIntegerField(97, horizontal * scale);
    event.setDoubleField(93, static_cast<double>(vertical));
    event.setDoubleField(94, static_cast<double>(horizontal));
    event.setDoubleField(0x60001, static_cast<double>(vertical));
    event.setDoubleField(0x60000, static_cast<double>(horizontal));
    // The continuous marker and the optional phase and momentum fields are set only when asked
    // for, so a plain line step leaves them unset.
    if (options.continuous) event.setIntegerField(88, 1);
    if (options.phase) event.setIntegerField(99, *options.phase);
    if (options.momentum) event.setIntegerField(123, *options.momentum);
    return event;
}

int runInput(const std::vector<std::string>& arguments) {
    if (arguments.empty())
        throw UsageError("input needs key, click, scroll, move, flags, brightness, disable-taps or fault");
    const auto& kind = arguments[0];
    // Options are parsed once for every kind before dispatch, so an unknown option fails even for
    // a kind that would not use it.
    auto options = parseOptions(arguments);
    if (kind == "key") {
        if (options.positional.size() != 1) throw UsageError("input key takes one key code");
        auto code = integerArgument(options.positional[0], "the key code");
        InputEvent event;
        event.setIntegerField(platform::inputField::keyboardKeycode, code);
        // The same event object is posted for down and then for up; only its type changes between
        // the two.
        event.characters = options.characters.value_or("");
        for (bool down : {true, false}) {
            // Skips whichever half --down or --up excluded; by default both are posted, down
            // first.
            if (down ? !options.down : !options.up) continue;
            event.type = down ? InputEventType::keyDown : InputEventType::keyUp;
            post(event, options);
        }
    } else if (kind == "click") {
        if (options.positional.size() != 1) throw UsageError("input click takes one button number");
        auto button = integerArgument(options.positional[0], "the button number");
        // Button 0 maps to the left-button types, 1 to the right-button types, and 2 to 31 to the
        // other-button types. All of them carry the number in mouseButtonNumber.
        if (button < 0 || button > 31) throw UsageError("the button number must be 0 to 31");
        InputEvent event;
        event.setIntegerField(platform::inputField::mouseButtonNumber, button);
        for (bool down : {true, false}) {
            if (down ? !options.down : !options.up) continue;
            if (button == 0)
                event.type = down ? InputEventType::leftMouseDown : InputEventType::leftMouseUp;
            else if (button == 1)
                event.type = down ? InputEventType::rightMouseDown : InputEventType::rightMouseUp;
            else
                event.type = down ? InputEventType::otherMouseDown : InputEventType::otherMouseUp;
            post(event, options);
        }
    } else if (kind == "scroll") {
        if (options.positional.empty() || options.positional.size() > 2)
            throw UsageError("input scroll takes a vertical and an optional horizontal step");
        auto vertical = integerArgument(options.positional[0], "the vertical step");
        // A missing horizontal step is 0.
        auto horizontal =
            options.positional.size() == 2 ? integerArgument(options.positional[1], "the horizontal step") : 0;
        post(wheelEvent(vertical, horizontal, options), options);
    } else if (kind == "move") {
        // The pointer moves there; a mouse-moved event (dragged with drag) carries the keys held now. With
        // --count, that many events at --rate a second (as fast as possible without a rate).
        if (options.positional.size() != 1 && options.positional.size() != 2)
            throw UsageError("input move takes X,Y [--drag]");
        const auto& text = options.positional[0];
        auto comma = text.find(',');
        char* end = nullptr;
        // Decimals are allowed. A missing comma gives NaN, which the isfinite check turns into a
        // usage error.
        double x = comma == std::string::npos ? NAN : std::strtod(text.substr(0, comma).c_str(), &end);
        double y = comma == std::string::npos ? NAN : std::strtod(text.substr(comma + 1).c_str(), &end);
        if (!std::isfinite(x) || !std::isfinite(y)) throw UsageError("input move takes X,Y in points");
        bool drag = options.positional.size() == 2 && options.positional[1] == "drag";
        // The modifier flags are read before the pointer moves and replace any --flags, so each
        // moved event carries the keys held at that moment.
        auto held = platform::readInputState().flags;
        platform::setPointerLocation(x, y);
        InputEvent event;
        event.type = drag ? InputEventType::leftMouseDragged : InputEventType::mouseMoved;
        // The copy pins every event to X,Y, so all count events carry the same location.
        Options moved = options;
        moved.flags = held;
        moved.location = std::make_pair(x, y);
        auto start = std::chrono::steady_clock::now();
        for (std::int64_t i = 0; i < options.count; ++i) {
            // Paced against the start, so a slow write does not lower the rate for the rest.
            if (options.rate > 0 && i > 0)
                std::this_thread::sleep_until(start + std::chrono::duration<double>(i / options.rate));
            post(event, moved);
        }
    } else if (kind == "flags") {
        // Modifier keys go down or up: the HID state changes and a flags-changed event is posted at the
        // pointer.
        if (options.positional.size() != 1) throw UsageError("input flags takes one modifier mask");
        auto mask = unsignedArgument(options.positional[0], "the modifier mask");
        // The mask is stored before the event is built, so the flags-changed event and any later
        // reader of the input state agree on the held keys.
        platform::setModifierFlags(mask);
        auto pointer = platform::readInputState();
        InputEvent event;
        event.type = InputEventType::flagsChanged;
        Options changed = options;
        changed.flags = mask;
        changed.location = std::make_pair(pointer.x, pointer.y);
        post(event, changed);
    } else if (kind == "brightness") {
        // The system-defined event of an auxiliary control button: subtype 8 in field 99, the key code
        // and its state in field 149 (key-down 0x0A, key-up 0x0B). Held keys repeat their key-down.
        if (options.positional.size() != 1 || (options.positional[0] != "up" && options.positional[0] != "down"))
            throw UsageError("input brightness takes up or down");
        // The key code is 2 for up and 3 for down. post packs the code above bit 16 and the state
        // byte into bits 8 to 15, so up's key-down gives (2 << 16) | (0x0A << 8) = 0x20A00.
        const std::int64_t code = options.positional[0] == "up" ? 2 : 3;
        // --fine adds the same flag bits that the hot key verb uses for option and shift.
        if (options.fine) options.flags |= 0x80000 | 0x20000;
        InputEvent event;
        event.type = InputEventType::systemDefined;
        event.setIntegerField(99, 8);
        if (options.down) {
            event.setIntegerField(149, (code << 16) | (0x0A << 8));
            // The --repeat key-downs are posted back to back, followed by one key-up unless --down
            // was given.
            for (std::int64_t i = 0; i < options.repeat; ++i) post(event, options);
        }
        if (options.up) {
            event.setIntegerField(149, (code << 16) | (0x0B << 8));
            post(event, options);
        }
    } else if (kind == "disable-taps") {
        if (options.positional.size() != 1) throw UsageError("input disable-taps takes a process id");
        auto pid = integerArgument(options.positional[0], "the process id");
        if (pid <= 0) throw UsageError("the process id must be positive");
        // The pid is checked to be positive before it is narrowed to pid_t.
        platform::disableEventTaps(platform::machineRoot(), static_cast<pid_t>(pid));
    } else if (kind == "fault") {
        if (options.positional.size() != 2 || (options.positional[1] != "on" && options.positional[1] != "off"))
            throw UsageError("input fault takes a fault name and on or off");
        const auto& name = options.positional[0];
        // Only the five named input faults are accepted; the name is passed on with on as true and
        // off as false.
        if (name != platform::inputTapCreateFault && name != platform::inputTapSourceFault &&
            name != platform::inputDisplayLinkCreateFault && name != platform::inputDisplayLinkSwitchFault &&
            name != platform::inputEventSourceFault)
            throw UsageError("unknown input fault \"" + name + "\"");
        platform::setInputFault(platform::machineRoot(), name, options.positional[1] == "on");
    } else {
        throw UsageError("unknown input kind \"" + kind + "\"");
    }
    return 0;
}

void showInput(std::ostream& out) {
    auto state = platform::readInputState();
    out << "  pointer " << state.x << "," << state.y << "  buttons held";
    bool any = false;
    // Checks all 32 button numbers, matching the 0 to 31 range that click accepts.
    for (int button = 0; button < 32; ++button)
        if (state.buttonDown(button)) {
            out << " " << button;
            any = true;
        }
    if (!any) out << " none";
    // std::dec restores decimal output after the hexadecimal flags.
    out << "  flags 0x" << std::hex << state.flags << std::dec << "\n";
    std::string faults;
    for (const char* fault :
         {platform::inputTapCreateFault, platform::inputTapSourceFault, platform::inputDisplayLinkCreateFault,
          platform::inputDisplayLinkSwitchFault, platform::inputEventSourceFault})
        if (platform::inputFault(fault)) faults += std::string(faults.empty() ? "" : ", ") + fault;
    if (!faults.empty()) out << "  faults: " << faults << "\n";
}

// Registration happens in the initialiser during static initialisation; the bool is kept only so
// that the call runs.
[[maybe_unused]] const bool shown = registerShowSection({42, "Input", showInput});

[[maybe_unused]] const bool registered =
    registerVerb({"input",
                  "  input key CODE [--down|--up] [--flags N] [--chars TEXT]\n"
                  "                            press a key (virtual key code; down and up unless one is named)\n"
                  "  input click BUTTON [--down|--up] [--at X,Y] [--sender ID] [--flags N]\n"
                  "                            press a mouse button (0 left, 1 right, 2 and up other)\n"
                  "  input scroll DY [DX] [--at X,Y] [--sender ID] [--flags N] [--continuous]\n"
                  "               [--phase N] [--momentum N] [--field N=V]...\n"
                  "                            one wheel step in lines (every delta field and the HID\n"
                  "                            scroll values), or with --continuous a pixel scroll\n"
                  "  input move X,Y [drag] [--count N] [--rate HZ] [--sender ID]\n"
                  "                            move the pointer there (with the modifier keys held now):\n"
                  "                            N movement events, HZ a second\n"
                  "  input flags MASK          the modifier keys held from now on (0x40000 control, …)\n"
                  "  input disable-taps PID    the system disables every event tap of the process\n"
                  "  input fault tapCreate|tapSource|displayLinkCreate|displayLinkSwitch|eventSource on|off\n"
                  "                            switch an input fault\n"
                  "  input brightness up|down [--fine] [--down|--up] [--repeat N]\n"
                  "                            press a brightness key (fine: with Option and Shift; N key-downs)",
                  runInput});
} // namespace
} // namespace kivo::sim

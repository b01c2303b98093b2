// "kivo-sim window", "kivo-sim dock" and "kivo-sim space": the windows of the machine's applications,
// their faults, the Dock's items and clicks on them, and desktop Space switches.
#include "Sim.h"

#include "common/Text.h"
#include "platform/control/WindowControl.h"
#include "platform/core/Journal.h"
#include "platform/services/Dock.h"
#include "platform/services/EventTaps.h"
#include "platform/services/InputState.h"
#include "platform/services/Overlays.h"
#include "platform/services/Workspace.h"

#include <chrono>
#include <cmath>
#include <iostream>
#include <thread>

namespace kivo::sim {
namespace {

// Parses N with parseUInt32; text it rejects becomes a usage error that quotes the text.
std::uint32_t windowNumber(const std::string& text) {
    auto number = parseUInt32(text);
    if (!number) throw UsageError("N must be a window number: \"" + text + "\"");
    return *number;
}

// The whole text must be one finite number: "12abc", an empty string, "inf" and "nan" all fail,
// because strtod accepts the last two but isfinite does not.
double numberArgument(const std::string& text, const std::string& what) {
    char* end = nullptr;
    double value = std::strtod(text.c_str(), &end);
    if (text.empty() || *end != '\0' || !std::isfinite(value))
        throw UsageError(what + " must be a number: \"" + text + "\"");
    return value;
}

// Splits at each comma and parses every piece; "10,20,300,200" with count 4 gives 10, 20, 300 and
// 200. A trailing comma leaves an empty last piece, which numberArgument rejects, and a wrong
// count is a usage error naming what.
std::vector<double> numbers(const std::string& text, std::size_t count, const std::string& what) {
    std::vector<double> values;
    std::size_t start = 0;
    for (;;) {
        auto comma = text.find(',', start);
        // When comma is npos, the length comma - start still reaches past the end, so substr takes
        // the rest of the text.
        values.push_back(numberArgument(text.substr(start, comma - start), what));
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    if (values.size() != count)
        throw UsageError(what + " needs " + std::to_string(count) + " numbers joined by commas");
    return values;
}

bool onOff(const std::string& text) {
    if (text == "on") return true;
    if (text == "off") return false;
    throw UsageError("expected on or off");
}

// Accepts a pid in decimal or a bundle identifier and skips terminated applications; the first
// running match wins. Not finding one is a runtime error, so main exits with 1, not 2.
pid_t applicationPid(const std::string& name) {
    for (const auto& app : platform::workspace::runningApplications())
        if (!app.terminated && (std::to_string(app.pid) == name || app.bundleIdentifier == name)) return app.pid;
    throw std::runtime_error("no running application \"" + name + "\"");
}

// Prints one line from a window's JSON entry, with fallbacks for missing fields such as number 0
// and resizable true. The minimized, full-screen and fixed-size words appear only when their flag
// calls for them, and faults only when the entry has that key.
void printWindow(std::ostream& out, const nlohmann::json& window) {
    out << "  #" << window.value("number", 0) << " " << window.value("ownerName", std::string()) << " ("
        << window.value("ownerPid", 0) << ") \"" << window.value("title", std::string()) << "\" "
        << window.value("x", 0.0) << "," << window.value("y", 0.0) << " " << window.value("width", 0.0) << "x"
        << window.value("height", 0.0);
    if (window.value("minimized", false)) out << " minimized";
    if (window.value("fullScreen", false)) out << " full-screen";
    if (!window.value("resizable", true)) out << " fixed-size";
    if (window.contains("faults")) out << " faults " << window["faults"].dump();
    out << "\n";
}

// Each form is told apart by its subcommand and its exact argument count; anything that fits none
// of them falls through to the unknown-command usage error.
int window(const std::vector<std::string>& arguments) {
    if (arguments.empty()) throw UsageError("window needs list, get, add, set, focus, close or fault");
    const auto& what = arguments[0];
    if (what == "list" && arguments.size() == 1) {
        // Every window, on screen or not, front to back.
        for (const auto& window : platform::windowEntries()) printWindow(std::cout, window);
        return 0;
    }
    if (what == "get" && arguments.size() == 2) {
        // Unlike list, get prints the entry's whole JSON, so fields printWindow leaves out can be
        // read back too.
        auto entry = platform::windowEntry(windowNumber(arguments[1]));
        if (!entry) throw std::runtime_error("no window " + arguments[1]);
        std::cout << entry->dump() << "\n";
        return 0;
    }
    // The frame comes as X,Y,W,H. --fixed is accepted only as the fifth argument.
    if (what == "add" && (arguments.size() == 4 || (arguments.size() == 5 && arguments[4] == "--fixed"))) {
        auto frame = numbers(arguments[3], 4, "the frame");
        nlohmann::json fields = nlohmann::json::object();
        // With --fixed the new window is not resizable and has the AXDialog subrole; without it no
        // extra fields are passed.
        if (arguments.size() == 5) fields = {{"resizable", false}, {"subrole", "AXDialog"}};
        auto number = platform::addWindow(applicationPid(arguments[1]), arguments[2], frame[0], frame[1], frame[2],
                                          frame[3], fields);
        std::cout << number << "\n";
        return 0;
    }
    // The arguments after N come in FIELD VALUE pairs, so the total count is even; "set 7
    // minimized true" has four.
    if (what == "set" && arguments.size() >= 4 && arguments.size() % 2 == 0) {
        nlohmann::json fields = nlohmann::json::object();
        for (std::size_t i = 2; i + 1 < arguments.size(); i += 2) {
            const auto& key = arguments[i];
            const auto& text = arguments[i + 1];
            if (key == "frame") {
                auto frame = numbers(text, 4, "the frame");
                // frame is expanded into the four separate fields x, y, width and height rather
                // than stored under its own key.
                fields.update({{"x", frame[0]}, {"y", frame[1]}, {"width", frame[2]}, {"height", frame[3]}});
                continue;
            }
            // Each value is parsed as JSON when possible, so true becomes a boolean and 12 a
            // number; text that is not JSON, such as Notes, is stored as that string.
            auto value = nlohmann::json::parse(text, nullptr, false);
            fields[key] = value.is_discarded() ? nlohmann::json(text) : value;
        }
        // The number is checked only here, after all values have been parsed, so a bad value is
        // reported before a bad N.
        platform::setWindowFields(windowNumber(arguments[1]), fields);
        std::cout << "Window " << arguments[1] << " changed\n";
        return 0;
    }
    if ((what == "focus" || what == "close") && arguments.size() == 2) {
        auto number = windowNumber(arguments[1]);
        if (what == "focus")
            platform::focusWindow(number);
        else
            platform::closeWindow(number);
        std::cout << "Window " << number << (what == "focus" ? " focused\n" : " closed\n");
        return 0;
    }
    if (what == "fault" && arguments.size() >= 3) {
        auto number = windowNumber(arguments[1]);
        const auto& kind = arguments[2];
        if (kind == "clear" && arguments.size() == 3) {
            platform::clearWindowFaults(number);
        } else if ((kind == "position" || kind == "size") && (arguments.size() == 4 || arguments.size() == 6)) {
            auto code = parseInt32(arguments[3]);
            if (!code) throw UsageError("CODE must be an integer");
            nlohmann::json fault = {{"code", *code}};
            if (arguments.size() == 6) {
                auto times = parseInt32(arguments[5]);
                // --times must be exactly the fourth of the arguments after N, followed by K.
                if (arguments[4] != "--times" || !times || *times < 1) throw UsageError("expected --times K");
                fault["remaining"] = *times;
            }
            platform::setWindowFault(number, kind, fault);
        } else if (kind == "ignore" && arguments.size() == 4) {
            auto count = parseInt32(arguments[3]);
            // Zero is accepted for ignore; only a missing or negative count is refused.
            if (!count || *count < 0) throw UsageError("K must be a count");
            platform::setWindowFault(number, "ignoreWrites", *count);
        } else if ((kind == "snapback" || kind == "unreadable") && arguments.size() == 4) {
            // off passes null rather than false for the fault's value.
            platform::setWindowFault(number, kind == "snapback" ? "snapBack" : "unreadableFrame",
                                     onOff(arguments[3]) ? nlohmann::json(true) : nlohmann::json(nullptr));
        } else if (kind == "unresponsive" && arguments.size() == 4) {
            // unresponsive is set on the application that owns the window, found through the
            // entry's ownerPid, not on the window itself.
            auto entry = platform::windowEntry(number);
            if (!entry) throw std::runtime_error("no window " + arguments[1]);
            platform::setApplicationFields(entry->value("ownerPid", 0),
                                           {{"unresponsive", onOff(arguments[3]) ? nlohmann::json(true) : nullptr}});
        } else {
            throw UsageError("unknown window fault");
        }
        std::cout << "Window " << number << " fault " << kind << " set\n";
        return 0;
    }
    throw UsageError("unknown window command");
}

// Numbers each item by its position in dockItems, the same index that click accepts as ITEM.
void showDock(std::ostream& out) {
    auto items = platform::dockItems();
    for (std::size_t i = 0; i < items.size(); ++i) {
        const auto& item = items[i];
        out << "  " << i << " " << platform::dockItemSubrole(item.kind) << " \"" << item.title << "\"";
        if (!item.url.empty()) out << " " << item.url;
        out << " at " << item.x << "," << item.y << " " << item.width << "x" << item.height << "\n";
    }
}

// Tries ITEM as an index, then as an item title, then as a running application's bundle identifier
// matched to an application tile by pid. A number in range is always taken as an index, so a title
// such as "2" is reached by name only when there are two items or fewer. The result refers into
// items, which the caller must keep alive while using it.
const platform::DockItem& findItem(const std::vector<platform::DockItem>& items, const std::string& name) {
    if (auto index = parseUInt32(name); index && *index < items.size()) return items[*index];
    for (const auto& item : items)
        if (item.title == name) return item;
    for (const auto& app : platform::workspace::runningApplications())
        if (app.bundleIdentifier == name)
            for (const auto& item : items)
                if (item.kind == platform::DockItem::Kind::application && item.pid == app.pid) return item;
    throw std::runtime_error("no Dock item \"" + name + "\"");
}

void postMouse(platform::InputEventType type, double x, double y, std::uint64_t flags) {
    platform::InputEvent event;
    event.type = type;
    event.x = x;
    event.y = y;
    event.flags = flags;
    // Every event posted here uses button number 0, the left button.
    event.setIntegerField(platform::inputField::mouseButtonNumber, 0);
    platform::postJournalEvent(event.journalType(), event.toJSON());
}

int dock(const std::vector<std::string>& arguments) {
    if (arguments.size() == 1 && arguments[0] == "show") {
        showDock(std::cout);
        return 0;
    }
    if (arguments.size() >= 2 && arguments[0] == "click") {
        double hold = 0, dx = 0, dy = 0;
        std::uint64_t flags = 0;
        // Options after ITEM come as name-value pairs, and i skips past each value; a name with
        // nothing after it is a usage error.
        for (std::size_t i = 2; i < arguments.size(); ++i) {
            if (i + 1 >= arguments.size()) throw UsageError(arguments[i] + " needs a value");
            const auto& option = arguments[i];
            const auto& value = arguments[++i];
            if (option == "--hold") {
                hold = numberArgument(value, "--hold");
            } else if (option == "--move") {
                auto move = numbers(value, 2, "--move");
                dx = move[0];
                dy = move[1];
            } else if (option == "--flags") {
                auto parsed = parseInt64(value);
                // Negative masks are refused, so the cast to unsigned cannot wrap.
                if (!parsed || *parsed < 0) throw UsageError("--flags must be a mask");
                flags = static_cast<std::uint64_t>(*parsed);
            } else {
                throw UsageError("unknown option " + option);
            }
        }
        auto items = platform::dockItems();
        auto item = findItem(items, arguments[1]);
        // Presses the centre of the tile: an item at 100,800 sized 64x64 is pressed at 132,832.
        double x = item.x + item.width / 2, y = item.y + item.height / 2;
        postMouse(platform::InputEventType::leftMouseDown, x, y, flags);
        // --hold waits between press and release, and --move releases at an offset from the press
        // point.
        if (hold > 0) std::this_thread::sleep_for(std::chrono::duration<double>(hold));
        postMouse(platform::InputEventType::leftMouseUp, x + dx, y + dy, flags);
        // The Dock's own part of a click: bring the application forward, or the tile's window back.
        if (dx == 0 && dy == 0) {
            // A release at any offset counts as a drag, so only the two mouse events are posted
            // and neither activation nor focus happens.
            if (item.kind == platform::DockItem::Kind::application) platform::workspace::activate(item.pid);
            if (item.kind == platform::DockItem::Kind::minimizedWindow) platform::focusWindow(item.window);
        }
        std::cout << "Clicked Dock item \"" << item.title << "\"\n";
        return 0;
    }
    throw UsageError("expected show or click ITEM [--hold S] [--move DX,DY] [--flags N]");
}

int space(const std::vector<std::string>& arguments) {
    if (arguments.size() != 1 || arguments[0] != "switch") throw UsageError("expected space switch");
    // Posts the Space change as a journal event with an empty object payload.
    platform::postJournalEvent(platform::activeSpaceChangedEvent, nlohmann::json::object());
    std::cout << "Switched the active Space\n";
    return 0;
}

// Registers the window, dock and space verbs and the Dock section, whose order 62 places it among
// the show summary's sections.
const bool registered = [] {
    registerVerb({"window",
                  "  window list | get N | focus N | close N\n"
                  "  window add APP TITLE X,Y,W,H [--fixed]   a window in front (top-left space); prints N\n"
                  "  window set N FIELD VALUE ...             change fields (frame X,Y,W,H; minimized true …)\n"
                  "  window fault N position|size CODE [--times K] | ignore K | snapback on|off |\n"
                  "               unreadable on|off | unresponsive on|off | clear",
                  window});
    registerVerb({"dock",
                  "  dock show | click ITEM [--hold S] [--move DX,DY] [--flags N]\n"
                  "                            the Dock's items; a left click on one (index, title or bundle id)",
                  dock});
    registerVerb({"space", "  space switch              switch the active desktop Space", space});
    registerShowSection({62, "Dock", showDock});
    return true;
}();
} // namespace
} // namespace kivo::sim

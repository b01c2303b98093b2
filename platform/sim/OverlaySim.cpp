/*
 * Provides the gamma and graphics verbs, which reset displays' gamma tables, switch gamma faults
 * on or off, remove or restore the graphics device and set a display's maximum EDR. It also
 * registers the Graphics, Gamma tables and Overlay windows show sections. displayArgument and
 * onOff parse the arguments and raise UsageError on bad input, and each command calls one platform
 * setter before printing a confirmation. The show functions only read platform state and format
 * their numbers through number.
 */
#include "Sim.h"

#include "common/Text.h"
#include "platform/control/GammaControl.h"
#include "platform/control/GraphicsControl.h"
#include "platform/services/DisplayServer.h"
#include "platform/services/Gamma.h"
#include "platform/services/Graphics.h"
#include "platform/services/Overlays.h"

#include <cmath>
#include <cstdio>
#include <iostream>

namespace kivo::sim {
namespace {
// The ID must parse as an unsigned 32-bit integer, or the call is a usage error.
std::uint32_t displayArgument(const std::string& text) {
    auto id = parseUInt32(text);
    if (!id) throw UsageError("ID must be a display identifier");
    return *id;
}

bool onOff(const std::string& text) {
    if (text == "on") return true;
    if (text == "off") return false;
    throw UsageError("expected on or off");
}

int gamma(const std::vector<std::string>& arguments) {
    // "reset" alone calls resetGammaTables with no display, and "reset ID" passes that display.
    // More than one ID falls through to the usage error.
    if (!arguments.empty() && arguments[0] == "reset" && arguments.size() <= 2) {
        if (arguments.size() == 2)
            platform::resetGammaTables(displayArgument(arguments[1]));
        else
            platform::resetGammaTables();
        std::cout << "The system's own gamma tables are shown again\n";
        return 0;
    }
    // refuse and unreadable share the same ID on|off parsing and differ only in which setter is
    // called.
    if (arguments.size() == 3 && (arguments[0] == "refuse" || arguments[0] == "unreadable")) {
        auto id = displayArgument(arguments[1]);
        bool on = onOff(arguments[2]);
        if (arguments[0] == "refuse")
            platform::setGammaWritesRefused(id, on);
        else
            platform::setGammaUnreadable(id, on);
        std::cout << "Gamma " << arguments[0] << " " << (on ? "on" : "off") << " for display " << id << "\n";
        return 0;
    }
    throw UsageError("expected reset [ID], refuse ID on|off or unreadable ID on|off");
}

int graphics(const std::vector<std::string>& arguments) {
    if (arguments.size() == 2 && arguments[0] == "device") {
        platform::setGraphicsDeviceAvailable(onOff(arguments[1]));
        std::cout << "Graphics device " << arguments[1] << "\n";
        return 0;
    }
    if (arguments.size() == 3 && arguments[0] == "edr") {
        auto id = displayArgument(arguments[1]);
        char* end = nullptr;
        // VALUE must fill the whole argument and be finite and at least 1: "1.5" is accepted,
        // while "0.8" and "2x" are not.
        double value = std::strtod(arguments[2].c_str(), &end);
        if (arguments[2].empty() || *end != '\0' || !std::isfinite(value) || value < 1.0)
            throw UsageError("VALUE must be a number of 1 or more");
        platform::setMaximumPotentialEDR(id, value);
        std::cout << "Display " << id << " maximum EDR " << value << "\n";
        return 0;
    }
    throw UsageError("expected device on|off or edr ID VALUE");
}

// Keeps four significant digits, so 0.123456 prints as 0.1235 and 123456 as 1.235e+05.
std::string number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.4g", value);
    return text;
}

// Lists only online displays. Each shows unreadable, the system tables when no writer is recorded,
// or the writing process with the last entry of each channel.
void showGamma(std::ostream& out) {
    bool any = false;
    for (const auto& display : platform::readDisplays()) {
        if (!display.online) continue;
        any = true;
        out << "  Display " << display.id << ": ";
        auto tables = platform::readGammaTables(display.id);
        if (!tables) {
            out << "unreadable\n";
            continue;
        }
        auto system = platform::systemGammaTables(display.id);
        auto writer = platform::gammaTablesWriter(display.id);
        if (!writer) {
            out << "system tables (" << tables->red.size() << " entries)\n";
            continue;
        }
        // Uses a channel's last table entry, or 0 when the channel is empty.
        auto last = [](const std::vector<float>& channel) { return channel.empty() ? 0.0 : channel.back(); };
        out << "written by process " << *writer << ", " << tables->red.size() << " entries, top red "
            << number(last(tables->red)) << " green " << number(last(tables->green)) << " blue "
            << number(last(tables->blue));
        // The ratio to the system's last red entry is printed only when that entry is positive,
        // which avoids dividing by zero; 0.5 over 1.0 prints "(0.5 of the system's)".
        if (last(system.red) > 0) out << " (" << number(last(tables->red) / last(system.red)) << " of the system's)";
        out << "\n";
    }
    // Printed when no display was online, including when there are no displays at all.
    if (!any) out << "  (no online displays)\n";
}

void showOverlays(std::ostream& out) {
    auto processes = platform::readOverlayWindows();
    if (processes.empty()) out << "  (none)\n";
    for (const auto& process : processes) {
        out << "  " << process.tool << " (process " << process.pid << ")\n";
        for (const auto& [name, window] : process.windows) {
            out << "    " << name << ": display " << window.displayID << ", frame " << number(window.x) << ","
                << number(window.y) << " " << number(window.width) << "x" << number(window.height) << ", level "
                << window.level << ", " << (window.visible ? "visible" : "hidden");
            // The optional fields appear only when they are set.
            if (window.dimAlpha) out << ", dimming " << number(*window.dimAlpha);
            if (window.alpha) out << ", alpha " << number(*window.alpha);
            if (window.value) out << ", showing " << number(*window.value);
            if (window.boost) {
                const auto& boost = *window.boost;
                // Only the first clearColor component is printed.
                out << ", boost " << (boost.hidden ? "hidden" : "shown") << (boost.paused ? " paused" : "") << " clear "
                    << number(boost.clearColor[0]);
                if (!boost.compositingFilter.empty()) out << " " << boost.compositingFilter;
            }
            out << "\n";
        }
    }
}

void showGraphics(std::ostream& out) {
    out << "  Device: " << (platform::graphicsDeviceAvailable() ? "present" : "missing") << "\n";
    for (const auto& screen : platform::readScreens())
        out << "  Screen " << screen.number << ": maximum EDR " << number(platform::maximumPotentialEDR(screen.number))
            << "\n";
}

// Orders 70 to 72 keep these three sections together and in this order.
const bool registered = [] {
    registerVerb({"gamma",
                  "  gamma reset [ID] | refuse ID on|off | unreadable ID on|off\n"
                  "                            reset displays' gamma tables or switch their faults",
                  gamma});
    registerVerb({"graphics",
                  "  graphics device on|off | edr ID VALUE\n"
                  "                            remove the graphics device or set a screen's EDR headroom",
                  graphics});
    registerShowSection({70, "Graphics", showGraphics});
    registerShowSection({71, "Gamma tables", showGamma});
    registerShowSection({72, "Overlay windows", showOverlays});
    return true;
}();
} // namespace
} // namespace kivo::sim

/*
 * Adds an audio verb with two settings. host-playback makes sounds also play on this computer
 * instead of only going to the journal, and the no-output fault takes the machine's audio output
 * away. An Audio show section, placed at 80, reports both settings.
 */
#include "Sim.h"

#include "platform/control/AudioControl.h"
#include "platform/services/Audio.h"

#include <iostream>

namespace kivo::sim {
namespace {
// Only the exact words on and off are accepted; "On" or "1" is a usage error.
bool onOff(const std::string& value) {
    if (value == "on") return true;
    if (value == "off") return false;
    throw UsageError("expected on or off, got \"" + value + "\"");
}

int audio(const std::vector<std::string>& arguments) {
    // Every form is exactly two words, a setting name and on or off, and the count is checked
    // before the name.
    if (arguments.size() != 2) throw UsageError("expected host-playback on|off or no-output on|off");
    const auto& what = arguments[0];
    if (what == "host-playback") {
        bool on = onOff(arguments[1]);
        platform::setAudioHostPlayback(on);
        std::cout << (on ? "Sounds also play through this computer's speakers\n"
                         : "Sounds are only recorded in the journal\n");
        return 0;
    }
    if (what == "no-output") {
        bool on = onOff(arguments[1]);
        platform::setAudioNoOutput(on);
        std::cout << (on ? "The machine has no audio output: nothing plays\n" : "The audio output is back\n");
        return 0;
    }
    throw UsageError("unknown audio setting \"" + what + "\"");
}

void showAudio(std::ostream& out) {
    auto settings = platform::audioSettings();
    out << "  Output: " << (settings.noOutput ? "none (fault: nothing plays)" : "available") << "\n";
    out << "  Host playback: " << (settings.hostPlayback ? "on" : "off") << "\n";
}

const bool registered = [] {
    registerVerb({"audio",
                  "  audio host-playback on|off | no-output on|off\n"
                  "                            also play sounds on this computer; take the output away (fault)",
                  audio});
    registerShowSection({80, "Audio", showAudio});
    return true;
}();
} // namespace
} // namespace kivo::sim

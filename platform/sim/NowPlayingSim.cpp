/*
 * Implements the nowplaying verb and the "Now playing" show section over the machine's simulated
 * now-playing state and framework setting. The set command passes each argument to apply, which
 * uses infoKey to map short key names, typedValue to turn typed text into values, and "-KEY" to
 * remove a key. It runs every assignment first on a scratch state and only then inside
 * changeNowPlaying, so a bad argument throws before anything is stored. The framework command
 * builds a NowPlayingFramework and installs it, and showNowPlaying reads both settings back and
 * describes each info value by its type.
 */
#include "Sim.h"

#include "common/AtomicFile.h"
#include "common/Text.h"
#include "platform/control/NowPlayingControl.h"
#include "platform/services/NowPlaying.h"

#include <cstdio>
#include <iostream>
#include <map>

namespace kivo::sim {
namespace {
using platform::NowPlayingValue;

// Short command-line names for the full info keys, built once on first use. Any name not listed
// here is used unchanged as a full key.
const std::map<std::string, std::string>& keyAliases() {
    static const std::map<std::string, std::string> aliases = {
        {"title", "kMRMediaRemoteNowPlayingInfoTitle"},
        {"artist", "kMRMediaRemoteNowPlayingInfoArtist"},
        {"album", "kMRMediaRemoteNowPlayingInfoAlbum"},
        {"artwork", "kMRMediaRemoteNowPlayingInfoArtworkData"},
        {"artwork-id", "kMRMediaRemoteNowPlayingInfoArtworkIdentifier"},
    };
    return aliases;
}

// An alias and its full key reach the same entry. An empty name is rejected, because "-" or
// ":number=1" would otherwise produce one.
std::string infoKey(const std::string& name) {
    if (name.empty()) throw UsageError("an info key is empty");
    auto it = keyAliases().find(name);
    return it != keyAliases().end() ? it->second : name;
}

// Text counts as UTF-8 only when decodeUTF8 returns it unchanged.
bool isUTF8(const std::string& text) { return decodeUTF8(text) == text; }

// Turns a TYPE and its text into a value. Strings and data keep their bytes, numbers keep number,
// and booleans keep 1 or 0 in number. The file type reads the named path and stores its contents
// as data, so only the bytes are kept, never the path.
NowPlayingValue typedValue(const std::string& type, const std::string& text) {
    NowPlayingValue value;
    if (type == "string") {
        // The machine keeps its state as JSON text, which holds only UTF-8.
        if (!isUTF8(text)) throw UsageError("a string value must be UTF-8");
        value.type = NowPlayingValue::Type::string;
        value.bytes = text;
    } else if (type == "number") {
        try {
            // stod stops at the first character it cannot use, so used is compared with the full
            // length: "2.5" gives 2.5 and "2.5s" is rejected. stod's own invalid_argument and
            // out_of_range are caught and reported the same way.
            std::size_t used = 0;
            value.number = std::stod(text, &used);
            if (used != text.size()) throw std::invalid_argument(text);
        } catch (const std::exception&) {
            throw UsageError("\"" + text + "\" is not a number");
        }
        value.type = NowPlayingValue::Type::number;
    } else if (type == "boolean") {
        if (text != "true" && text != "false") throw UsageError("a boolean is true or false");
        value.type = NowPlayingValue::Type::boolean;
        value.number = text == "true" ? 1 : 0;
    } else if (type == "data") {
        auto bytes = bytesOfHex(text);
        if (!bytes) throw UsageError("data is given as hex digits");
        value.type = NowPlayingValue::Type::data;
        value.bytes = *bytes;
    } else if (type == "file") {
        auto bytes = readFileIfExists(text);
        if (!bytes) throw UsageError("cannot read " + text);
        value.type = NowPlayingValue::Type::data;
        value.bytes = *bytes;
    } else {
        throw UsageError("unknown value type \"" + type + "\"");
    }
    return value;
}

// One assignment of "nowplaying set", applied to the state.
void apply(platform::NowPlayingState& state, const std::string& assignment) {
    // A leading '-' removes the key after alias lookup and does nothing when there is no info
    // dictionary; "-title" erases the title key.
    if (!assignment.empty() && assignment[0] == '-') {
        auto key = infoKey(assignment.substr(1));
        if (state.info) state.info->erase(key);
        return;
    }
    // The split is at the first '=', so the value may itself hold '=': "title=a=b" sets the title
    // to "a=b".
    auto equals = assignment.find('=');
    if (equals == std::string::npos) throw UsageError("expected NAME=VALUE, got \"" + assignment + "\"");
    auto name = assignment.substr(0, equals);
    auto text = assignment.substr(equals + 1);
    if (name == "pid") {
        auto pid = parseInt32(text);
        if (!pid) throw UsageError("pid must be a 32-bit integer");
        state.pid = *pid;
    } else if (name == "playing") {
        auto playing = parseInt32(text);
        // playing is stored in one byte, which is why values above 255 are refused.
        if (!playing || *playing < 0 || *playing > 255) throw UsageError("playing must be 0 to 255");
        state.playing = static_cast<std::uint8_t>(*playing);
    } else if (name == "info") {
        // none removes the dictionary and empty replaces it with an empty one. emplace on a
        // dictionary that is already present clears its old values.
        if (text == "none")
            state.info.reset();
        else if (text == "empty")
            state.info.emplace();
        else
            throw UsageError("info takes none or empty");
    } else {
        // Any other NAME is an info key, with an optional ":TYPE" that defaults to string.
        // "artist=X" stores the string X, and "album:data=00ff" stores the hex as data under the
        // album key. Setting a key creates the dictionary when info is none.
        auto colon = name.find(':');
        auto type = colon == std::string::npos ? std::string("string") : name.substr(colon + 1);
        auto key = infoKey(name.substr(0, colon));
        if (!state.info) state.info.emplace();
        (*state.info)[key] = typedValue(type, text);
    }
}

// Strings are printed quoted as they are, data only by its length, numbers with %g (a million
// prints as 1e+06), and booleans by comparing number with 0.
std::string describe(const NowPlayingValue& value) {
    switch (value.type) {
    case NowPlayingValue::Type::string: return "string \"" + value.bytes + "\"";
    case NowPlayingValue::Type::data: return "data, " + std::to_string(value.bytes.size()) + " bytes";
    case NowPlayingValue::Type::number: {
        char text[64];
        std::snprintf(text, sizeof text, "number %g", value.number);
        return text;
    }
    case NowPlayingValue::Type::boolean: return value.number != 0 ? "boolean true" : "boolean false";
    }
    // Reached only for a type value outside the listed cases.
    return "";
}

std::string describe(const platform::NowPlayingFramework& framework) {
    if (!framework.present) return "missing";
    if (!framework.missingEntryPoint.empty()) return "present without " + framework.missingEntryPoint;
    return "present";
}

int nowPlaying(const std::vector<std::string>& arguments) {
    if (arguments.empty()) throw UsageError("expected set ASSIGNMENT... or framework present|missing|without NAME");
    if (arguments[0] == "set") {
        if (arguments.size() < 2) throw UsageError("set needs at least one assignment");
        // Checked before anything changes, so a bad assignment changes nothing.
        platform::NowPlayingState check;
        for (std::size_t i = 1; i < arguments.size(); ++i) apply(check, arguments[i]);
        // changeNowPlaying returns the resulting state, and its pid, playing level and info count
        // are echoed back.
        auto state = platform::changeNowPlaying([&](platform::NowPlayingState& state) {
            for (std::size_t i = 1; i < arguments.size(); ++i) apply(state, arguments[i]);
        });
        std::cout << "Now playing: pid " << state.pid << ", playing " << int(state.playing) << ", "
                  << (state.info ? std::to_string(state.info->size()) + " info values" : std::string("no info"))
                  << "\n";
        return 0;
    }
    if (arguments[0] == "framework") {
        platform::NowPlayingFramework framework;
        // present keeps the default-constructed framework and changes no field.
        if (arguments.size() == 2 && arguments[1] == "present") {
        } else if (arguments.size() == 2 && arguments[1] == "missing") {
            framework.present = false;
        } else if (arguments.size() == 3 && arguments[1] == "without") {
            framework.missingEntryPoint = arguments[2];
        } else {
            throw UsageError("framework takes present, missing or without NAME");
        }
        // An invalid_argument from setNowPlayingFramework is reported as a calling mistake instead
        // of a runtime failure.
        try {
            platform::setNowPlayingFramework(framework);
        } catch (const std::invalid_argument& error) {
            throw UsageError(error.what());
        }
        std::cout << "Now-playing framework: " << describe(framework) << "\n";
        return 0;
    }
    throw UsageError("unknown nowplaying command \"" + arguments[0] + "\"");
}

void showNowPlaying(std::ostream& out) {
    auto state = platform::readNowPlaying();
    out << "  Framework: " << describe(platform::nowPlayingFramework()) << "\n";
    out << "  PID: " << state.pid << "\n";
    out << "  Playing: " << int(state.playing) << "\n";
    if (!state.info) {
        out << "  Info: none\n";
    } else {
        out << "  Info: " << state.info->size() << " values\n";
        for (const auto& [key, value] : *state.info) out << "    " << key << ": " << describe(value) << "\n";
    }
    // Reports how many info requests the platform side has answered.
    out << "  Info requests answered: " << platform::nowPlayingInfoRequests() << "\n";
}

// The show section's order of 90 places it after the sections with lower numbers.
const bool registered = [] {
    registerVerb({"nowplaying",
                  "  nowplaying set ASSIGNMENT...  change what plays, all at once: pid=N, playing=N,\n"
                  "                            info=none|empty, KEY=TEXT, KEY:TYPE=VALUE (string, number, boolean,\n"
                  "                            data as hex, file), -KEY removes; KEY is title, artist, album,\n"
                  "                            artwork, artwork-id or a full info key\n"
                  "  nowplaying framework present|missing|without ENTRY_POINT\n"
                  "                            install, remove or cripple the now-playing framework",
                  nowPlaying});
    registerShowSection({90, "Now playing", showNowPlaying});
    return true;
}();
} // namespace
} // namespace kivo::sim

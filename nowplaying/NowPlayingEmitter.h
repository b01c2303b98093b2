#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kivo::nowplaying {

// One value of the framework's now-playing info dictionary.
struct InfoValue {
    enum class Type { string, data, number, boolean };
    Type type = Type::string;
    std::string bytes; // text or data
    double number = 0;
};

using InfoDictionary = std::map<std::string, InfoValue>;

// The first six keys of an output line, plus the artwork bytes when the info has artwork data.
struct NowPlayingRecord {
    std::int32_t pid = 0;
    std::uint8_t playing = 0;
    std::string title;
    std::string artist;
    std::string album;
    std::string artworkKey;
    std::string artwork; // the artwork data's bytes (empty without artwork)
};

// Values of the wrong type count as absent; a missing dictionary behaves like an empty one.
NowPlayingRecord makeRecord(std::int32_t pid, std::uint8_t playing, const std::optional<InfoDictionary>& info);

// The record without "artwork" as compact JSON with sorted keys; nothing when it cannot be encoded.
std::optional<std::string> snapshotOf(const NowPlayingRecord& record);

// PID, title, artist and album, one per line.
std::string trackKeyOf(const NowPlayingRecord& record);

// The output line without its line feed; with "artwork" (Base64) when asked. Nothing when it cannot be
// encoded.
std::optional<std::string> encodeRecord(const NowPlayingRecord& record, bool withArtwork);

// Decides which now-playing answers become lines: one for every change of PID, playing state, title,
// artist, album or artwork key, with the artwork only when its key is new since the track last changed.
class NowPlayingEmitter {
  public:
    // The line to write (without the line feed), or nothing.
    std::optional<std::string> emit(std::int32_t pid, std::uint8_t playing, const std::optional<InfoDictionary>& info);

  private:
    // Absent and empty are the same.
    std::string lastArtworkKey_;
    std::string lastSnapshot_;
    std::string lastTrackKey_;
};

} // namespace kivo::nowplaying

/*
 * Turns one now-playing answer (PID, playing state, info dictionary) into a record, and
 * NowPlayingEmitter::emit decides whether that record becomes a line. Each answer passes through
 * makeRecord, then snapshotOf for comparison and trackKeyOf for telling tracks apart, and finally
 * encodeRecord for the written line. The emitter's three fields hold what the reader last
 * received, so emit must see answers in the order their lines are written.
 */
#include "nowplaying/NowPlayingEmitter.h"

#include "nowplaying/NowPlayingJson.h"

namespace kivo::nowplaying {
namespace {
constexpr const char* titleKey = "kMRMediaRemoteNowPlayingInfoTitle";
constexpr const char* artistKey = "kMRMediaRemoteNowPlayingInfoArtist";
constexpr const char* albumKey = "kMRMediaRemoteNowPlayingInfoAlbum";
constexpr const char* artworkDataKey = "kMRMediaRemoteNowPlayingInfoArtworkData";
constexpr const char* artworkIdentifierKey = "kMRMediaRemoteNowPlayingInfoArtworkIdentifier";

// Returns the entry only when it has the asked type, so a number stored under the title key reads
// as absent.
const InfoValue* valueOfType(const InfoDictionary& info, const char* key, InfoValue::Type type) {
    auto it = info.find(key);
    return it != info.end() && it->second.type == type ? &it->second : nullptr;
}

std::string textOf(const InfoDictionary& info, const char* key) {
    auto* value = valueOfType(info, key, InfoValue::Type::string);
    return value ? value->bytes : std::string();
}
} // namespace

NowPlayingRecord makeRecord(std::int32_t pid, std::uint8_t playing, const std::optional<InfoDictionary>& info) {
    NowPlayingRecord record;
    record.pid = pid;
    record.playing = playing;
    if (!info) return record;
    record.title = textOf(*info, titleKey);
    record.artist = textOf(*info, artistKey);
    record.album = textOf(*info, albumKey);
    // The key joins the identifier and the data's size. For example, identifier "a1" with 5000
    // bytes gives "a1-5000", and a missing identifier gives "-5000". Without data-typed artwork
    // the key stays empty.
    if (auto* data = valueOfType(*info, artworkDataKey, InfoValue::Type::data)) {
        record.artworkKey = textOf(*info, artworkIdentifierKey) + "-" + std::to_string(data->bytes.size());
        record.artwork = data->bytes;
    }
    return record;
}

std::optional<std::string> snapshotOf(const NowPlayingRecord& record) {
    return JsonObjectWriter()
        .add("album", record.album)
        .add("artist", record.artist)
        .add("artworkKey", record.artworkKey)
        .add("pid", record.pid)
        .add("playing", record.playing)
        .add("title", record.title)
        .finish();
}

std::string trackKeyOf(const NowPlayingRecord& record) {
    return std::to_string(record.pid) + "\n" + record.title + "\n" + record.artist + "\n" + record.album;
}

std::optional<std::string> encodeRecord(const NowPlayingRecord& record, bool withArtwork) {
    JsonObjectWriter writer;
    writer.add("pid", record.pid)
        .add("playing", record.playing)
        .add("title", record.title)
        .add("artist", record.artist)
        .add("album", record.album)
        .add("artworkKey", record.artworkKey);
    if (withArtwork) writer.add("artwork", base64Encode(record.artwork));
    return writer.finish();
}

std::optional<std::string> NowPlayingEmitter::emit(std::int32_t pid, std::uint8_t playing,
                                                   const std::optional<InfoDictionary>& info) {
    auto record = makeRecord(pid, playing, info);
    // A record that cannot be encoded is never written, so nothing about it is remembered either: the
    // next answer is judged against what the reader last received.
    auto snapshot = snapshotOf(record);
    if (!snapshot) return std::nullopt;

    auto trackKey = trackKeyOf(record);
    // A new track forgets the artwork sent for the last one.
    auto artworkKey = lastTrackKey_ == trackKey ? lastArtworkKey_ : std::string();

    bool withArtwork = false;
    // Artwork goes out only when the key is set and differs from the one remembered for this
    // track. After "a1-5000" was sent, a pause gives an unequal snapshot and a line without
    // artwork. A new title clears the remembered key, so "a1-5000" is sent again with its bytes.
    if (record.artworkKey.empty() || record.artworkKey == artworkKey) {
        // The snapshot holds every part of the track key, so an equal snapshot is the same track.
        if (*snapshot == lastSnapshot_) return std::nullopt;
    } else {
        withArtwork = true;
    }
    auto line = encodeRecord(record, withArtwork);
    // Nothing is remembered until a line exists, so a failed encode leaves the emitter as it was.
    if (!line) return std::nullopt;

    lastTrackKey_ = trackKey;
    lastSnapshot_ = *snapshot;
    // An answer without artwork keeps the key already sent for this track, so artwork that returns
    // under that key is not resent. The snapshot still records the empty key, so that answer
    // itself still produces a line.
    lastArtworkKey_ = record.artworkKey.empty() ? artworkKey : record.artworkKey;
    return line;
}

} // namespace kivo::nowplaying

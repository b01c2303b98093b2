/*
 * Tests for how a raw now-playing answer becomes a record and a JSON line. makeRecord takes the
 * title, artist and album only from string values, and artwork only from data values. It builds an
 * artworkKey from the identifier, a dash and the artwork byte count. snapshotOf and trackKeyOf
 * give the forms the emitter compares, and encodeRecord gives the line it writes.
 * NowPlayingEmitter::emit keeps state between calls: it returns a line only when the snapshot
 * differs from the last one sent, attaches artwork once per new key or track, and remembers
 * nothing from a record that fails to encode.
 */
#include "nowplaying/NowPlayingEmitter.h"

#include <gtest/gtest.h>

#include <vector>

namespace kivo::nowplaying {
namespace {

// These are the only keys a record reads; values under any other key, such as elapsed time below,
// never reach a line.
const std::string titleKey = "kMRMediaRemoteNowPlayingInfoTitle";
const std::string artistKey = "kMRMediaRemoteNowPlayingInfoArtist";
const std::string albumKey = "kMRMediaRemoteNowPlayingInfoAlbum";
const std::string artworkDataKey = "kMRMediaRemoteNowPlayingInfoArtworkData";
const std::string artworkIdentifierKey = "kMRMediaRemoteNowPlayingInfoArtworkIdentifier";

// InfoValue is built as {type, text, number}, and whichever field the type does not use is left
// empty or zero.
InfoValue text(const std::string& value) { return {InfoValue::Type::string, value, 0}; }
InfoValue data(const std::string& value) { return {InfoValue::Type::data, value, 0}; }
InfoValue number(double value) { return {InfoValue::Type::number, "", value}; }

// Title plus a fixed Artist and Album; an empty artworkId or artwork leaves that key out entirely
// rather than storing an empty value.
InfoDictionary track(const std::string& title, const std::string& artworkId = "", const std::string& artwork = "") {
    InfoDictionary info{{titleKey, text(title)}, {artistKey, text("Artist")}, {albumKey, text("Album")}};
    if (!artworkId.empty()) info[artworkIdentifierKey] = text(artworkId);
    if (!artwork.empty()) info[artworkDataKey] = data(artwork);
    return info;
}

TEST(NowPlayingRecord, TakesTextsAndArtworkOnlyFromValuesOfTheRightType) {
    struct Case {
        const char* name;
        std::optional<InfoDictionary> info;
        std::string title, artist, album, artworkKey;
    };
    // artworkKey is the identifier, a dash and the artwork's byte count: "cover" with 4 bytes
    // gives "cover-4". A missing or non-string identifier leaves just "-3" or "-2". Artwork that
    // is not data gives an empty key even when an identifier is present.
    const Case cases[] = {
        {"no dictionary", std::nullopt, "", "", "", ""},
        {"empty dictionary", InfoDictionary{}, "", "", "", ""},
        {"all texts", track("T"), "T", "Artist", "Album", ""},
        {"wrong types", InfoDictionary{{titleKey, number(3)}, {artistKey, data("x")}, {albumKey, number(1)}}, "", "",
         "", ""},
        {"artwork with identifier", track("T", "cover", "abcd"), "T", "Artist", "Album", "cover-4"},
        {"artwork without identifier", InfoDictionary{{artworkDataKey, data("abc")}}, "", "", "", "-3"},
        {"identifier of the wrong type",
         InfoDictionary{{artworkDataKey, data("ab")}, {artworkIdentifierKey, number(7)}}, "", "", "", "-2"},
        {"artwork that is not data", InfoDictionary{{artworkDataKey, text("abc")}, {artworkIdentifierKey, text("c")}},
         "", "", "", ""},
    };
    for (const auto& c : cases) {
        // 7 and 1 are the pid and playing values, which play no part in these checks.
        auto record = makeRecord(7, 1, c.info);
        EXPECT_EQ(record.title, c.title) << c.name;
        EXPECT_EQ(record.artist, c.artist) << c.name;
        EXPECT_EQ(record.album, c.album) << c.name;
        EXPECT_EQ(record.artworkKey, c.artworkKey) << c.name;
    }
}

// The snapshot orders keys alphabetically and escapes '/' as "\/". The track key joins pid, title,
// artist and album with newlines, unescaped, and leaves out playing and artwork. encodeRecord
// keeps a fixed field order and, when asked, appends the artwork as base64; one byte gives the key
// "id-1".
TEST(NowPlayingRecord, SnapshotSortsKeysAndLeavesTheArtworkOut) {
    auto record = makeRecord(-3, 1, track("T/1", "id", "\xff"));
    EXPECT_EQ(snapshotOf(record),
              R"({"album":"Album","artist":"Artist","artworkKey":"id-1","pid":-3,"playing":1,"title":"T\/1"})");
    EXPECT_EQ(trackKeyOf(record), "-3\nT/1\nArtist\nAlbum");
    EXPECT_EQ(
        encodeRecord(record, true),
        R"({"pid":-3,"playing":1,"title":"T\/1","artist":"Artist","album":"Album","artworkKey":"id-1","artwork":"\/w=="})");
}

TEST(NowPlayingRecord, PidAndPlayingAreWrittenAsTheFrameworkReportsThem) {
    // The minimum is written as -2147483647 - 1 because 2147483648 does not fit in an int literal.
    // Both extremes, this one and 255, must come out unchanged.
    auto record = makeRecord(-2147483647 - 1, 255, std::nullopt);
    EXPECT_EQ(encodeRecord(record, false),
              R"({"pid":-2147483648,"playing":255,"title":"","artist":"","album":"","artworkKey":""})");
}

struct Answer {
    std::int32_t pid;
    std::uint8_t playing;
    std::optional<InfoDictionary> info;
    std::optional<std::string> line; // what the emitter writes, nothing for no line
};

// A single emitter serves the whole sequence, so each expectation depends on everything emitted
// before it; the index labels failures.
void play(const std::vector<Answer>& answers) {
    NowPlayingEmitter emitter;
    for (std::size_t i = 0; i < answers.size(); ++i) {
        const auto& answer = answers[i];
        EXPECT_EQ(emitter.emit(answer.pid, answer.playing, answer.info), answer.line) << "answer " << i;
    }
}

// Only the first answer and real changes of pid or playing produce lines.
TEST(NowPlayingEmitter, WritesOneLinePerChangeAndNothingForRepeats) {
    play({
        {0, 0, std::nullopt, R"({"pid":0,"playing":0,"title":"","artist":"","album":"","artworkKey":""})"},
        {0, 0, std::nullopt, std::nullopt},
        // An empty dictionary reads the same as none.
        {0, 0, InfoDictionary{}, std::nullopt},
        {9, 1, track("A"), R"({"pid":9,"playing":1,"title":"A","artist":"Artist","album":"Album","artworkKey":""})"},
        {9, 1, track("A"), std::nullopt},
        {9, 0, track("A"), R"({"pid":9,"playing":0,"title":"A","artist":"Artist","album":"Album","artworkKey":""})"},
        {9, 0, track("A"), std::nullopt},
        // Values that are not part of a line change nothing.
        {9, 0,
         [] {
             auto info = track("A");
             info["kMRMediaRemoteNowPlayingInfoElapsedTime"] = number(12);
             return info;
         }(),
         std::nullopt},
    });
}

// Artwork is resent when the track key changes (title A to B, or pid 5 to 6) even if the key stays
// "cover-2", and when the key changes on the same track ("cover-2" to "cover-1"). An empty key in
// between does not make the emitter forget "cover-1", so that key's return sends only the line.
TEST(NowPlayingEmitter, SendsArtworkOncePerNewKeyAndAgainAfterATrackChange) {
    play({
        {5, 1, track("A", "cover", "\xff\xfe"),
         R"({"pid":5,"playing":1,"title":"A","artist":"Artist","album":"Album","artworkKey":"cover-2","artwork":"\/\/4="})"},
        {5, 1, track("A", "cover", "\xff\xfe"), std::nullopt},
        // Pausing repeats the artwork key but not the artwork.
        {5, 0, track("A", "cover", "\xff\xfe"),
         R"({"pid":5,"playing":0,"title":"A","artist":"Artist","album":"Album","artworkKey":"cover-2"})"},
        // Another track whose artwork has the same identifier and size gets it again.
        {5, 0, track("B", "cover", "\x01\x02"),
         R"({"pid":5,"playing":0,"title":"B","artist":"Artist","album":"Album","artworkKey":"cover-2","artwork":"AQI="})"},
        // New artwork on the same track.
        {5, 0, track("B", "cover", "\x01"),
         R"({"pid":5,"playing":0,"title":"B","artist":"Artist","album":"Album","artworkKey":"cover-1","artwork":"AQ=="})"},
        // Artwork gone and back on the same track: it was sent for this track already, so only the line goes.
        {5, 0, track("B"), R"({"pid":5,"playing":0,"title":"B","artist":"Artist","album":"Album","artworkKey":""})"},
        {5, 0, track("B", "cover", "\x01"),
         R"({"pid":5,"playing":0,"title":"B","artist":"Artist","album":"Album","artworkKey":"cover-1"})"},
        // A new application with the same texts is a new track.
        {6, 0, track("B", "cover", "\x01"),
         R"({"pid":6,"playing":0,"title":"B","artist":"Artist","album":"Album","artworkKey":"cover-1","artwork":"AQ=="})"},
    });
}

// Keys go x-2, then y-2, then y-2 again with nothing written, then x-2 with artwork again.
TEST(NowPlayingEmitter, EachChangeOfArtworkKeyOnOneTrackSendsTheArtwork) {
    // Only the last key sent is remembered, so going back to an earlier one sends it again.
    play({
        {1, 1, track("A", "x", "ab"),
         R"({"pid":1,"playing":1,"title":"A","artist":"Artist","album":"Album","artworkKey":"x-2","artwork":"YWI="})"},
        {1, 1, track("A", "y", "ab"),
         R"({"pid":1,"playing":1,"title":"A","artist":"Artist","album":"Album","artworkKey":"y-2","artwork":"YWI="})"},
        {1, 1, track("A", "y", "ab"), std::nullopt},
        {1, 1, track("A", "x", "ab"),
         R"({"pid":1,"playing":1,"title":"A","artist":"Artist","album":"Album","artworkKey":"x-2","artwork":"YWI="})"},
    });
}

// Failed encodes leave the remembered record at the first track, so the return of A with key c-1
// matches it and writes nothing. Only the change of playing then produces a line, without artwork.
TEST(NowPlayingEmitter, ARecordThatCannotBeEncodedIsNotRememberedAsSent) {
    play({
        {1, 1, track("A", "c", "z"),
         R"({"pid":1,"playing":1,"title":"A","artist":"Artist","album":"Album","artworkKey":"c-1","artwork":"eg=="})"},
        // Not UTF-8: no line.
        {1, 1, track("\xff", "c", "z"), std::nullopt},
        {1, 1, track("\xff", "c", "z"), std::nullopt},
        // The reader still has the first track with its artwork, so its return writes nothing.
        {1, 1, track("A", "c", "z"), std::nullopt},
        {1, 0, track("A", "c", "z"),
         R"({"pid":1,"playing":0,"title":"A","artist":"Artist","album":"Album","artworkKey":"c-1"})"},
    });
}

// With nothing ever sent, the first record that encodes is written as the first line.
TEST(NowPlayingEmitter, AFailedFirstRecordLeavesTheFirstLineToTheNextGoodOne) {
    play({
        {1, 1, track("\xc3"), std::nullopt},
        {1, 1, track("ok"), R"({"pid":1,"playing":1,"title":"ok","artist":"Artist","album":"Album","artworkKey":""})"},
    });
}

} // namespace
} // namespace kivo::nowplaying

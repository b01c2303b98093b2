/*
 * Tests a most-recent-first memory of mice in which each entry holds an id, a name and the keys
 * that entry owns. remember and replaceKey reorder and rename entries, claimKey and remember move
 * keys between entries, and the codec writes "keys" only when they say more than the id. The
 * memory is stored as JSON data under mouseMemoryDefaultsKey, and migrateDeviceKeys uses it to
 * pair a connected mouse's key with the remembered entry that mouse continues.
 */
#include "mouse/MouseDeviceNames.h"

#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {
using nlohmann::json;
using Entry = MouseDeviceNames::Entry;

// Keys k1 to k21 are remembered in order and each new one goes to the front, so k21 leads, k2 is
// last and k1, the oldest, is dropped once the list passes twenty. An entry built from a key alone
// owns just that key.
TEST(MouseDeviceNames, RememberKeepsTheNewestTwentyAndAKnownName) {
    MouseDeviceNames names;
    for (int i = 1; i <= 21; ++i)
        names.remember(std::string("k").append(std::to_string(i)), std::string("m").append(std::to_string(i)));
    ASSERT_EQ(names.entries.size(), 20u);
    EXPECT_EQ(names.entries.front(), (Entry{"k21", "m21", {"k21"}}));
    EXPECT_EQ(names.entries.back(), (Entry{"k2", "m2", {"k2"}}));
    EXPECT_FALSE(names.lookup("k1"));

    // Remembering a known key with an empty name moves its entry to the front and keeps "m5". The
    // size stays 20 because no second entry is made.
    names.remember("k5", "");
    EXPECT_EQ(names.entries.front(), (Entry{"k5", "m5", {"k5"}}));
    EXPECT_EQ(names.entries.size(), 20u);
    names.remember("k5", "Renamed");
    EXPECT_EQ(names.lookup("k5"), "Renamed");
    // An unknown key with an empty name still gets an entry, so lookup gives an empty name rather
    // than nothing.
    names.remember("new", "");
    EXPECT_EQ(names.lookup("new"), "");
}

// The entry for "b" takes key "c" in b's position and the old "c" entry is removed. An empty name
// keeps "B", while a non-empty one renames the entry, as with "Zed".
TEST(MouseDeviceNames, ReplaceKeyMovesAnEntryInItsPlace) {
    MouseDeviceNames names{{{"a", "A"}, {"b", "B"}, {"c", "C"}}};
    names.replaceKey("b", "c", "");
    EXPECT_EQ(names.entries, (std::vector<Entry>{{"a", "A"}, {"c", "B"}}));
    names.replaceKey("a", "z", "Zed");
    EXPECT_EQ(names.entries, (std::vector<Entry>{{"z", "Zed"}, {"c", "B"}}));
    names.replaceKey("missing", "z", "X"); // the new key's entry goes even when the old one is unknown
    EXPECT_EQ(names.entries, (std::vector<Entry>{{"c", "B"}}));
}

// Both entries own only their id, so the encoding holds just "id" and "name", and an empty name is
// still written.
TEST(MouseDeviceNames, CodecRoundTripsAndRejectsIncompleteEntries) {
    MouseDeviceNames names{{{"serial:1:2:X", "Desk", {"serial:1:2:X"}}, {"model:1:2::", "", {"model:1:2::"}}}};
    auto json = encodeMouseDeviceNames(names);
    EXPECT_EQ(json,
              (nlohmann::json{
                  {"entries", {{{"id", "serial:1:2:X"}, {"name", "Desk"}}, {{"id", "model:1:2::"}, {"name", ""}}}}}));
    EXPECT_EQ(decodeMouseDeviceNames(json), names);
    // Members other than "entries" are ignored, and an empty array decodes to an empty memory.
    EXPECT_EQ(decodeMouseDeviceNames({{"entries", json::array()}, {"other", 1}}), MouseDeviceNames());
    // The cases are a non-object, "entries" that is not an array, a missing name, a non-string
    // name and an entry that is not an object. Each one throws std::invalid_argument.
    for (const auto* bad : {R"([])", R"({"entries": 1})", R"({"entries": [{"id": "k"}]})",
                            R"({"entries": [{"id": "k", "name": 2}]})", R"({"entries": [1]})"})
        EXPECT_THROW(decodeMouseDeviceNames(json::parse(bad)), std::invalid_argument) << bad;
}

TEST(MouseDeviceNames, EachMouseKeepsTheKeysItOwnsAndAValueWithoutThemOwnsItsKey) {
    MouseDeviceNames names;
    names.remember("a", "A");
    names.remember("b", "B");
    // remember puts "b" at the front, so entries[1] is the older "a" entry, which owns its own
    // key.
    EXPECT_TRUE(names.entries[1].owns("a"));
    names.replaceKey("a", "c", "");
    EXPECT_FALSE(names.find("c")->owns("c")) << "moved, without owning the new key";
    // claimKey adds "c" in front of the keys the entry already owns, so they read c, a.
    names.claimKey("c", "c");
    EXPECT_EQ(names.find("c")->keys, (std::vector<std::string>{"c", "a"}));
    names.remember("a", ""); // chosen as a mouse of its own: "a" is no longer the other mouse's
    EXPECT_EQ(names.find("c")->keys, (std::vector<std::string>{"c"}));
    EXPECT_EQ(names.find("a")->keys, (std::vector<std::string>{"a"}));

    // Stored: "keys" only where they say more than the id, so a reader of "id" and "name" alone reads
    // the same mice, and a value without them reads as each mouse owning its id.
    names.claimKey("c", "d");
    auto json = encodeMouseDeviceNames(names);
    EXPECT_EQ(json, (nlohmann::json{{"entries",
                                     {{{"id", "a"}, {"name", ""}},
                                      {{"id", "b"}, {"name", "B"}},
                                      {{"id", "c"}, {"keys", json::array({"d", "c"})}, {"name", "A"}}}}}));
    EXPECT_EQ(decodeMouseDeviceNames(json), names);
    // An entry read without "keys" owns its id alone.
    EXPECT_EQ(decodeMouseDeviceNames(json::parse(R"({"entries": [{"id": "k", "name": "N"}]})")).entries,
              (std::vector<Entry>{{"k", "N", {"k"}}}));
    EXPECT_THROW(decodeMouseDeviceNames(json::parse(R"({"entries": [{"id": "k", "name": "N", "keys": [1]}]})")),
                 std::invalid_argument);
}

// TempMachine gives an empty defaults store, so the first load finds nothing.
TEST(MouseDeviceNames, StoredUnderMouseMemoryAndUnreadableValuesReadAsNothing) {
    test::TempMachine machine;
    auto& defaults = platform::UserDefaults::standard();
    EXPECT_FALSE(loadMouseDeviceNames(defaults));
    MouseDeviceNames names{{{"serial:1:2:X", "Desk", {"serial:1:2:X"}}}};
    saveMouseDeviceNames(defaults, names);
    EXPECT_EQ(loadMouseDeviceNames(defaults), names);
    auto data = defaults.data(mouseMemoryDefaultsKey);
    ASSERT_TRUE(data);
    // The stored bytes are compact JSON, with "keys" left out because the entry owns only its id.
    EXPECT_EQ(std::string(data->begin(), data->end()), R"({"entries":[{"id":"serial:1:2:X","name":"Desk"}]})");

    using platform::DefaultValue;
    // Bytes "{}" lack "entries", "x" is not JSON, and the third value is a string rather than
    // data. Each one loads as nothing.
    for (const auto& value :
         {DefaultValue::data({'{', '}'}), DefaultValue::data({'x'}), DefaultValue::string(R"({"entries":[]})")}) {
        defaults.set(mouseMemoryDefaultsKey, value);
        EXPECT_FALSE(loadMouseDeviceNames(defaults));
    }
}

// Each case gives the connected mice as key and name pairs, the remembered memory, and the
// expected pair of connected key and remembered key, or nullopt. The keys take serial:, location:
// and model: forms with vendor and product numbers after the prefix.
TEST(MigrateDeviceKeys, FindsTheRememberedMouseThatAConnectedOneContinues) {
    using Connected = std::vector<std::pair<std::string, std::string>>;
    using Result = std::optional<std::pair<std::string, std::string>>;
    struct Case {
        const char* what;
        Connected connected;
        MouseDeviceNames memory;
        Result result;
        // These are connected keys that already have records of their own, and a case's expected
        // result depends on them.
        std::set<std::string> withRecords = {};
    };
    const std::vector<Case> cases = {
        {"the newest remembered mouse that is connected",
         {{"serial:1:1:A", "A"}, {"serial:1:2:B", "B"}},
         {{{"serial:1:2:B", "B"}, {"serial:1:1:A", "A"}}},
         std::pair("serial:1:2:B", "serial:1:2:B")},
        {"the same name under another product of the vendor",
         {{"location:12:346:USB:7", "MX"}},
         {{{"serial:12:345:A", "MX"}}},
         std::pair("location:12:346:USB:7", "serial:12:345:A")},
        {"not another serial number of the same product",
         {{"serial:12:345:B", "MX"}},
         {{{"serial:12:345:A", "MX"}}},
         std::nullopt},
        {"the same model at another port",
         {{"location:12:345:USB:9", "Other name"}},
         {{{"location:12:345:USB:7", "Mouse"}}},
         std::pair("location:12:345:USB:9", "location:12:345:USB:7")},
        {"not when two such mice are new",
         {{"location:12:345:USB:9", "M"}, {"location:12:345:USB:10", "M"}},
         {{{"location:12:345:USB:7", "M"}}},
         std::nullopt},
        {"a remembered model key of a connection that ended",
         {{"model:12:345:Bluetooth:M:connection:901", "M"}},
         {{{"model:12:345:Bluetooth:M:connection:900", "M"}}},
         std::pair("model:12:345:Bluetooth:M:connection:901", "model:12:345:Bluetooth:M:connection:900")},
        {"a name match of another vendor does not count",
         {{"location:13:346:USB:7", "MX"}},
         {{{"serial:12:345:A", "MX"}}},
         std::nullopt},
        {"a key that does not parse matches nothing", {{"usb:1:2", "M"}}, {{{"usb:1:3", "M"}}}, std::nullopt},
        {"connected mice that are remembered are not new",
         {{"location:12:345:USB:9", "M"}},
         {{{"location:12:345:USB:7", "M"}, {"location:12:345:USB:9", "M"}}},
         std::pair("location:12:345:USB:9", "location:12:345:USB:9")},
        {"an older entry is tried when the newest finds nothing",
         {{"location:5:6:USB:2", "Pad"}},
         {{{"serial:9:9:Q", "Q"}, {"location:5:6:USB:1", "Pad"}}},
         std::pair("location:5:6:USB:2", "location:5:6:USB:1")},
        {"nothing remembered", {{"serial:1:1:A", "A"}}, {}, std::nullopt},
        {"a serial key stored with a no-break space the serial number is now trimmed of",
         {{"serial:12:345:X1", "MX"}},
         {{{"serial:12:345:X1\u00A0", "MX"}}},
         std::pair("serial:12:345:X1", "serial:12:345:X1\u00A0")},
        {"a model key whose transport and product ended in separators",
         {{"model:12:345:USB:Desk", "Desk"}},
         {{{"model:12:345:\u2028USB\u3000:Desk\u2029", "Desk"}}},
         std::pair("model:12:345:USB:Desk", "model:12:345:\u2028USB\u3000:Desk\u2029")},
        {"never a mouse with records of its own",
         {{"location:12:345:USB:9", "M"}},
         {{{"location:12:345:USB:7", "M"}}},
         std::nullopt,
         {"location:12:345:USB:9"}},
        {"a remembered mouse back at a key it owns is itself again",
         {{"location:12:345:USB:9", "M"}},
         {{{"location:12:345:USB:7", "M", {"location:12:345:USB:7", "location:12:345:USB:9"}}}},
         std::pair("location:12:345:USB:9", "location:12:345:USB:7"),
         {"location:12:345:USB:9"}},
        {"a key another remembered mouse owns is that mouse's",
         {{"location:12:345:USB:9", "M"}},
         {{{"location:12:345:USB:7", "M", {"location:12:345:USB:7"}},
           {"serial:1:1:Z", "Z", {"serial:1:1:Z", "location:12:345:USB:9"}}}},
         std::pair("location:12:345:USB:9", "serial:1:1:Z")},
    };
    // The third argument is passed empty in every case.
    for (const auto& c : cases)
        EXPECT_EQ(migrateDeviceKeys(c.connected, c.memory, {}, c.withRecords), c.result) << c.what;
}

} // namespace
} // namespace kivo

/*
 * Tests how a display list is decoded from JSON text and encoded back, how display modes are
 * labelled, compared and hashed, the string keys built from a record's hardware fields, two set
 * helpers, and a decoder for a report of DDC controls. Most tests start from one complete record
 * built by recordJSON and change a single field through a lambda. They then check either the
 * decoded field or that DisplayListError is thrown. Each table of cases runs in a loop under
 * SCOPED_TRACE, so a failure names its case. The locale test changes the process's LC_NUMERIC and
 * restores it before checking.
 */
#include "common/DisplayRecord.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cmath>
#include <limits>
#include <string>

namespace kivo {
namespace {
using nlohmann::json;

// Only the id varies between calls, so two modes built here differ only in id; the check on
// modes[1] in DecodesEveryField relies on this.
json modeJSON(int id = 1) {
    return {{"id", id},           {"width", 1440},       {"height", 900},
            {"pixelWidth", 2880}, {"pixelHeight", 1800}, {"refreshRate", 59.94},
            {"usable", true}};
}

// A record with every key set, two modes (ids 1 and 2) and currentModeID 1; the negative originX
// shows that signed origins decode. Each case takes a fresh copy, so one case's change never
// carries over to the next.
json recordJSON() {
    return {{"id", 3},
            {"online", true},
            {"active", true},
            {"builtin", false},
            {"vendor", 1552},
            {"model", 41234},
            {"serial", 77},
            {"rotation", 90.0},
            {"mirrorOf", 0},
            {"originX", -1440},
            {"originY", 120},
            {"currentModeID", 1},
            {"modes", json::array({modeJSON(1), modeJSON(2)})}};
}

// Goes through dump() so the decoder receives text, the same form it would get from outside.
std::vector<DisplayRecord> decode(const json& list) { return decodeDisplayList(list.dump()); }

TEST(DisplayListDecoder, DecodesEveryField) {
    auto records = decode(json::array({recordJSON()}));
    ASSERT_EQ(records.size(), 1u);
    const auto& record = records[0];
    EXPECT_EQ(record.id, 3u);
    EXPECT_TRUE(record.online);
    EXPECT_TRUE(record.active);
    EXPECT_FALSE(record.builtin);
    EXPECT_EQ(record.vendor, 1552u);
    EXPECT_EQ(record.model, 41234u);
    EXPECT_EQ(record.serial, 77u);
    EXPECT_EQ(record.rotation, 90.0);
    EXPECT_EQ(record.mirrorOf, 0u);
    EXPECT_EQ(record.originX, -1440);
    EXPECT_EQ(record.originY, 120);
    EXPECT_EQ(record.currentModeID, 1);
    ASSERT_EQ(record.modes.size(), 2u);
    EXPECT_EQ(record.modes[1], (DisplayMode{2, 1440, 900, 2880, 1800, 59.94, true}));
}

TEST(DisplayListDecoder, AcceptsWhatTheFormatAllows) {
    struct Case {
        const char* name;
        std::function<void(json&)> change;
        std::function<void(const DisplayRecord&)> check;
    };
    const std::vector<Case> cases = {
        {"no current mode", [](json& r) { r.erase("currentModeID"); },
         [](const DisplayRecord& r) { EXPECT_FALSE(r.currentModeID); }},
        {"null current mode", [](json& r) { r["currentModeID"] = nullptr; },
         [](const DisplayRecord& r) { EXPECT_FALSE(r.currentModeID); }},
        {"unknown keys",
         [](json& r) {
             r["brightness"] = "high";
             r["modes"][0]["scale"] = 2;
         },
         [](const DisplayRecord& r) { EXPECT_EQ(r.modes.size(), 2u); }},
        {"whole doubles",
         [](json& r) {
             // Writing 3.0 for the unsigned id and the integer 180 for the double rotation still
             // decodes, so a number is accepted by its value, not by the kind of JSON number it
             // was written as.
             r["id"] = 3.0;
             r["rotation"] = 180;
             r["modes"][0]["refreshRate"] = 60;
         },
         [](const DisplayRecord& r) {
             EXPECT_EQ(r.id, 3u);
             EXPECT_EQ(r.rotation, 180.0);
         }},
        {"largest values",
         [](json& r) {
             // These are the extremes of each type: 4294967295 is the largest uint32, originX
             // takes the smallest int64, and -2147483648 is the smallest int32 mode id. The
             // rejection test checks one step past the id and mode id limits.
             r["id"] = 4294967295u;
             r["originX"] = std::numeric_limits<std::int64_t>::min();
             r["modes"][0]["id"] = -2147483648LL;
         },
         [](const DisplayRecord& r) {
             EXPECT_EQ(r.id, 4294967295u);
             EXPECT_EQ(r.originX, std::numeric_limits<std::int64_t>::min());
             EXPECT_EQ(r.modes[0].id, std::numeric_limits<std::int32_t>::min());
         }},
        {"empty modes", [](json& r) { r["modes"] = json::array(); },
         [](const DisplayRecord& r) { EXPECT_TRUE(r.modes.empty()); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto record = recordJSON();
        c.change(record);
        // at(0) throws instead of reading past the end if the decoder returned no record.
        c.check(decode(json::array({record})).at(0));
    }
    // An empty array is valid and decodes to no records.
    EXPECT_TRUE(decodeDisplayList("[]").empty());
}

TEST(DisplayListDecoder, RejectsEachMalformedRecordAsAWhole) {
    struct Case {
        std::string name;
        std::function<void(json&)> change;
    };
    std::vector<Case> cases;
    // One case per required record key; currentModeID is left out because a missing one is
    // accepted.
    for (const char* key : {"id", "online", "active", "builtin", "vendor", "model", "serial", "rotation", "mirrorOf",
                            "originX", "originY", "modes"})
        cases.push_back({std::string("lacks ") + key, [key](json& r) { r.erase(key); }});
    // Erasing from the second mode shows that a broken later mode fails the record too, not just
    // the first mode.
    for (const char* key : {"id", "width", "height", "pixelWidth", "pixelHeight", "refreshRate", "usable"})
        cases.push_back({std::string("mode lacks ") + key, [key](json& r) { r["modes"][1].erase(key); }});
    // Booleans must be JSON booleans, not 1 or "true". Numbers may not be text or null. Unsigned
    // fields reject negatives, and id rejects 4294967296 and 3.5. Mode id and currentModeID are
    // limited to the int32 range, so 2147483648 and -2147483649 fail.
    const std::vector<Case> values = {
        {"boolean holding a number", [](json& r) { r["online"] = 1; }},
        {"boolean holding text", [](json& r) { r["builtin"] = "true"; }},
        {"modes not an array", [](json& r) { r["modes"] = json::object(); }},
        {"mode not an object", [](json& r) { r["modes"][0] = 5; }},
        {"rotation as text", [](json& r) { r["rotation"] = "90"; }},
        {"rotation null", [](json& r) { r["rotation"] = nullptr; }},
        {"usable as a number", [](json& r) { r["modes"][0]["usable"] = 1; }},
        {"negative id", [](json& r) { r["id"] = -1; }},
        {"id too large", [](json& r) { r["id"] = 4294967296LL; }},
        {"fractional id", [](json& r) { r["id"] = 3.5; }},
        {"negative vendor", [](json& r) { r["vendor"] = -5; }},
        {"model too large", [](json& r) { r["model"] = 1e10; }},
        {"negative serial", [](json& r) { r["serial"] = -77; }},
        {"negative mirror source", [](json& r) { r["mirrorOf"] = -2; }},
        {"mode id too large", [](json& r) { r["modes"][0]["id"] = 2147483648LL; }},
        {"mode id too small", [](json& r) { r["modes"][0]["id"] = -2147483649LL; }},
        {"current mode out of range", [](json& r) { r["currentModeID"] = 2147483648LL; }},
        {"current mode as text", [](json& r) { r["currentModeID"] = "1"; }},
        {"origin as text", [](json& r) { r["originY"] = "0"; }},
        {"origin fractional", [](json& r) { r["originX"] = 0.5; }},
        {"record not an object", [](json& r) { r = json::array(); }},
    };
    cases.insert(cases.end(), values.begin(), values.end());
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto broken = recordJSON();
        c.change(broken);
        // A good record before the broken one does not survive: nothing of the list is used.
        EXPECT_THROW(decode(json::array({recordJSON(), broken})), DisplayListError);
    }
    // Text that is not an array of records: an object, a string, an unclosed bracket, empty text,
    // an array holding a number, and null.
    for (const char* text : {"{}", "\"list\"", "[", "", "[1]", "null"}) {
        SCOPED_TRACE(text);
        EXPECT_THROW(decodeDisplayList(text), DisplayListError);
    }
}

TEST(DisplayListEncoder, WritesOneCompactLineThatDecodesBack) {
    DisplayRecord record;
    record.id = 7;
    record.online = true;
    record.vendor = 1;
    // The rotation here and the refresh rate below are not finite; the decode checks further down
    // show that both are written as 0.
    record.rotation = std::numeric_limits<double>::quiet_NaN();
    record.originX = -12;
    record.currentModeID = 4;
    record.modes = {DisplayMode{4, 800, 600, 800, 600, std::numeric_limits<double>::infinity(), true}};
    DisplayRecord offline;
    offline.id = 8;
    auto text = encodeDisplayList({record, offline});
    // No spaces or line breaks: the whole list is one compact line.
    EXPECT_EQ(text.find_first_of(" \n"), std::string::npos);
    // rfind from position 0 is a prefix test. It fixes the order of the first keys and shows that
    // unset active and builtin are written as false.
    EXPECT_EQ(text.rfind("[{\"id\":7,\"online\":true,\"active\":false,\"builtin\":false,\"vendor\":1,", 0), 0u);
    // The search starts at the second record, which has no currentModeID; the key is left out of
    // that record instead of being written as null.
    EXPECT_EQ(text.find("currentModeID", text.find("\"id\":8")), std::string::npos);
    auto back = decodeDisplayList(text);
    ASSERT_EQ(back.size(), 2u);
    EXPECT_EQ(back[0].rotation, 0.0); // not finite is written as 0
    EXPECT_EQ(back[0].modes[0].refreshRate, 0.0);
    EXPECT_EQ(back[0].currentModeID, 4);
    // The record built with only an id comes back equal, so the default values of every other
    // field survive the round trip.
    EXPECT_EQ(back[1], offline);
}

TEST(DisplayModeLabel, SizeHiDPIAndRate) {
    struct Case {
        DisplayMode mode;
        std::string label;
    };
    // HiDPI appears when the pixel size is larger in either direction (1536 against 768), but not
    // when it is smaller (512 × 384). The rate is left out at 0 and at 1.0. 59.9401 is shown as
    // 59.94, and whole or shorter rates such as 60 and 1.5 keep no trailing zeros.
    const std::vector<Case> cases = {
        {{1, 1440, 900, 2880, 1800, 60, true}, "1440 × 900 HiDPI · 60 Hz"},
        {{1, 1440, 900, 1440, 900, 60, true}, "1440 × 900 · 60 Hz"},
        {{1, 1512, 982, 3024, 1964, 120, true}, "1512 × 982 HiDPI · 120 Hz"},
        {{1, 2560, 1440, 2560, 1440, 59.9401, true}, "2560 × 1440 · 59.94 Hz"},
        {{1, 1024, 768, 1024, 768, 0, true}, "1024 × 768"},
        {{1, 1024, 768, 1024, 768, 1.0, true}, "1024 × 768"},
        {{1, 1024, 768, 1024, 768, 1.5, true}, "1024 × 768 · 1.5 Hz"},
        {{1, 1024, 768, 1024, 1536, 75, true}, "1024 × 768 HiDPI · 75 Hz"}, // more pixels in one direction
        {{1, 1024, 768, 512, 384, 75, true}, "1024 × 768 · 75 Hz"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.mode.label(), c.label);
    // The argument sets the decimal separator, so "," turns 59.94 into 59,94.
    EXPECT_EQ((DisplayMode{1, 800, 600, 800, 600, 59.94, true}).label(","), "800 × 600 · 59,94 Hz");
}

// The application runs under the user's C locale (the toolkit sets it at start-up), which may write
// numbers with a decimal comma; the label must still come out whole and use only the separator given.
TEST(DisplayModeLabel, DoesNotDependOnTheProcessLocale) {
    // Copied into a std::string because the text that setlocale returns may be overwritten by the
    // next setlocale call.
    const std::string previous = std::setlocale(LC_NUMERIC, nullptr);
    const char* commaLocale = nullptr;
    // The first of these locales that is installed is used; if none is, the test is skipped.
    for (const char* name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8", "nl_NL.UTF-8"})
        if (std::setlocale(LC_NUMERIC, name)) {
            commaLocale = name;
            break;
        }
    if (!commaLocale) GTEST_SKIP() << "no locale with a decimal comma is installed";
    const DisplayMode whole{1, 1920, 1080, 1920, 1080, 60, true};
    const DisplayMode fraction{1, 2560, 1440, 2560, 1440, 59.9401, true};
    const auto wholeLabel = whole.label();
    const auto fractionLabel = fraction.label();
    const auto fractionWithComma = fraction.label(",");
    // The labels are built while the comma locale is active, and the locale is restored before any
    // check, so later tests run under the previous one.
    std::setlocale(LC_NUMERIC, previous.c_str());
    EXPECT_EQ(wholeLabel, "1920 × 1080 · 60 Hz") << commaLocale;
    EXPECT_EQ(fractionLabel, "2560 × 1440 · 59.94 Hz") << commaLocale;
    EXPECT_EQ(fractionWithComma, "2560 × 1440 · 59,94 Hz") << commaLocale;
}

TEST(DisplayModeValue, EqualAndHashedOnAllSevenFields) {
    DisplayMode a{1, 800, 600, 1600, 1200, 60, true};
    DisplayModeHash hash;
    // An equal copy must hash alike; the loop below checks only inequality, one changed field at a
    // time across all seven.
    EXPECT_EQ(hash(a), hash(DisplayMode(a)));
    for (auto change : std::vector<std::function<void(DisplayMode&)>>{
             [](DisplayMode& m) { m.id = 2; }, [](DisplayMode& m) { m.width = 1; },
             [](DisplayMode& m) { m.height = 1; }, [](DisplayMode& m) { m.pixelWidth = 1; },
             [](DisplayMode& m) { m.pixelHeight = 1; }, [](DisplayMode& m) { m.refreshRate = 30; },
             [](DisplayMode& m) { m.usable = false; }}) {
        auto b = a;
        change(b);
        EXPECT_NE(a, b);
    }
}

TEST(DisplayKeys, IdentityHardwareAndNameCacheKeys) {
    struct Case {
        bool builtin;
        std::uint32_t serial;
        std::uint32_t id;
        std::string identity, hardware, nameCache;
    };
    // Built-in identity is built-in-vendor-model, leaving out both serial and id. External
    // identity ends in the serial, or in the id when the serial is 0. hardwareKey is always
    // vendor-model-serial, and nameCacheKey puts the builtin flag as true or false in front of it.
    const std::vector<Case> cases = {
        {true, 0, 3, "built-in-1552-41234", "1552-41234-0", "true-1552-41234-0"},
        {true, 77, 3, "built-in-1552-41234", "1552-41234-77", "true-1552-41234-77"},
        {false, 0, 3, "external-1552-41234-3", "1552-41234-0", "false-1552-41234-0"},
        {false, 77, 3, "external-1552-41234-77", "1552-41234-77", "false-1552-41234-77"},
    };
    for (const auto& c : cases) {
        DisplayRecord record;
        record.id = c.id;
        record.builtin = c.builtin;
        record.vendor = 1552;
        record.model = 41234;
        record.serial = c.serial;
        EXPECT_EQ(record.identityKey(), c.identity);
        EXPECT_EQ(record.hardwareKey(), c.hardware);
        EXPECT_EQ(record.nameCacheKey(), c.nameCache);
    }
    // keyBase cuts at the first '#' and returns a key that has none unchanged.
    EXPECT_EQ(keyBase("1552-41234-0#3"), "1552-41234-0");
    EXPECT_EQ(keyBase("1552-41234-0#3#4"), "1552-41234-0");
    EXPECT_EQ(keyBase("1552-41234-0"), "1552-41234-0");
}

TEST(DisplayKeys, TwinsWithoutSerialsAreTellApartOnlyByIdentity) {
    DisplayRecord a, b;
    a.vendor = b.vendor = 5;
    a.model = b.model = 6;
    a.id = 3;
    b.id = 4;
    // Without serials, two externals of the same vendor and model differ only through their ids.
    EXPECT_NE(a.identityKey(), b.identityKey());
    EXPECT_EQ(a.hardwareKey(), b.hardwareKey());
    a.serial = b.serial = 9;
    // With equal serials the identities coincide, and keysOccurringOnce drops both, leaving only
    // the key seen once.
    EXPECT_EQ(a.identityKey(), b.identityKey());
    EXPECT_EQ(keysOccurringOnce({a.identityKey(), b.identityKey(), "built-in-1-2"}),
              (std::set<std::string>{"built-in-1-2"}));
}

TEST(DisplaySetHelpers, KeysOccurringOnce) {
    EXPECT_TRUE(keysOccurringOnce({}).empty());
    // A key that repeats is removed entirely: "a" appears three times and is absent from the
    // result.
    EXPECT_EQ(keysOccurringOnce({"a", "b", "a", "c", "a"}), (std::set<std::string>{"b", "c"}));
}

TEST(DisplaySetHelpers, HasAnotherCommonDisplay) {
    using Set = std::set<std::uint32_t>;
    struct Case {
        Set a, b;
        bool expected;
    };
    const std::vector<Case> cases = {
        {{1, 2}, {1, 3}, false}, {{1, 2}, {1, 2}, true}, {{2, 3}, {1, 2, 3}, false},
        {{1, 2}, {2, 3}, false}, {{1}, {1}, false},      {{1, 2, 5}, {1, 5}, true},
    };
    // From the cases: the result is true only when both sets contain display 1 and also share some
    // other display. {2, 3} against {1, 2, 3} is false because the first set lacks 1.
    for (const auto& c : cases) EXPECT_EQ(hasAnotherCommonDisplay(1, c.a, c.b), c.expected);
}

} // namespace
} // namespace kivo

namespace kivo {
namespace {

// Key order in the text does not matter, and an extra "unit" key is ignored. Both "available" and
// "controls" are required: available must be a boolean and controls an object. Each control needs
// code, current and max as numbers, and any error throws DisplayListError.
TEST(DDCControlsReportDecoder, DecodesAndRejectsAsAWhole) {
    auto report = decodeDDCControlsReport(
        R"({"available":true,"controls":{"brightness":{"code":16,"current":40,"max":100},"volume":{"code":98,"current":5,"max":50,"unit":"x"}}})");
    EXPECT_TRUE(report.available);
    ASSERT_EQ(report.controls.size(), 2u);
    EXPECT_EQ(report.controls.at("brightness"), (DDCControlReading{16, 40, 100}));
    EXPECT_EQ(
        report,
        decodeDDCControlsReport(
            R"({"controls":{"volume":{"max":50,"current":5,"code":98},"brightness":{"code":16,"current":40,"max":100}},"available":true})"));
    // An unavailable report with no controls equals a default-constructed report.
    EXPECT_EQ(decodeDDCControlsReport(R"({"available":false,"controls":{}})"), DDCControlsReport{});
    for (const char* text : {
             R"({"controls":{}})",
             R"({"available":true})",
             R"({"available":1,"controls":{}})",
             R"({"available":true,"controls":[]})",
             R"({"available":true,"controls":{"brightness":{"code":16,"current":40}}})",
             R"({"available":true,"controls":{"brightness":{"code":16,"max":1,"current":"4"}}})",
             R"([])",
             R"({)",
         }) {
        SCOPED_TRACE(text);
        EXPECT_THROW(decodeDDCControlsReport(text), DisplayListError);
    }
}

} // namespace
} // namespace kivo

/*
 * Tests the MouseEnhancements record: its JSON codec, the turbo interval it computes for each
 * click, and per-device storage in one JSON object under mouseEnhancementsDefaultsKey. Each device
 * key maps to an encoded record, and a load clamps values without changing what is stored.
 */
#include "mouse/MouseEnhancements.h"

#include "common/Json.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kivo {
namespace {
using nlohmann::json;
using platform::DefaultValue;

class MouseEnhancementsStoreTest : public ::testing::Test {
  protected:
    void store(const std::string& text) {
        defaults().set(mouseEnhancementsDefaultsKey, DefaultValue::data(DefaultValue::Bytes(text.begin(), text.end())));
    }
    json stored() {
        auto data = defaults().data(mouseEnhancementsDefaultsKey);
        EXPECT_TRUE(data);
        return data ? parseJSON(std::string(data->begin(), data->end())) : json();
    }
    static platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

    test::TempMachine machine;
};

// The default encoding has twelve members. Decoding fills missing keys with defaults, ignores
// unknown ones and throws on wrong types, on an incomplete shortcut or on a non-object.
TEST(MouseEnhancementsCodec, RoundTripsAndReadsMissingKeysAsDefaults) {
    MouseEnhancements full;
    full.pointerEnabled = true;
    full.pointerSpeed = 2.0;
    full.turboRandom = true;
    full.turboToggleShortcut = Shortcut{0x31, 0x100000, "space"};
    full.turboToggleButton = 4;
    EXPECT_EQ(decodeMouseEnhancements(encodeMouseEnhancements(full)), full);

    auto plain = encodeMouseEnhancements(MouseEnhancements());
    EXPECT_EQ(plain.size(), 12u); // the two absent options are left out
    EXPECT_FALSE(plain.contains("turboToggleShortcut"));
    EXPECT_FALSE(plain.contains("turboToggleButton"));

    MouseEnhancements only;
    only.pointerEnabled = true;
    EXPECT_EQ(decodeMouseEnhancements({{"pointerEnabled", true}, {"unknown", "ignored"}}), only);
    for (const auto* bad : {R"({"turboInterval": "50"})", R"({"pointerEnabled": 1})", R"({"turboToggleButton": 2.5})",
                            R"({"turboToggleShortcut": {"keyCode": 1}})", R"([])"})
        EXPECT_ANY_THROW(decodeMouseEnhancements(json::parse(bad))) << bad;
}

TEST(MouseEnhancementsTurbo, NextIntervalClampsAndPicksInTheRange) {
    // Intervals are in milliseconds and the result is in seconds. An interval below 5 is raised to
    // 5 (2 gives 0.005), and one above 500 is lowered to 500. A maximum below the interval is
    // raised to it, and the random pick is kept inside that range: 85 with interval 90 gives 0.09,
    // and 700 against a clamped 500 gives 0.5.
    struct Case {
        double interval, maximum;
        bool random;
        double picked; // what the random source gives
        double seconds;
    };
    const std::vector<Case> cases = {
        {50, 80, false, 70, 0.05},  {50, 80, true, 70, 0.07}, {2, 80, false, 0, 0.005},
        {600, 900, true, 700, 0.5}, {3, 3, true, 4, 0.005},   {90, 80, true, 85, 0.09},
    };
    for (const auto& c : cases) {
        MouseEnhancements record;
        record.turboInterval = c.interval;
        record.turboIntervalMax = c.maximum;
        record.turboRandom = c.random;
        EXPECT_DOUBLE_EQ(record.nextTurboInterval([&](double, double) { return c.picked; }), c.seconds)
            << c.interval << " " << c.maximum << " " << c.random;
    }
    // With default settings the random interval falls between 0.05 and 0.08 seconds.
    MouseEnhancements random;
    random.turboRandom = true;
    for (int i = 0; i < 50; ++i) {
        auto seconds = random.nextTurboInterval();
        EXPECT_GE(seconds, 0.05);
        EXPECT_LE(seconds, 0.08);
    }
}

// scrollDuration is clamped to the range 0.25 to 0.9 on load while the stored value stays as
// saved, so 2.0 loads as 0.9 and 0.1 loads as 0.25.
TEST_F(MouseEnhancementsStoreTest, SavesPerDeviceAndLoadsWithTheDurationClamped) {
    EXPECT_EQ(loadMouseEnhancements(defaults(), "serial:1:2:A"), MouseEnhancements());
    MouseEnhancements a;
    a.smoothScrollEnabled = true;
    a.scrollDuration = 2.0;
    saveMouseEnhancements(defaults(), a, "serial:1:2:A");
    MouseEnhancements b;
    b.turboLeftClick = true;
    saveMouseEnhancements(defaults(), b, "__all_connected_mice__");

    auto loaded = loadMouseEnhancements(defaults(), "serial:1:2:A");
    EXPECT_TRUE(loaded.smoothScrollEnabled);
    EXPECT_EQ(loaded.scrollDuration, 0.9);
    EXPECT_EQ(stored()["serial:1:2:A"]["scrollDuration"], 2.0); // stored as it was
    EXPECT_EQ(loadMouseEnhancements(defaults(), "__all_connected_mice__"), b);
    a.scrollDuration = 0.1;
    saveMouseEnhancements(defaults(), a, "serial:1:2:A");
    EXPECT_EQ(loadMouseEnhancements(defaults(), "serial:1:2:A").scrollDuration, 0.25);

    // A NaN pointerSpeed cannot be encoded, so 1.0 is stored in its place.
    MouseEnhancements unencodable;
    unencodable.pointerSpeed = std::nan("");
    saveMouseEnhancements(defaults(), unencodable, "serial:1:2:A");
    EXPECT_EQ(stored()["serial:1:2:A"]["pointerSpeed"], 1.0);
}

// A device entry with a wrong type loads as defaults, and the other devices still load. Saving
// another device leaves the damaged entry unchanged in storage.
TEST_F(MouseEnhancementsStoreTest, ADamagedEntryCostsOnlyItsOwnDevice) {
    store(R"({"serial:1:2:A": {"turboInterval": "fast"}, "serial:1:2:B": {"pointerEnabled": true}})");
    EXPECT_EQ(loadMouseEnhancements(defaults(), "serial:1:2:A"), MouseEnhancements());
    EXPECT_TRUE(loadMouseEnhancements(defaults(), "serial:1:2:B").pointerEnabled);

    MouseEnhancements c;
    c.turboRightClick = true;
    saveMouseEnhancements(defaults(), c, "serial:1:2:C");
    auto after = stored();
    EXPECT_EQ(after["serial:1:2:A"], (json{{"turboInterval", "fast"}})); // left for a person to see
    EXPECT_TRUE(loadMouseEnhancements(defaults(), "serial:1:2:B").pointerEnabled);
    EXPECT_EQ(loadMouseEnhancements(defaults(), "serial:1:2:C"), c);

    // Data that is no JSON object at all reads as empty and is replaced by the next save.
    for (const std::string text : {"not json", "[1, 2]"}) {
        store(text);
        EXPECT_EQ(loadMouseEnhancements(defaults(), "serial:1:2:B"), MouseEnhancements());
        saveMouseEnhancements(defaults(), c, "serial:1:2:C");
        EXPECT_EQ(stored(), (json{{"serial:1:2:C", encodeMouseEnhancements(c)}}));
    }
    // A string value rather than data loads as defaults.
    defaults().set(mouseEnhancementsDefaultsKey, DefaultValue::string("{}"));
    EXPECT_EQ(loadMouseEnhancements(defaults(), "serial:1:2:C"), MouseEnhancements());
}

} // namespace
} // namespace kivo

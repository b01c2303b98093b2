#include "displays/DisabledExternalDisplays.h"

#include "DisplayFixtures.h"
#include "platform/services/DisplayServer.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using platform::DefaultValue;
using test::display;

const std::string twinBase = "7789-23306-0";

TEST(DisabledExternals, ADisplayWithASerialNumberIsKeptByHardwareKeyUntilItIsOnlineAgain) {
    DisabledExternalDisplays disabled;
    auto monitor = display({.id = 2, .serial = 77});
    disabled.record(monitor, {monitor});
    EXPECT_EQ(disabled.displayIDs, (std::map<std::string, std::uint32_t>{{"7789-23306-77", 2}}));
    EXPECT_TRUE(disabled.twins.empty());
    // Offline under another identifier: offered there.
    EXPECT_EQ(disabled.offer({display({.id = 9, .serial = 77, .online = false})}),
              (std::map<std::uint32_t, std::string>{{9, "7789-23306-77"}}));
    // Online again under its own identifier: forgotten.
    EXPECT_TRUE(disabled.offer({display({.id = 2, .serial = 77})}).empty());
    EXPECT_TRUE(disabled.displayIDs.empty());
}

TEST(DisabledExternals, TwinsWithoutSerialNumbersAreCountedAndComeBackOneByOne) {
    DisabledExternalDisplays disabled;
    auto five = display({.id = 5});
    auto six = display({.id = 6});
    disabled.record(five, {five, six});
    EXPECT_EQ(disabled.twins, (std::map<std::string, std::int64_t>{{twinBase + "#5", 2}}));
    auto fiveOff = display({.id = 5, .online = false});
    disabled.record(six, {fiveOff, six});
    EXPECT_EQ(disabled.twins, (std::map<std::string, std::int64_t>{{twinBase + "#5", 2}, {twinBase + "#6", 2}}));

    // One of them is back under a new identifier 9 while 5 is listed offline: the key whose identifier is gone
    // (6) goes before the one still listed off (5), which stays offered.
    auto offered = disabled.offer({fiveOff, display({.id = 9})});
    EXPECT_EQ(disabled.displayIDs, (std::map<std::string, std::uint32_t>{{twinBase + "#5", 5}}));
    EXPECT_EQ(offered, (std::map<std::uint32_t, std::string>{{5, twinBase + "#5"}}));
    EXPECT_EQ(disabled.twins.size(), 1u);
}

// Identical monitors that report the same serial number: the one turned off beside its online twin is
// kept under a twin key, so the twin being online does not count as its coming back.
TEST(DisabledExternals, ADisplayTurnedOffBesideItsTwinWithTheSameSerialStaysOffered) {
    DisabledExternalDisplays disabled;
    auto two = display({.id = 2, .serial = 77});
    auto five = display({.id = 5, .serial = 77});
    disabled.record(two, {two, five});
    EXPECT_EQ(disabled.displayIDs, (std::map<std::string, std::uint32_t>{{"7789-23306-77#2", 2}}));
    EXPECT_EQ(disabled.twins, (std::map<std::string, std::int64_t>{{"7789-23306-77#2", 2}}));
    auto twoOff = display({.id = 2, .serial = 77, .online = false});
    EXPECT_EQ(disabled.offer({twoOff, five}), (std::map<std::uint32_t, std::string>{{2, "7789-23306-77#2"}}));
    // The twin unplugged: still offered.
    EXPECT_EQ(disabled.offer({twoOff}), (std::map<std::uint32_t, std::string>{{2, "7789-23306-77#2"}}));
    // Both online: it came back.
    EXPECT_TRUE(disabled.offer({two, five}).empty());
    EXPECT_TRUE(disabled.displayIDs.empty());
}

// A twin that arrives while a turned-off display is still off is not that display back: the entry stays
// (one kept by hardware key goes over to the display's twin key) and is offered again once the twin has
// gone; the display itself coming back still ends it.
TEST(DisabledExternals, ATwinArrivingAfterATurnOffNeverErasesTheRecord) {
    struct Case {
        const char* name;
        std::uint32_t serial;
        // The display tool hides an offline display with a serial while an online one reports the same.
        bool hiddenBesideTwin;
    };
    for (const auto& c : {Case{"with a serial, listed off", 77, false}, Case{"with a serial, hidden", 77, true},
                          Case{"without a serial", 0, false}}) {
        SCOPED_TRACE(c.name);
        DisabledExternalDisplays disabled;
        auto two = display({.id = 2, .serial = c.serial});
        auto twoOff = display({.id = 2, .serial = c.serial, .online = false});
        auto twin = display({.id = 5, .serial = c.serial});
        disabled.record(two, {two});
        auto key = two.hardwareKey() + (c.serial ? "" : "#2");
        ASSERT_EQ(disabled.offer({twoOff}), (std::map<std::uint32_t, std::string>{{2, key}}));

        auto withTwin =
            c.hiddenBesideTwin ? std::vector<DisplayRecord>{twin} : std::vector<DisplayRecord>{twoOff, twin};
        disabled.offer(withTwin);
        disabled.offer(withTwin);
        EXPECT_EQ(disabled.displayIDs, (std::map<std::string, std::uint32_t>{{two.hardwareKey() + "#2", 2}}));
        // Read back after a restart too.
        auto stored = readDisabledExternals(integerMapValue(disabled.displayIDs), integerMapValue(disabled.twins));
        EXPECT_EQ(stored, disabled);

        EXPECT_EQ(disabled.offer({twoOff}), (std::map<std::uint32_t, std::string>{{2, two.hardwareKey() + "#2"}}))
            << "offered again once the twin has gone";
        EXPECT_TRUE(disabled.offer({two}).empty());
        EXPECT_TRUE(disabled.displayIDs.empty()) << "back online under its own ID";
    }
    // Read from the settings at a launch, its ID not listed and a display with its key online under another
    // ID: that may be a twin that arrived while kivo was not running, so the record stays, by its twin key,
    // until its ID is seen again. Online there, it came back.
    DisabledExternalDisplays disabled;
    auto two = display({.id = 2, .serial = 77});
    disabled.record(two, {two});
    auto stored = readDisabledExternals(integerMapValue(disabled.displayIDs), integerMapValue(disabled.twins));
    stored.offer({display({.id = 5, .serial = 77})});
    EXPECT_EQ(stored.displayIDs, (std::map<std::string, std::uint32_t>{{"7789-23306-77#2", 2}}));
    EXPECT_EQ(stored.offer({display({.id = 2, .serial = 77, .online = false})}),
              (std::map<std::uint32_t, std::string>{{2, "7789-23306-77#2"}}));
    EXPECT_TRUE(stored.offer({display({.id = 2, .serial = 77}), display({.id = 5, .serial = 77})}).empty());
    EXPECT_TRUE(stored.displayIDs.empty());
}

TEST(DisabledExternals, OffersByIdentifierFirstThenByHardwareKey) {
    DisabledExternalDisplays disabled;
    disabled.displayIDs = {{twinBase + "#5", 5}};
    disabled.twins = {{twinBase + "#5", 1}};
    EXPECT_EQ(disabled.offer({display({.id = 12, .online = false})}),
              (std::map<std::uint32_t, std::string>{{12, twinBase + "#5"}}));
    // Virtual and built-in displays are never offered.
    DisabledExternalDisplays placeholder;
    auto virtualDisplay =
        display({.id = 7, .online = false, .vendor = platform::placeholderVendor, .model = platform::placeholderModel});
    placeholder.displayIDs = {{virtualDisplay.hardwareKey(), 7}};
    EXPECT_TRUE(placeholder.offer({virtualDisplay}).empty());
    // Forgetting takes exactly the key it is given.
    disabled.forget(twinBase + "#5");
    EXPECT_EQ(disabled, DisabledExternalDisplays{});
}

TEST(DisplayDefaults, StoredValuesOfTheWrongKindOrRangeAreDropped) {
    auto integers = [](std::vector<std::int64_t> values) {
        DefaultValue::Array array;
        for (auto value : values) array.push_back(DefaultValue::integer(value));
        return DefaultValue::array(array);
    };
    EXPECT_EQ(readDisplayIDSet(integers({1, -1, 4294967296, 4294967295})), (std::set<std::uint32_t>{1, 4294967295}));
    EXPECT_TRUE(readDisplayIDSet(DefaultValue::array({DefaultValue::integer(1), DefaultValue::string("2")})).empty());
    EXPECT_TRUE(readDisplayIDSet(DefaultValue::string("1")).empty());
    EXPECT_TRUE(readTextSet(DefaultValue::array({DefaultValue::string("a"), DefaultValue::integer(2)})).empty());
    EXPECT_EQ(readTextSet(DefaultValue::array({DefaultValue::string("a")})), (std::set<std::string>{"a"}));

    auto map = [](std::map<std::string, DefaultValue> entries) { return DefaultValue::dictionary(entries); };
    auto disabled =
        readDisabledExternals(map({{"a", DefaultValue::integer(5000000000)}, {"b", DefaultValue::integer(3)}}),
                              map({{"b#3", DefaultValue::integer(2)},
                                   {"c#4", DefaultValue::integer(0)},
                                   {"d#5", DefaultValue::integer(-2)}}));
    EXPECT_EQ(disabled.displayIDs, (std::map<std::string, std::uint32_t>{{"b", 3}}));
    EXPECT_EQ(disabled.twins, (std::map<std::string, std::int64_t>{{"b#3", 2}}));
    EXPECT_TRUE(
        readDisabledExternals(map({{"a", DefaultValue::integer(1)}, {"b", DefaultValue::real(2)}}), std::nullopt)
            .displayIDs.empty());
}

} // namespace
} // namespace kivo

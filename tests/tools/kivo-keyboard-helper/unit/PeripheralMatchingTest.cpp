/*
 * Tests the matching rules the keyboard tool uses: which registry entries get an identity and of
 * what kind, how the keyboard list is cleaned and ordered, how a wanted key and a name hint find a
 * connected keyboard, and the self-test fixtures. Most cases are tables run in a loop, each named
 * on failure.
 */
#include "PeripheralMatching.h"

#include <gtest/gtest.h>

namespace kivo::keyboardhelper {
namespace {
using nlohmann::json;

// An external USB keyboard with no serial or location, so its id is model:1:2:USB:Keys; in extra,
// null removes a property and any other value sets it.
json keyboardProperties(json extra) {
    json properties = {{"PrimaryUsagePage", 1}, {"PrimaryUsage", 6}, {"VendorID", 1},
                       {"ProductID", 2},        {"Product", "Keys"}, {"Transport", "USB"}};
    for (const auto& [key, value] : extra.items()) {
        if (value.is_null())
            properties.erase(key);
        else
            properties[key] = value;
    }
    return properties;
}

TEST(PeripheralIdentity, WhichDevicesTakePartAndAsWhat) {
    struct Case {
        const char* what;
        json properties;
        // nullopt when the entry gets no identity.
        std::optional<HIDPeripheral> expected;
    };
    // Built-In true excludes even over USB, while Built-In false includes any transport. With no
    // boolean flag, the transport decides, compared without case: SPI, I2C, ADB, Internal, an
    // empty one or none exclude the entry. Kind 6 comes from page 1 usage 6, as primary or among
    // the usage pairs, and a mouse gives 2. No keyboard or mouse usage, a text usage, or pairs
    // that are not all dictionaries give nothing.
    const std::vector<Case> cases = {
        {"external USB keyboard", keyboardProperties({}), HIDPeripheral{"model:1:2:USB:Keys", "Keys", 6}},
        {"built-in is never listed", keyboardProperties({{"Built-In", true}}), std::nullopt},
        {"built-in false ignores an internal transport",
         keyboardProperties({{"Built-In", false}, {"Transport", "SPI"}}),
         HIDPeripheral{"model:1:2:SPI:Keys", "Keys", 6}},
        {"SPI without built-in flag", keyboardProperties({{"Transport", "SPI"}}), std::nullopt},
        {"transport compared without case", keyboardProperties({{"Transport", "Spi"}}), std::nullopt},
        {"i2c", keyboardProperties({{"Transport", "I2C"}}), std::nullopt},
        {"adb", keyboardProperties({{"Transport", "ADB"}}), std::nullopt},
        {"internal", keyboardProperties({{"Transport", "Internal"}}), std::nullopt},
        {"empty transport", keyboardProperties({{"Transport", ""}}), std::nullopt},
        {"missing transport", keyboardProperties({{"Transport", nullptr}}), std::nullopt},
        {"built-in flag of another type falls back to the transport", keyboardProperties({{"Built-In", 1}}),
         HIDPeripheral{"model:1:2:USB:Keys", "Keys", 6}},
        {"no product name", keyboardProperties({{"Product", nullptr}}), HIDPeripheral{"model:1:2:USB:", "", 6}},
        {"keyboard and mouse usage is a keyboard",
         keyboardProperties({{"DeviceUsagePairs", {{{"DeviceUsagePage", 1}, {"DeviceUsage", 2}}}}}),
         HIDPeripheral{"model:1:2:USB:Keys", "Keys", 6}},
        {"mouse", keyboardProperties({{"PrimaryUsage", 2}}), HIDPeripheral{"model:1:2:USB:Keys", "Keys", 2}},
        {"keyboard only among the usage pairs",
         keyboardProperties(
             {{"PrimaryUsagePage", 12},
              {"PrimaryUsage", 1},
              {"DeviceUsagePairs",
               {{{"DeviceUsagePage", 12}, {"DeviceUsage", 1}}, {{"DeviceUsagePage", 1}, {"DeviceUsage", 6}}}}}),
         HIDPeripheral{"model:1:2:USB:Keys", "Keys", 6}},
        {"usage pairs that are not all dictionaries",
         keyboardProperties(
             {{"PrimaryUsage", nullptr}, {"DeviceUsagePairs", {{{"DeviceUsagePage", 1}, {"DeviceUsage", 6}}, 3}}}),
         std::nullopt},
        {"usage of a text type", keyboardProperties({{"PrimaryUsage", "6"}}), std::nullopt},
        {"consumer control only", keyboardProperties({{"PrimaryUsagePage", 12}, {"PrimaryUsage", 1}}), std::nullopt},
    };
    for (const auto& testCase : cases)
        EXPECT_EQ(peripheralIdentity(testCase.properties), testCase.expected) << testCase.what;
}

TEST(UniqueKeyboards, DropsMiceAndRepeatsAndSortsByNameIgnoringCase) {
    // The mouse D and the later serial:1:2:B named Repeat are dropped, so the first entry with an
    // id is kept.
    std::vector<HIDPeripheral> list = {{"serial:1:1:A", "beta", 6},         {"serial:1:2:B", "Alpha", 6},
                                       {"serial:1:3:C", "alpha", 6},        {"serial:1:4:D", "Mouse", 2},
                                       {"serial:1:2:B", "Repeat", 6},       {"serial:1:5:E", "\xC3\x89tude", 6},
                                       {"serial:1:6:F", "\xC3\xA9tude", 6}, {"serial:1:7:G", "Zulu", 6}};
    std::vector<std::string> ids;
    for (const auto& keyboard : uniqueKeyboards(list)) ids.push_back(keyboard.id);
    // Equal names ignoring case keep their order; accented names sort among their plain neighbours.
    EXPECT_EQ(ids, (std::vector<std::string>{"serial:1:2:B", "serial:1:3:C", "serial:1:1:A", "serial:1:5:E",
                                             "serial:1:6:F", "serial:1:7:G"}));
}

TEST(FindPeripheral, MatchesExactlyThenByNameThenByModel) {
    // Turns id and name pairs into kind 6 keyboards.
    auto keyboards = [](std::vector<std::pair<std::string, std::string>> entries) {
        std::vector<HIDPeripheral> list;
        for (auto& [id, name] : entries) list.push_back({id, name, 6});
        return list;
    };
    struct Case {
        const char* what;
        std::vector<HIDPeripheral> connected;
        std::string wanted;
        std::string hint;
        std::optional<std::string> expected;
    };
    // Tried in order: an exact id. Then, with a hint, one keyboard of the same vendor but another
    // product named exactly as the hint. Then, for location and model keys, one keyboard of the
    // same vendor and product at any port, transport or key form. Serial keys get no match by
    // model, two candidates at a step give none there, a word that is not a device key matches
    // only exactly, and mice are never returned.
    const std::vector<Case> cases = {
        {"exact", keyboards({{"serial:1:2:A", "K"}}), "serial:1:2:A", "", "serial:1:2:A"},
        {"name hint finds another product", keyboards({{"serial:1:9:BT", "Keyboard"}}), "serial:1:2:USB", "Keyboard",
         "serial:1:9:BT"},
        {"name hint needs another product", keyboards({{"serial:1:2:OTHER", "Keyboard"}}), "serial:1:2:USB", "Keyboard",
         std::nullopt},
        {"name hint needs the same vendor", keyboards({{"serial:3:9:BT", "Keyboard"}}), "serial:1:2:USB", "Keyboard",
         std::nullopt},
        {"name hint needs the exact name", keyboards({{"serial:1:9:BT", "keyboard"}}), "serial:1:2:USB", "Keyboard",
         std::nullopt},
        {"no hint: serial never matches loosely", keyboards({{"serial:1:2:B", "K"}}), "serial:1:2:A", "", std::nullopt},
        {"location at another port and transport", keyboards({{"location:1:2:USB:4", "K"}}), "location:1:2:Bluetooth:3",
         "", "location:1:2:USB:4"},
        {"two of the same model", keyboards({{"location:1:2:USB:4", "K"}, {"location:1:2:USB:5", "K"}}),
         "location:1:2:USB:3", "", std::nullopt},
        {"model key finds the serial form of the same model", keyboards({{"serial:1:2:Z", "K"}}), "model:1:2:USB:K", "",
         "serial:1:2:Z"},
        {"two name candidates fall back to the model rule",
         keyboards(
             {{"location:1:7:USB:1", "Keyboard"}, {"location:1:8:USB:1", "Keyboard"}, {"location:1:2:USB:9", "K"}}),
         "location:1:2:USB:3", "Keyboard", "location:1:2:USB:9"},
        {"a plain word only matches exactly", keyboards({{"keyboard", "K"}, {"location:1:2:USB:4", "K"}}), "keyboard",
         "", "keyboard"},
        {"a plain word finds nothing else", keyboards({{"location:1:2:USB:4", "keyboard"}}), "keyboard", "keyboard",
         std::nullopt},
        {"mice are never the answer", {{"location:1:2:USB:4", "K", 2}}, "location:1:2:USB:4", "", std::nullopt},
    };
    for (const auto& testCase : cases) {
        auto found = findPeripheral(testCase.connected, testCase.wanted, testCase.hint);
        // Compared by id only.
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, testCase.expected) << testCase.what;
    }
}

TEST(SelfTest, EachFixtureGivesItsExpectedAnswer) {
    // The fixtures hold four checks.
    ASSERT_EQ(selfTestChecks().size(), 4u);
    for (const auto& check : selfTestChecks()) {
        auto found = findPeripheral(selfTestKeyboards(check), check.wanted, check.nameHint);
        EXPECT_EQ(found ? std::optional(found->id) : std::nullopt, check.expected) << check.wanted;
        for (const auto& keyboard : selfTestKeyboards(check)) {
            // Every fixture keyboard has the same name and kind.
            EXPECT_EQ(keyboard.name, "Keyboard");
            EXPECT_EQ(keyboard.kind, 6);
        }
    }
    // runSelfTest must report nothing.
    EXPECT_EQ(runSelfTest(), std::nullopt);
}

} // namespace
} // namespace kivo::keyboardhelper

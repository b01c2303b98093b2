/*
 * Checks how device keys are built, repaired and read back: the serial, location and model forms
 * made from device fields, the form the keyboard tool makes from registry properties, the suffix
 * that tells identical models apart, the re-trimming of keys stored with Unicode whitespace, and
 * reading vendor and product out of a key. Most checks are tables of named cases run in a loop,
 * with the case name printed on failure.
 */
#include "common/DeviceKeys.h"
#include "PeripheralMatching.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace kivo {
namespace {
using keyboardhelper::peripheralIdentity;
using keyboardhelper::vendorProductKey;

// Trims texts only when a case calls withTrimmedTexts first; otherwise the fields are used as
// given.
std::optional<std::string> keyOf(const DeviceKeyFields& fields) { return makeDeviceKey(fields); }

// The key the keyboard tool gives a registry entry (texts exactly as the registry gives them).
std::optional<std::string> toolKey(nlohmann::json properties) {
    // Forces a keyboard usage and, when none is given, a USB transport so that peripheralIdentity
    // accepts the entry; with no transport it gives no identity.
    properties["PrimaryUsagePage"] = 1;
    properties["PrimaryUsage"] = 6;
    if (!properties.contains("Transport")) properties["Transport"] = "USB";
    auto identity = peripheralIdentity(properties);
    // nullopt when the properties give no identity.
    return identity ? std::optional(identity->id) : std::nullopt;
}

std::optional<std::string> assigned(const std::vector<std::string>& keys, const std::vector<std::uint64_t>& ids,
                                    std::size_t index) {
    // One result per input key; at() checks the index.
    return assignDeviceKeys(keys, ids).at(index);
}

TEST(DeviceKeys, KeysStoredBeforeUnicodeTrimmingTakeTheFormTheirDeviceGivesNow) {
    // Each text part is trimmed: a serial key's serial is everything after the third colon, a
    // location key's last part is the location and the parts between are the transport, and a
    // model key's name is the rest after the transport. Keys of another kind, or with too few
    // parts for their kind, come back unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"serial:12:345:X1\u00A0", "serial:12:345:X1"},
        {"serial:12:345:\u2003A:B ", "serial:12:345:A:B"},
        {"location:12:345:USB\u2028:700", "location:12:345:USB:700"},
        {"location:12:345:A:B\u00A0:700", "location:12:345:A:B:700"},
        {"model:12:345:\u00A0Bluetooth:Desk Mouse\u2029", "model:12:345:Bluetooth:Desk Mouse"},
        {"model:12:345::", "model:12:345::"},
        {"serial:12:345:X1", "serial:12:345:X1"},
        {"usb:1:2:\u00A0", "usb:1:2:\u00A0"},
        {"serial:12", "serial:12"},
        {"location:1:2:USB\u00A0", "location:1:2:USB\u00A0"},
    };
    for (const auto& [stored, now] : cases) EXPECT_EQ(retrimmedDeviceKey(stored), now) << stored;
}

TEST(DeviceKeys, FormsDuplicateRuleAndParsing) {
    // Model key shared by the duplicate-rule cases below.
    const std::string model = "model:12:345:Bluetooth:Mouse";
    struct Case {
        const char* what;
        // Deferred so that each case runs inside the loop, where its name can be reported.
        std::function<std::optional<std::string>()> actual;
        std::optional<std::string> expected;
    };
    // parseDeviceKeyModel returns the vendor and product texts exactly as written, sign included,
    // for the lowercase kinds serial, location and model with at least three parts. Each number
    // must be digits with an optional sign and lie in 0..4294967295, so +5 and -0 pass, while -1,
    // a blank, letters, an empty text and 4294967296 give nullopt.
    const std::vector<Case> cases = {
        // Key forms, from trimmed texts (mice) and from the texts as given (the keyboard tool).
        {"trimmed serial",
         [] {
             // The serial trims to X1 and wins over location 700.
             return keyOf(DeviceKeyFields{12, 345, 700, " X1\n", "USB", "Mouse"}.withTrimmedTexts());
         },
         "serial:12:345:X1"},
        {"no serial, location in decimal",
         [] {
             // An empty serial falls to the location form, with the transport trimmed and 700 in
             // decimal.
             return keyOf(DeviceKeyFields{12, 345, 700, "", " USB ", "Mouse"}.withTrimmedTexts());
         },
         "location:12:345:USB:700"},
        {"blank serial counts as none once trimmed",
         [] {
             // A serial that is blank once trimmed, and location 0, leave only the model form,
             // here with empty transport and name.
             return keyOf(DeviceKeyFields{12, 345, 0, "  ", "", ""}.withTrimmedTexts());
         },
         "model:12:345::"},
        {"model key keeps a colon in the name",
         [] {
             // Untrimmed; the name is the rest of the key, so its colon stays in it.
             return keyOf(DeviceKeyFields{1, 2, 0, "", "USB", "A:B"});
         },
         "model:1:2:USB:A:B"},
        {"tool: location form in decimal",
         [] {
             // 0x14100000 is 336592896 in decimal, the number the key carries.
             return toolKey({{"VendorID", 1}, {"ProductID", 2}, {"LocationID", 0x14100000}});
         },
         "location:1:2:USB:336592896"},
        {"tool: model form with the product name",
         [] {
             return toolKey({{"VendorID", 1}, {"ProductID", 2}, {"Product", "Keys"}});
         },
         "model:1:2:USB:Keys"},
        {"tool: serial used as the registry gives it",
         [] {
             // The tool does not trim, so the blanks around S stay in the key.
             return toolKey({{"VendorID", 1}, {"ProductID", 2}, {"SerialNumber", " S "}});
         },
         "serial:1:2: S "},
        {"tool: numbers of another type count as 0",
         [] {
             // A text vendor and a boolean product are not numbers, so each becomes 0.
             return toolKey({{"VendorID", "1"}, {"ProductID", true}, {"LocationID", 7}});
         },
         "location:0:0:USB:7"},
        {"tool: empty serial text falls through to the location",
         [] {
             return toolKey({{"VendorID", 3}, {"ProductID", 4}, {"SerialNumber", ""}, {"LocationID", 9}});
         },
         "location:3:4:USB:9"},

        // The duplicate-model rule.
        {"first of two identical mice",
         [&] {
             // Repeated model keys get ":connection:" and the entry's registry id appended, so ids
             // 900 and 901 give two distinct keys.
             return assigned({model, model, model}, {900, 901, 0}, 0);
         },
         model + ":connection:900"},
        {"second of two identical mice",
         [&] {
             return assigned({model, model, model}, {900, 901, 0}, 1);
         },
         model + ":connection:901"},
        {"identical mouse without registry id",
         [&] {
             // Registry id 0 cannot set it apart, so it gets no key.
             return assigned({model, model, model}, {900, 901, 0}, 2);
         },
         std::nullopt},
        {"identical mice sharing a registry id",
         [&] {
             // A registry id both copies share cannot separate them either.
             return assigned({model, model}, {7, 7}, 0);
         },
         std::nullopt},
        {"a single model key stays", [&] { return assigned({model}, {0}, 0); }, model},
        {"repeated serial keys stay",
         [] {
             // Only model keys are made distinct; repeated serial and location keys are returned
             // unchanged.
             return assigned({"serial:1:2:A", "serial:1:2:A"}, {5, 6}, 1);
         },
         "serial:1:2:A"},
        {"repeated location keys stay",
         [] {
             return assigned({"location:1:2:USB:3", "location:1:2:USB:3"}, {5, 6}, 0);
         },
         "location:1:2:USB:3"},

        // parseDeviceKeyModel.
        {"parse serial", [] { return parseDeviceKeyModel("serial:12:345:ABC"); }, "12:345"},
        {"parse connection key", [] { return parseDeviceKeyModel("model:12:345:USB:Mouse:connection:42"); }, "12:345"},
        {"parse keeps the sign", [] { return parseDeviceKeyModel("location:+5:7:USB:9"); }, "+5:7"},
        {"parse three parts", [] { return parseDeviceKeyModel("model:1:2"); }, "1:2"},
        {"parse minus zero", [] { return parseDeviceKeyModel("serial:-0:1:x"); }, "-0:1"},
        {"parse largest vendor", [] { return parseDeviceKeyModel("serial:4294967295:0:x"); }, "4294967295:0"},
        {"parse other kind", [] { return parseDeviceKeyModel("usb:1:2"); }, std::nullopt},
        {"parse kind in other case", [] { return parseDeviceKeyModel("Serial:1:2:x"); }, std::nullopt},
        {"parse two parts", [] { return parseDeviceKeyModel("serial:1"); }, std::nullopt},
        {"parse empty vendor", [] { return parseDeviceKeyModel("serial::2:x"); }, std::nullopt},
        {"parse letters in vendor", [] { return parseDeviceKeyModel("serial:65x:1:x"); }, std::nullopt},
        {"parse vendor beyond 32 bits", [] { return parseDeviceKeyModel("serial:4294967296:1:x"); }, std::nullopt},
        {"parse negative product", [] { return parseDeviceKeyModel("serial:1:-1:x"); }, std::nullopt},
        {"parse blank in vendor", [] { return parseDeviceKeyModel("serial: 1:2:x"); }, std::nullopt},
        {"parse a plain word", [] { return parseDeviceKeyModel("keyboard"); }, std::nullopt},

        // The keyboard tool reads vendor and product only from the full four-part forms.
        {"tool vendor:product", [] { return vendorProductKey("location:1:2:Bluetooth:3"); }, "1:2"},
        {"tool: three parts are not a device key", [] { return vendorProductKey("serial:1:2"); }, std::nullopt},
        {"tool: a plain word", [] { return vendorProductKey("keyboard"); }, std::nullopt},
        {"tool: model key with empty transport and name", [] { return vendorProductKey("model:1:2::"); }, "1:2"},
    };
    // Among the last cases, vendorProductKey rejects the three-part serial:1:2, which
    // parseDeviceKeyModel accepts as model:1:2.
    for (const auto& testCase : cases) EXPECT_EQ(testCase.actual(), testCase.expected) << testCase.what;
}

} // namespace
} // namespace kivo

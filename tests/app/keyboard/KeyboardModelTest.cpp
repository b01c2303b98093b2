/*
 * Checks the keyboard model's pure helpers: turning stored raw strings into switch modes, decoding
 * the helper tool's JSON lists and monitor lines, extracting a vendor:product key from a device
 * id, spotting duplicate listings and rematching a saved keyboard against a fresh list. Each test
 * feeds literal inputs and compares them with expected values, so the cases also serve as a record
 * of which inputs are accepted and which are rejected.
 */
#include "keyboard/KeyboardModel.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using Devices = std::vector<KeyboardDevice>;
using Key = std::optional<std::string>;

// Raw values are matched case-sensitively, and an empty string maps to no mode. The loop checks
// that every mode survives a round trip through its raw string.
TEST(KeyboardModel, SwitchModeRawValuesAndTitles) {
    EXPECT_EQ(keyboardSwitchModeFromRaw("connection"), KeyboardSwitchMode::connection);
    EXPECT_EQ(keyboardSwitchModeFromRaw("keyboardInUse"), KeyboardSwitchMode::keyboardInUse);
    EXPECT_EQ(keyboardSwitchModeFromRaw("KeyboardInUse"), std::nullopt);
    EXPECT_EQ(keyboardSwitchModeFromRaw(""), std::nullopt);
    for (auto mode : allKeyboardSwitchModes()) EXPECT_EQ(keyboardSwitchModeFromRaw(rawValue(mode)), mode);
    EXPECT_EQ(title(KeyboardSwitchMode::connection), "Connection");
    EXPECT_EQ(title(KeyboardSwitchMode::keyboardInUse), "Keyboard in use");
}

// Both decoders should accept extra fields and an empty name. They should throw std::runtime_error
// on an empty string, a non-array, a non-object element, a missing or non-string id or name, or
// truncated JSON. Each bad input is run through both decoders.
TEST(KeyboardModel, ToolListsDecodeOnlyArraysOfObjectsWithTextIdAndName) {
    EXPECT_EQ(decodeInputSources(R"([{"id":"a","name":"A","extra":1},{"id":"b","name":""}])"),
              (std::vector<KeyboardInputSource>{{"a", "A"}, {"b", ""}}));
    EXPECT_EQ(decodeKeyboardDevices("[]"), Devices{});
    for (const char* bad : {"", "{}", "[1]", R"([{"id":"a"}])", R"([{"id":1,"name":"A"}])",
                            R"([{"id":"a","name":null}])", "[{\"id\":\"a\",\"name\":\"A\"}"}) {
        EXPECT_THROW(decodeInputSources(bad), std::runtime_error) << bad;
        EXPECT_THROW(decodeKeyboardDevices(bad), std::runtime_error) << bad;
    }
}

// Each of connected, usedExternal and heartbeat is optional: an empty object gives an all-empty
// status, and unknown keys are ignored. A present key with a non-bool value, JSON that is not an
// object, or truncated text makes the whole line decode to nullopt.
TEST(KeyboardModel, MonitorLinesDecodeBoolKeysAndNothingElse) {
    using S = KeyboardMonitorStatus;
    struct Case {
        const char* line;
        std::optional<S> expected;
    };
    for (const Case& c : std::vector<Case>{
             {R"({"connected":true})", S{true, {}, {}}},
             {R"({"usedExternal":false})", S{{}, false, {}}},
             {R"({"heartbeat":true,"other":"x"})", S{{}, {}, true}},
             {R"({})", S{}},
             {R"({"connected":1})", std::nullopt},
             {R"({"heartbeat":"yes"})", std::nullopt},
             {"", std::nullopt},
             {"[true]", std::nullopt},
             {R"({"connected":tr)", std::nullopt},
         })
        EXPECT_EQ(decodeMonitorStatus(c.line), c.expected) << c.line;
}

// The key is the second and third colon-separated fields, but only for a known prefix with at
// least four fields. "model:x:y:" passes because its trailing empty field counts. "model:1:2" has
// only three fields, and "usb:1:2:3" fails on its prefix.
TEST(KeyboardModel, VendorProductKeyNeedsAKnownKindAndFourFields) {
    struct Case {
        const char* id;
        Key expected;
    };
    for (const Case& c : std::vector<Case>{
             {"location:1:2:USB:4", "1:2"},
             {"serial:1:2:A:B:C", "1:2"},
             {"model:x:y:", "x:y"},
             {"model:1:2", std::nullopt},
             {"usb:1:2:3", std::nullopt},
             {"Keyboard", std::nullopt},
         })
        EXPECT_EQ(vendorProductKey(c.id), c.expected) << c.id;
}

// Devices count as duplicates when they share a non-empty name and the same vendor but differ in
// product, as serial:1:2:A and serial:1:3:B named Keys do. The same product, an empty name or
// another vendor does not count.
TEST(KeyboardModel, DuplicatesShareNameAndVendorWithAnotherProduct) {
    const KeyboardDevice usb{"serial:1:2:A", "Keys"}, bluetooth{"serial:1:3:B", "Keys"};
    EXPECT_TRUE(isDuplicateKeyboardDevice(usb, bluetooth));
    EXPECT_FALSE(isDuplicateKeyboardDevice(usb, {"serial:1:2:C", "Keys"})) << "two units of one model both stay";
    EXPECT_FALSE(isDuplicateKeyboardDevice({"serial:1:2:A", ""}, {"serial:1:3:B", ""})) << "an empty name";
    EXPECT_FALSE(isDuplicateKeyboardDevice(usb, {"serial:9:3:B", "Keys"}));

    // The later device of a duplicate pair is dropped. When the later one is the selected id, the
    // earlier one is dropped instead, and the selected one takes its place in the order.
    const Devices list = {{"serial:5:5:Z", "Another"}, usb, bluetooth};
    EXPECT_EQ(orderedKeyboardDevices(list, ""), (Devices{list[0], usb}));
    EXPECT_EQ(orderedKeyboardDevices(list, bluetooth.id), (Devices{list[0], bluetooth})) << "the chosen one stays";
}

// The result is the id the selection should move to, or nullopt to leave it as is. An id that is
// still listed stays. A location id moves to the one listed device of its vendor:product, but not
// when there are two. A serial id never moves to another unit of its model. A saved name moves it
// to a single same-vendor match. Two name matches fall back to the model match, and an empty
// selection never moves.
TEST(KeyboardModel, TheChosenKeyboardIsRematchedByNameThenByModelButNeverAwayFromItsSerial) {
    struct Case {
        const char* name;
        Devices list;
        std::string selected;
        std::string savedName;
        Key expected;
    };
    for (const Case& c : std::vector<Case>{
             {"listed under its key", {{"location:1:2:USB:4", "K"}}, "location:1:2:USB:4", "K", std::nullopt},
             {"another location", {{"location:1:2:USB:5", "K"}}, "location:1:2:USB:4", "", "location:1:2:USB:5"},
             {"model key, two of the model",
              {{"model:1:2:USB:K", "K"}, {"location:1:2:USB:5", "K"}},
              "location:1:2:USB:4",
              "",
              std::nullopt},
             {"another unit of a serial keyboard", {{"serial:1:2:OTHER", "K"}}, "serial:1:2:MINE", "K", std::nullopt},
             {"same name, same vendor, other product",
              {{"serial:1:9:BT", "K"}},
              "serial:1:2:MINE",
              "K",
              "serial:1:9:BT"},
             {"same name but no saved name", {{"serial:1:9:BT", "K"}}, "serial:1:2:MINE", "", std::nullopt},
             {"two named candidates fall back to the model",
              {{"location:1:9:USB:1", "K"}, {"location:1:8:USB:2", "K"}, {"location:1:2:USB:3", "X"}},
              "location:1:2:USB:4",
              "K",
              "location:1:2:USB:3"},
             {"nothing chosen", {{"serial:1:2:A", "K"}}, "", "", std::nullopt},
         })
        EXPECT_EQ(rematchSelectedDevice(c.list, c.selected, c.savedName), c.expected) << c.name;
}

} // namespace
} // namespace kivo

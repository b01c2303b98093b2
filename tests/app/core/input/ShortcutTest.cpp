/*
 * Tests the Shortcut value type and the key-code helpers beside it: display text, equality, JSON
 * encoding and decoding, named-key labels, the mapping of modifier flags to hot-key bits, and the
 * conversions between Qt keys and modifiers and the platform's virtual key codes. Most tests are
 * tables of inputs and expected results, each failure naming its case through the streamed label,
 * key or text. The last tests check that virtualKeyCode, qtKey and keyLabel agree with one another
 * over all codes below 128 and over the function keys.
 */
#include "core/input/Shortcut.h"
#include "core/input/KeyCodes.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using modifierFlag::command;
using modifierFlag::control;
using modifierFlag::option;
using modifierFlag::shift;

TEST(Shortcut, DisplayTextShowsModifiersInFixedOrderThenTheKey) {
    // Plain text in the table: GCC 12 warns of uninitialized strings in a Release build of a table of them.
    struct Case {
        std::uint32_t keyCode;
        std::uint32_t modifiers;
        const char* label;
        const char* text;
    };
    // Named keys take their text from the key code whatever the label, so 122 shows F1 despite
    // "whatever". Other keys show the label uppercased, so "é" becomes "É". Modifiers print as
    // control, option, shift, command, and a bit outside them, such as 0x1, prints nothing.
    const Case cases[] = {
        {122, 0, "whatever", "F1"},
        {111, command, "x", "⌘F12"},
        {36, command, "Return", "⌘RETURN"},
        {116, 0, "Page Up", "PAGE UP"},
        {0, command | shift | option | control, "a", "⌃⌥⇧⌘A"},
        {0, shift | control, "a", "⌃⇧A"},
        {123, option, "left", "⌥←"},
        {124, 0, "", "→"},
        {125, 0, "", "↓"},
        {126, 0, "", "↑"},
        {105, 0, "F13", "F13"},
        {24, command, "=", "⌘="},
        {14, 0, "é", "É"},
        {0, 0x1, "ABC", "ABC"},
    };
    // The braced Shortcut is wrapped in parentheses so its commas don't split the macro's
    // arguments.
    for (const Case& c : cases) EXPECT_EQ((Shortcut{c.keyCode, c.modifiers, c.label}.displayText()), c.text) << c.label;
}

TEST(Shortcut, EqualityCountsEveryBitButTextAndHotKeyMaskIgnoreForeignOnes) {
    Shortcut plain{0, command, "a"};
    // 0x100 lies outside modifierFlag's bits. Equality compares raw modifiers, so the two differ,
    // while displayText and carbonModifiers mask the bit away.
    Shortcut foreign{0, command | 0x100, "a"};
    EXPECT_NE(plain, foreign);
    EXPECT_EQ(plain.displayText(), foreign.displayText());
    EXPECT_EQ(carbonModifiers(plain.modifiers), carbonModifiers(foreign.modifiers));
    EXPECT_EQ(plain, (Shortcut{0, command, "a"}));
    // Labels compare case-sensitively, though display uppercases them.
    EXPECT_NE(plain, (Shortcut{0, command, "A"}));
    EXPECT_NE(plain, (Shortcut{1, command, "a"}));
}

TEST(Shortcut, JSONRoundTripsAndDropsUnknownKeys) {
    // The largest 32-bit key code must survive the round trip. 1572864 is 0x180000: command
    // (0x100000) plus option.
    Shortcut shortcut{4294967295u, command | option, "Page Down"};
    nlohmann::json json = shortcut;
    EXPECT_EQ(json, nlohmann::json::parse(R"({"keyCode": 4294967295, "modifiers": 1572864, "label": "Page Down"})"));
    EXPECT_EQ(json.get<Shortcut>(), shortcut);
    // Unknown keys are ignored on decoding and not written back, so the re-encoded object has only
    // its three known keys.
    auto extra = nlohmann::json::parse(R"({"keyCode": 3, "modifiers": 0, "label": "f", "note": [1]})");
    EXPECT_EQ(extra.get<Shortcut>(), (Shortcut{3, 0, "f"}));
    EXPECT_EQ(nlohmann::json(extra.get<Shortcut>()).size(), 3u);
    // Built in code, the numbers are signed integers; in range they decode all the same.
    nlohmann::json built = {{"keyCode", 36}, {"modifiers", 0x100000}, {"label", "Return"}};
    EXPECT_EQ(built.get<Shortcut>(), (Shortcut{36, command, "Return"}));
    // A signed 64-bit value in range decodes, while -1 and 4294967296, one past each end of the
    // 32-bit range, throw invalid_argument.
    built["keyCode"] = std::int64_t{4294967295};
    EXPECT_EQ(built.get<Shortcut>().keyCode, 4294967295u);
    for (std::int64_t outside : {std::int64_t{-1}, std::int64_t{4294967296}}) {
        built["keyCode"] = outside;
        EXPECT_THROW(built.get<Shortcut>(), std::invalid_argument) << outside;
    }
}

TEST(Shortcut, DecodingFailsForAMissingKeyAWrongTypeOrAValueOutside32Bits) {
    // The cases cover a missing key, a wrong JSON type (string, boolean, number, null), a value
    // outside 32 bits, a fraction, a huge float, and an array instead of an object; all must throw
    // invalid_argument.
    for (const char* text : {
             R"({"modifiers": 0, "label": "a"})",
             R"({"keyCode": 0, "label": "a"})",
             R"({"keyCode": 0, "modifiers": 0})",
             R"({"keyCode": "0", "modifiers": 0, "label": "a"})",
             R"({"keyCode": 0, "modifiers": true, "label": "a"})",
             R"({"keyCode": 0, "modifiers": 0, "label": 5})",
             R"({"keyCode": 0, "modifiers": 0, "label": null})",
             R"({"keyCode": 4294967296, "modifiers": 0, "label": "a"})",
             R"({"keyCode": 0, "modifiers": -1, "label": "a"})",
             R"({"keyCode": 1.5, "modifiers": 0, "label": "a"})",
             R"({"keyCode": 1e20, "modifiers": 0, "label": "a"})",
             R"([0, 0, "a"])",
         })
        EXPECT_THROW(nlohmann::json::parse(text).get<Shortcut>(), std::invalid_argument) << text;
    // A float with no fractional part is accepted and converted, unlike 1.5.
    EXPECT_EQ(nlohmann::json::parse(R"({"keyCode": 7.0, "modifiers": 0, "label": "x"})").get<Shortcut>(),
              (Shortcut{7, 0, "x"}));
}

TEST(KeyLabel, NamedKeysByCodeOtherwiseTheCharacters) {
    struct Case {
        std::uint32_t keyCode;
        std::string characters;
        std::optional<std::string> label;
    };
    // Named keys are chosen by code and ignore the characters. Otherwise the characters come back
    // as given, not uppercased, and with neither a name nor characters the result is nullopt. 117
    // has no name of its own, so its characters pass through.
    for (const Case& c : std::vector<Case>{
             {36, "\r", "Return"},   {48, "\t", "Tab"},
             {49, " ", "Space"},     {51, "\x7f", "Delete"},
             {53, "\x1b", "Escape"}, {115, "", "Home"},
             {116, "", "Page Up"},   {119, "", "End"},
             {121, "", "Page Down"}, {123, "", "←"},
             {124, "", "→"},         {125, "", "↓"},
             {126, "", "↑"},         {122, "", "F1"},
             {120, "", "F2"},        {99, "", "F3"},
             {118, "", "F4"},        {96, "", "F5"},
             {97, "", "F6"},         {98, "", "F7"},
             {100, "", "F8"},        {101, "", "F9"},
             {109, "", "F10"},       {103, "", "F11"},
             {111, "", "F12"},       {105, "", "F13"},
             {107, "", "F14"},       {113, "", "F15"},
             {106, "", "F16"},       {64, "", "F17"},
             {79, "", "F18"},        {80, "", "F19"},
             {117, "\x7f", "\x7f"},  {90, "\xef\x9c\x97", "\xef\x9c\x97"},
             {0, "a", "a"},          {117, "", std::nullopt},
             {0, "", std::nullopt},
         })
        EXPECT_EQ(keyLabel(c.keyCode, c.characters), c.label) << c.keyCode;
}

TEST(CarbonModifiers, EachFlagMapsToItsHotKeyBitAndOthersAreDropped) {
    EXPECT_EQ(carbonModifiers(0), 0u);
    EXPECT_EQ(carbonModifiers(control), 0x1000u);
    EXPECT_EQ(carbonModifiers(option), 0x800u);
    EXPECT_EQ(carbonModifiers(shift), 0x200u);
    EXPECT_EQ(carbonModifiers(command), 0x100u);
    EXPECT_EQ(carbonModifiers(control | option), 0x1800u);
    EXPECT_EQ(carbonModifiers(shift | command), 0x300u);
    // Only the four modifier flags map, so all 32 bits set give just their four hot-key bits, and
    // every bit outside modifierFlag::mask gives 0.
    EXPECT_EQ(carbonModifiers(0xFFFFFFFFu), 0x1B00u);
    EXPECT_EQ(carbonModifiers(~modifierFlag::mask), 0u);
}

TEST(KeyCodes, QtKeysMapToThePlatformsVirtualKeyCodes) {
    struct Case {
        int key;
        Qt::KeyboardModifiers modifiers;
        std::optional<std::uint32_t> code;
    };
    // Lowercase 'a' gives the same code as Qt::Key_A. Shifted symbols map to the key that types
    // them, so Exclam gives 18 like Key_1. With KeypadModifier, digits, Enter and Plus map to
    // keypad codes, while Plus with Shift gives 24, the '=' key. Keys with no code give nullopt.
    for (const Case& c : std::vector<Case>{
             {Qt::Key_A, Qt::NoModifier, virtualKey::a},  {'a', Qt::NoModifier, virtualKey::a},
             {Qt::Key_S, Qt::NoModifier, virtualKey::s},  {Qt::Key_Q, Qt::NoModifier, virtualKey::q},
             {Qt::Key_Z, Qt::NoModifier, virtualKey::z},  {Qt::Key_Return, Qt::NoModifier, 36},
             {Qt::Key_Tab, Qt::NoModifier, 48},           {Qt::Key_Backtab, Qt::ShiftModifier, 48},
             {Qt::Key_Space, Qt::NoModifier, 49},         {Qt::Key_Backspace, Qt::NoModifier, 51},
             {Qt::Key_Escape, Qt::NoModifier, 53},        {Qt::Key_Delete, Qt::NoModifier, 117},
             {Qt::Key_Home, Qt::NoModifier, 115},         {Qt::Key_End, Qt::NoModifier, 119},
             {Qt::Key_PageUp, Qt::NoModifier, 116},       {Qt::Key_PageDown, Qt::NoModifier, 121},
             {Qt::Key_Left, Qt::NoModifier, 123},         {Qt::Key_Right, Qt::NoModifier, 124},
             {Qt::Key_Down, Qt::NoModifier, 125},         {Qt::Key_Up, Qt::NoModifier, 126},
             {Qt::Key_F20, Qt::NoModifier, 90},           {Qt::Key_1, Qt::NoModifier, 18},
             {Qt::Key_Exclam, Qt::ShiftModifier, 18},     {Qt::Key_0, Qt::NoModifier, 29},
             {Qt::Key_ParenRight, Qt::ShiftModifier, 29}, {Qt::Key_Question, Qt::ShiftModifier, 44},
             {Qt::Key_1, Qt::KeypadModifier, 83},         {Qt::Key_Enter, Qt::KeypadModifier, 76},
             {Qt::Key_Plus, Qt::KeypadModifier, 69},      {Qt::Key_Plus, Qt::ShiftModifier, 24},
             {Qt::Key_F21, Qt::NoModifier, std::nullopt}, {Qt::Key_Launch0, Qt::NoModifier, std::nullopt},
             {0, Qt::NoModifier, std::nullopt},
         })
        EXPECT_EQ(virtualKeyCode(c.key, c.modifiers), c.code) << std::hex << c.key;
}

// F1 to F19 map to codes whose labels name them and back to the same Qt key; F20 has a code but no
// label.
TEST(KeyCodes, FunctionKeysAgreeWithTheKeyNames) {
    for (int n = 1; n <= 19; ++n) {
        auto code = virtualKeyCode(Qt::Key_F1 + n - 1);
        ASSERT_TRUE(code) << n;
        EXPECT_EQ(keyLabel(*code, ""), std::string("F").append(std::to_string(n)));
        EXPECT_EQ(qtKey(*code), Qt::Key_F1 + n - 1);
    }
    EXPECT_EQ(keyLabel(*virtualKeyCode(Qt::Key_F20), ""), std::nullopt);
}

TEST(KeyCodes, EveryCodeLeadsBackToItsKey) {
    // Keypad codes need KeypadModifier to map back, since without it a digit maps to the main row
    // (Key_1 gives 18, not 83).
    for (std::uint32_t code = 0; code < 128; ++code) {
        auto key = qtKey(code);
        if (!key) continue;
        auto modifiers = isKeypadKey(code) ? Qt::KeypadModifier : Qt::NoModifier;
        EXPECT_EQ(virtualKeyCode(*key, modifiers), code) << code;
    }
    EXPECT_EQ(qtKey(virtualKey::a), Qt::Key_A);
    EXPECT_EQ(qtKey(36), Qt::Key_Return);
    // 51 maps back to Backspace and 117 to Delete, though keyLabel names 51 "Delete" and has no
    // name for 117.
    EXPECT_EQ(qtKey(51), Qt::Key_Backspace);
    EXPECT_EQ(qtKey(117), Qt::Key_Delete);
    EXPECT_EQ(qtKey(10), std::nullopt);
}

TEST(KeyCodes, ModifiersMapBothWays) {
    EXPECT_EQ(modifierFlags(Qt::ControlModifier), control);
    EXPECT_EQ(modifierFlags(Qt::AltModifier), option);
    EXPECT_EQ(modifierFlags(Qt::ShiftModifier), shift);
    EXPECT_EQ(modifierFlags(Qt::MetaModifier), command);
    // Keypad and group-switch modifiers have no flag.
    EXPECT_EQ(modifierFlags(Qt::KeypadModifier | Qt::GroupSwitchModifier), 0u);
    auto all = Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | Qt::MetaModifier;
    EXPECT_EQ(modifierFlags(all), modifierFlag::mask);
    // The foreign 0x1 bit is dropped on the way back.
    EXPECT_EQ(qtModifiers(modifierFlag::mask | 0x1), all);
    EXPECT_EQ(qtModifiers(command | control), Qt::MetaModifier | Qt::ControlModifier);
}

} // namespace
} // namespace kivo

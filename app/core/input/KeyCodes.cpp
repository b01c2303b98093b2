/*
 * Translates between Qt keys and the platform's virtual key codes, and between Qt modifiers and
 * the platform's modifier-flag bits. Each lookup is a linear search of one of three fixed tables:
 * main keys, shifted ANSI symbols and the keypad. Going from a Qt key, the code tries the keypad
 * table (only under the keypad modifier), then the main keys, then lower-case letters folded to
 * upper case, then the shifted symbols. Going back from a code, it tries only the keypad table and
 * then the main keys, so a symbol such as Key_Exclam (18) comes back as Key_1.
 */
#include "core/input/KeyCodes.h"

#include "core/input/Shortcut.h"

#include <utility>

namespace kivo {
namespace {

using Entry = std::pair<int, std::uint32_t>;

// Main keys: Qt key to virtual key code. The reverse lookup takes the first entry of a code.
constexpr Entry mainKeys[] = {
    {Qt::Key_A, 0},
    {Qt::Key_S, 1},
    {Qt::Key_D, 2},
    {Qt::Key_F, 3},
    {Qt::Key_H, 4},
    {Qt::Key_G, 5},
    {Qt::Key_Z, 6},
    {Qt::Key_X, 7},
    {Qt::Key_C, 8},
    {Qt::Key_V, 9},
    {Qt::Key_B, 11},
    {Qt::Key_Q, 12},
    {Qt::Key_W, 13},
    {Qt::Key_E, 14},
    {Qt::Key_R, 15},
    {Qt::Key_Y, 16},
    {Qt::Key_T, 17},
    {Qt::Key_1, 18},
    {Qt::Key_2, 19},
    {Qt::Key_3, 20},
    {Qt::Key_4, 21},
    {Qt::Key_6, 22},
    {Qt::Key_5, 23},
    {Qt::Key_Equal, 24},
    {Qt::Key_9, 25},
    {Qt::Key_7, 26},
    {Qt::Key_Minus, 27},
    {Qt::Key_8, 28},
    {Qt::Key_0, 29},
    {Qt::Key_BracketRight, 30},
    {Qt::Key_O, 31},
    {Qt::Key_U, 32},
    {Qt::Key_BracketLeft, 33},
    {Qt::Key_I, 34},
    {Qt::Key_P, 35},
    {Qt::Key_Return, 36},
    {Qt::Key_L, 37},
    {Qt::Key_J, 38},
    {Qt::Key_Apostrophe, 39},
    {Qt::Key_K, 40},
    {Qt::Key_Semicolon, 41},
    {Qt::Key_Backslash, 42},
    {Qt::Key_Comma, 43},
    {Qt::Key_Slash, 44},
    {Qt::Key_N, 45},
    {Qt::Key_M, 46},
    {Qt::Key_Period, 47},
    {Qt::Key_Tab, 48},
    {Qt::Key_Backtab, 48},
    {Qt::Key_Space, 49},
    {Qt::Key_QuoteLeft, 50},
    {Qt::Key_Backspace, 51},
    {Qt::Key_Escape, 53},
    {Qt::Key_Meta, 55},
    {Qt::Key_Shift, 56},
    {Qt::Key_CapsLock, 57},
    {Qt::Key_Alt, 58},
    {Qt::Key_Control, 59},
    {Qt::Key_F17, 64},
    {Qt::Key_VolumeUp, 72},
    {Qt::Key_VolumeDown, 73},
    {Qt::Key_VolumeMute, 74},
    {Qt::Key_F18, 79},
    {Qt::Key_F19, 80},
    {Qt::Key_F20, 90},
    {Qt::Key_F5, 96},
    {Qt::Key_F6, 97},
    {Qt::Key_F7, 98},
    {Qt::Key_F3, 99},
    {Qt::Key_F8, 100},
    {Qt::Key_F9, 101},
    {Qt::Key_F11, 103},
    {Qt::Key_F13, 105},
    {Qt::Key_F16, 106},
    {Qt::Key_F14, 107},
    {Qt::Key_F10, 109},
    {Qt::Key_F12, 111},
    {Qt::Key_F15, 113},
    {Qt::Key_Help, 114},
    {Qt::Key_Home, 115},
    {Qt::Key_PageUp, 116},
    {Qt::Key_Delete, 117},
    {Qt::Key_F4, 118},
    {Qt::Key_End, 119},
    {Qt::Key_F2, 120},
    {Qt::Key_PageDown, 121},
    {Qt::Key_F1, 122},
    {Qt::Key_Left, 123},
    {Qt::Key_Right, 124},
    {Qt::Key_Down, 125},
    {Qt::Key_Up, 126},
    // Keys Qt reports on their own that share a position with one above.
    {Qt::Key_Enter, 76},
    {Qt::Key_Clear, 71},
    {Qt::Key_Insert, 114},
};

// Shifted symbols of the ANSI layout: Qt names the symbol, the platform the key that types it.
constexpr Entry shiftedSymbols[] = {
    {Qt::Key_Exclam, 18},     {Qt::Key_At, 19},          {Qt::Key_NumberSign, 20}, {Qt::Key_Dollar, 21},
    {Qt::Key_Percent, 23},    {Qt::Key_AsciiCircum, 22}, {Qt::Key_Ampersand, 26},  {Qt::Key_Asterisk, 28},
    {Qt::Key_ParenLeft, 25},  {Qt::Key_ParenRight, 29},  {Qt::Key_Underscore, 27}, {Qt::Key_Plus, 24},
    {Qt::Key_BraceLeft, 33},  {Qt::Key_BraceRight, 30},  {Qt::Key_Bar, 42},        {Qt::Key_Colon, 41},
    {Qt::Key_QuoteDbl, 39},   {Qt::Key_Less, 43},        {Qt::Key_Greater, 47},    {Qt::Key_Question, 44},
    {Qt::Key_AsciiTilde, 50},
};

// The keypad, chosen when Qt marks the key with the keypad modifier.
constexpr Entry keypadKeys[] = {
    {Qt::Key_Period, 65}, {Qt::Key_Asterisk, 67}, {Qt::Key_Plus, 69},  {Qt::Key_Clear, 71}, {Qt::Key_Slash, 75},
    {Qt::Key_Enter, 76},  {Qt::Key_Minus, 78},    {Qt::Key_Equal, 81}, {Qt::Key_0, 82},     {Qt::Key_1, 83},
    {Qt::Key_2, 84},      {Qt::Key_3, 85},        {Qt::Key_4, 86},     {Qt::Key_5, 87},     {Qt::Key_6, 88},
    {Qt::Key_7, 89},      {Qt::Key_8, 91},        {Qt::Key_9, 92},
};

// Returns the code of the first entry whose Qt key matches, or nothing when the table lacks the
// key.
template <std::size_t N> std::optional<std::uint32_t> codeOf(const Entry (&table)[N], int key) {
    for (const auto& [qt, code] : table)
        if (qt == key) return code;
    return std::nullopt;
}

// The first entry with the code wins, so table order decides the result: 48 gives Key_Tab, never
// Key_Backtab, and 114 gives Key_Help, never Key_Insert.
template <std::size_t N> std::optional<int> keyOf(const Entry (&table)[N], std::uint32_t code) {
    for (const auto& [qt, virtualCode] : table)
        if (virtualCode == code) return qt;
    return std::nullopt;
}

} // namespace

// Examples: Key_1 gives 83 with the keypad modifier and 18 without it; Key_Plus gives 69 with it,
// and without it falls through to the shifted symbols and gives 24; 'q' becomes Key_Q and gives
// 12.
std::optional<std::uint32_t> virtualKeyCode(int qtKey, Qt::KeyboardModifiers modifiers) {
    // A key the keypad table lacks, such as Key_Left under the keypad modifier, falls through to
    // the main keys and gives 123.
    if (modifiers & Qt::KeypadModifier)
        if (auto code = codeOf(keypadKeys, qtKey)) return code;
    if (auto code = codeOf(mainKeys, qtKey)) return code;
    // Letters come upper or lower case depending on how Qt was asked; the key is the same.
    if (qtKey >= 'a' && qtKey <= 'z') return codeOf(mainKeys, qtKey - 'a' + Qt::Key_A);
    // Reached only for keys absent from the main table, so a Qt key present in both tables keeps
    // its main code.
    return codeOf(shiftedSymbols, qtKey);
}

// The keypad table comes first, so 82 gives Key_0 even though Key_0 alone maps to 29; callers add
// Qt::KeypadModifier when isKeypadKey is true.
std::optional<int> qtKey(std::uint32_t virtualKeyCode) {
    if (auto key = keyOf(keypadKeys, virtualKeyCode)) return key;
    return keyOf(mainKeys, virtualKeyCode);
}

// True exactly for the codes in the keypad table, such as 82; false for 29, the main-row zero.
bool isKeypadKey(std::uint32_t virtualKeyCode) { return keyOf(keypadKeys, virtualKeyCode).has_value(); }

// Only these four modifiers carry over; Qt::KeypadModifier and any others are dropped, so the
// numericPad bit is never set here.
std::uint32_t modifierFlags(Qt::KeyboardModifiers modifiers) {
    std::uint32_t flags = 0;
    if (modifiers & Qt::ControlModifier) flags |= modifierFlag::control;
    if (modifiers & Qt::AltModifier) flags |= modifierFlag::option;
    if (modifiers & Qt::ShiftModifier) flags |= modifierFlag::shift;
    if (modifiers & Qt::MetaModifier) flags |= modifierFlag::command;
    return flags;
}

// Bits outside the four, such as capsLock, numericPad or function, are ignored, so only these four
// survive a round trip.
Qt::KeyboardModifiers qtModifiers(std::uint32_t flags) {
    Qt::KeyboardModifiers modifiers = Qt::NoModifier;
    if (flags & modifierFlag::control) modifiers |= Qt::ControlModifier;
    if (flags & modifierFlag::option) modifiers |= Qt::AltModifier;
    if (flags & modifierFlag::shift) modifiers |= Qt::ShiftModifier;
    if (flags & modifierFlag::command) modifiers |= Qt::MetaModifier;
    return modifiers;
}

} // namespace kivo

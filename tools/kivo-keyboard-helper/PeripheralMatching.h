#pragma once

#include <nlohmann/json.hpp>

#include <optional>
#include <string>
#include <vector>

namespace kivo::keyboardhelper {

inline constexpr int keyboardUsage = 6;
inline constexpr int mouseUsage = 2;

// One HID device as the tool names it.
struct HIDPeripheral {
    std::string id;   // device key
    std::string name; // "Product", or empty
    int kind = 0;     // keyboardUsage or mouseUsage

    bool operator==(const HIDPeripheral&) const = default;
};

// Whether registry properties report the Generic Desktop page with the usage.
bool hasGenericDesktopUsage(const nlohmann::json& properties, int usage);

// The identity of an external keyboard or mouse; nothing for built-in devices, devices on an internal
// transport and devices of other usages.
std::optional<HIDPeripheral> peripheralIdentity(const nlohmann::json& properties);

// The keyboards of a list, each identifier once (the first), sorted by name without regard to case.
std::vector<HIDPeripheral> uniqueKeyboards(const std::vector<HIDPeripheral>& list);

// The keyboards connected now, in the order of uniqueKeyboards; empty when the registry cannot be read.
std::vector<HIDPeripheral> connectedPeripherals();

// "VENDOR:PRODUCT" of an identifier of the three device-key forms with all four parts; else nothing.
std::optional<std::string> vendorProductKey(const std::string& identifier);

// A keyboard with the remembered name and the wanted vendor that reports another product number.
bool matchesByNameHint(const HIDPeripheral& peripheral, const std::string& wanted, const std::string& nameHint);

// The connected keyboard that is the wanted one: the same identifier, else the only one matched by the
// name hint, else (never for serial identifiers) the only one with the same vendor and product.
std::optional<HIDPeripheral> findPeripheral(const std::vector<HIDPeripheral>& list, const std::string& wanted,
                                            const std::string& nameHint);

// Name order of the keyboard list: case-insensitive, equal names keep their order under a stable sort.
bool nameLessIgnoringCase(const std::string& a, const std::string& b);

// The built-in checks of `self-test`: synthetic keyboard lists, never the machine's devices.
struct SelfTestCheck {
    std::string nameHint;
    std::vector<std::string> connected;
    std::string wanted;
    std::optional<std::string> expected;
    std::string failureMessage;
};
const std::vector<SelfTestCheck>& selfTestChecks();
// The fixture keyboards of a check (every one named "Keyboard", a keyboard).
std::vector<HIDPeripheral> selfTestKeyboards(const SelfTestCheck& check);
// The message of the first failing check, nothing when all pass.
std::optional<std::string> runSelfTest();

} // namespace kivo::keyboardhelper

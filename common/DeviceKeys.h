#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// The registry values a device key is built from. Numbers are written in decimal; texts are used as
// given (callers that describe a device by trimmed texts trim them first, see withTrimmedTexts).
struct DeviceKeyFields {
    std::int64_t vendorID = 0;
    std::int64_t productID = 0;
    std::int64_t locationID = 0;
    std::string serialNumber;
    std::string transport;
    std::string productName;

    // The same fields with Unicode white space and line ends removed from both ends of every text.
    DeviceKeyFields withTrimmedTexts() const;
};

// "serial:V:P:SERIAL" when the serial number is not empty, else "location:V:P:TRANSPORT:LOCATION" when
// the location is not 0, else "model:V:P:TRANSPORT:PRODUCT". Text parts are not escaped, so a colon
// inside them stays as it is.
std::string makeDeviceKey(const DeviceKeyFields& fields);

inline constexpr std::string_view connectionKeyMarker = ":connection:";

// One element of assignDeviceKeys: a model key that occurs more than once becomes
// "<key>:connection:<registry id>" when the registry id is not 0 and occurs exactly once, else no key.
// Serial and location keys are never extended.
std::optional<std::string> disambiguateModelKey(const std::string& baseKey, std::uint64_t registryID,
                                                std::size_t baseKeyCount, std::size_t registryIDCount);

// The final keys of the devices connected now: base keys and registry ids (0 = none) in the same order.
// An element that cannot be told apart from an identical device gets no key.
std::vector<std::optional<std::string>> assignDeviceKeys(const std::vector<std::string>& baseKeys,
                                                         const std::vector<std::uint64_t>& registryIDs);

// A key as it was stored before its texts were trimmed of every Unicode white space (only ASCII white
// space was), in the form the same device gives now: serial number, transport and product name trimmed
// again. A key that needs nothing, or that is not a device key, comes back as it is.
std::string retrimmedDeviceKey(std::string_view key);

// "VENDOR:PRODUCT" of a serial, location or model key, exactly as the two parts stand in the key, when
// both are unsigned 32-bit decimal numbers (an optional sign; "-" only with zero); else nothing.
std::optional<std::string> parseDeviceKeyModel(std::string_view key);

} // namespace kivo

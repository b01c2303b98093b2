#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// One display mode of the display list.
struct DisplayMode {
    std::int32_t id = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;
    std::int64_t pixelWidth = 0;
    std::int64_t pixelHeight = 0;
    double refreshRate = 0;
    bool usable = false;

    bool operator==(const DisplayMode&) const = default;

    // "1512 × 982 HiDPI · 120 Hz": size in points, HiDPI when there are more pixels than points, and
    // the refresh rate (up to two fraction digits) when it is above 1 Hz. The separator is the
    // locale's decimal separator.
    std::string label(std::string_view decimalSeparator = ".") const;
};

// One display of the list that kivo-display-helper prints.
struct DisplayRecord {
    std::uint32_t id = 0;
    bool online = false;
    bool active = false;
    bool builtin = false;
    std::uint32_t vendor = 0;
    std::uint32_t model = 0;
    std::uint32_t serial = 0;
    double rotation = 0;
    std::uint32_t mirrorOf = 0;
    std::int64_t originX = 0;
    std::int64_t originY = 0;
    std::optional<std::int32_t> currentModeID;
    std::vector<DisplayMode> modes;

    bool operator==(const DisplayRecord&) const = default;

    // Keys a display by what it is rather than by its current identifier: "built-in-V-M" or
    // "external-V-M-S" (the identifier in place of a serial number of 0).
    std::string identityKey() const;
    // "V-M-S" for every kind of display, serial 0 included.
    std::string hardwareKey() const;
    // "true-V-M-S" or "false-V-M-S": the key of the display-name cache.
    std::string nameCacheKey() const;
};

struct DisplayModeHash {
    std::size_t operator()(const DisplayMode& mode) const;
};

// The base of a hardware key or twin key ("V-M-S#ID"): the text before the first "#".
std::string keyBase(std::string_view key);

// A display list that does not decode; the message says what was wrong.
class DisplayListError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Decodes the display list, all or nothing: a JSON array of records with every required key of the
// right type and range ("currentModeID" may be absent or null; unknown keys are ignored).
std::vector<DisplayRecord> decodeDisplayList(std::string_view json);
// The compact one-line form the display tool prints (without the line end), keys in record order.
std::string encodeDisplayList(const std::vector<DisplayRecord>& records);

// One MCCS control of an external display, as the brightness tool reports it.
struct DDCControlReading {
    std::int64_t code = 0;
    std::int64_t current = 0;
    std::int64_t max = 0;

    bool operator==(const DDCControlReading&) const = default;
};

// The DDC/CI controls of one display: whether a channel exists, and each control by name.
struct DDCControlsReport {
    bool available = false;
    std::map<std::string, DDCControlReading> controls;

    bool operator==(const DDCControlsReport&) const = default;
};

// Decodes a report ({"available", "controls": {NAME: {"code", "current", "max"}}}), all or nothing;
// throws DisplayListError.
DDCControlsReport decodeDDCControlsReport(std::string_view json);

// The texts that occur exactly once.
std::set<std::string> keysOccurringOnce(const std::vector<std::string>& keys);

// True when both sets hold the identifier and at least one other identifier is in both.
bool hasAnotherCommonDisplay(std::uint32_t id, const std::set<std::uint32_t>& a, const std::set<std::uint32_t>& b);

} // namespace kivo

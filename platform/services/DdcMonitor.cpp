/*
 * Emulates the AV services of connected displays and the DDC/CI monitors behind them, keeping each
 * monitor's VCP values, faults, request counts and pending reply in the machine's ddc state.
 * Enumeration builds one registry entry per display, and createWithService succeeds only for an
 * identifier listed at the moment of the call. A write decodes a request under the state lock and
 * counts it. For Get, it stores the reply, with faults already applied, as "pending"; for Set, it
 * clamps and stores the value. The next read hands that reply out once and removes it, so each Get
 * needs its own write before the read.
 */
#include "platform/services/DdcMonitor.h"

#include "common/Ddc.h"
#include "common/Text.h"
#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"
#include "platform/machine/DefaultMachine.h"
#include "platform/state/DdcMonitorState.h"

#include <algorithm>
#include <stdexcept>

namespace kivo::platform {

namespace {
using nlohmann::json;

// Registry identifiers of AV services: a fixed offset from the display's identifier, so a service
// keeps its identity while its display stays connected.
constexpr std::uint64_t registryBase = 0x100000500ULL;

// Codes become decimal keys, so 0x10 is stored as "16".
json vcpJSON(const std::vector<std::pair<std::uint8_t, VCPValue>>& values) {
    json out = json::object();
    for (const auto& [code, value] : values)
        out[std::to_string(code)] = {{"current", value.current}, {"max", value.maximum}, {"type", value.type}};
    return out;
}

// Used to seed new entries, as the template for repairing damaged ones, and as the values read
// when a display has no entry.
json defaultMonitorJSON() {
    return {{"service", true},
            {"edid", true},
            {"vcp", vcpJSON(defaultVCPValues())},
            {"faults", json::object()},
            {"requests", {{"get", 0}, {"set", 0}}}};
}

const json* monitorEntry(const json& state, DisplayID id) {
    const auto& monitors = objectField(state, "monitors");
    auto entry = monitors.find(std::to_string(id));
    if (entry == monitors.end() || !entry->is_object()) return nullptr;
    return &*entry;
}

} // namespace

// Creates the entry when it is absent, then restores each top-level default key that is missing or
// has another JSON type; for example, a "faults" of true becomes an empty object. Nested values
// and extra keys such as "pending" are left as stored.
json& mutableDDCMonitor(json& state, DisplayID id) {
    if (!state.contains("monitors") || !state["monitors"].is_object()) state["monitors"] = json::object();
    auto& entry = state["monitors"][std::to_string(id)];
    if (!entry.is_object()) entry = defaultMonitorJSON();
    const json defaults = defaultMonitorJSON();
    for (auto it = defaults.begin(); it != defaults.end(); ++it)
        if (!entry.contains(it.key()) || entry[it.key()].type() != it->type()) entry[it.key()] = *it;
    return entry;
}

namespace {

DDCMonitorState decodeMonitor(const json* entry) {
    DDCMonitorState monitor;
    const json source = entry ? *entry : defaultMonitorJSON();
    monitor.service = booleanField(source, "service", true);
    monitor.edid = booleanField(source, "edid", true);
    for (const auto& [key, value] : objectField(source, "vcp").items()) {
        // A key must parse as a number no greater than 255 and hold an object; a key such as "300"
        // or "x" is skipped.
        auto code = parseUInt32(key);
        if (!code || *code > 0xFF || !value.is_object()) continue;
        VCPValue reading;
        reading.current = integerField<std::uint16_t>(value, "current", 0);
        reading.maximum = integerField<std::uint16_t>(value, "max", 0);
        reading.type = integerField<std::uint8_t>(value, "type", 0);
        monitor.vcp.emplace_back(static_cast<std::uint8_t>(*code), reading);
    }
    // nlohmann::json objects iterate their keys as strings, where "100" comes before "16", so the
    // codes are sorted numerically here.
    std::sort(monitor.vcp.begin(), monitor.vcp.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
    const json& faults = objectField(source, "faults");
    monitor.faults.resultCode = booleanField(faults, "resultCode", false);
    monitor.faults.badChecksum = booleanField(faults, "badChecksum", false);
    monitor.faults.maxZero = booleanField(faults, "maxZero", false);
    monitor.faults.currentAboveMax = booleanField(faults, "currentAboveMax", false);
    monitor.faults.wrongCode = booleanField(faults, "wrongCode", false);
    monitor.faults.transferFailure = booleanField(faults, "transferFailure", false);
    monitor.faults.failFirst = integerField<int>(faults, "failFirst", 0);
    const json& requests = objectField(source, "requests");
    monitor.getRequests = integerField<std::uint64_t>(requests, "get", 0);
    monitor.setRequests = integerField<std::uint64_t>(requests, "set", 0);
    return monitor;
}

bool entryPointPresent(const json& state, const std::string& name) {
    return booleanField(objectField(state, "entryPoints"), name, true);
}

// The display whose channel a service is, when it is still connected.
std::optional<SimDisplay> displayOfService(const std::filesystem::path& root, const AVService& service) {
    // Only identifiers above registryBase whose difference fits in 32 bits map to a display; for
    // example, registryBase + 2 maps to display 2. That display must still be known to
    // findDisplay.
    if (service.registryID <= registryBase || service.registryID - registryBase > 0xFFFFFFFFULL) return std::nullopt;
    return findDisplay(root, static_cast<DisplayID>(service.registryID - registryBase));
}

// The reply the monitor prepares for a Get request, faults applied.
json replyFor(const json& monitor, std::uint8_t code) {
    // The code is looked up first. An unknown code replies with result 0x01 and zero values, and
    // the faults then override fields of either kind of reply.
    const auto state = decodeMonitor(&monitor);
    std::uint8_t result = 0x00, type = 0;
    std::uint16_t maximum = 0, current = 0;
    auto known = std::find_if(state.vcp.begin(), state.vcp.end(), [&](const auto& pair) { return pair.first == code; });
    if (known == state.vcp.end()) {
        result = 0x01; // unsupported VCP code
    } else {
        maximum = known->second.maximum;
        current = known->second.current;
        type = known->second.type;
    }
    const auto& faults = state.faults;
    if (faults.resultCode) result = 0x01;
    if (faults.maxZero) maximum = 0;
    if (faults.currentAboveMax) {
        // A maximum of 0xFFFF is lowered so that maximum + 1 does not wrap to 0. With maximum 100,
        // current becomes 101; with maxZero also on, the maximum is 0 and current is 1.
        if (maximum == 0xFFFF) maximum = 0xFFFE;
        current = static_cast<std::uint16_t>(maximum + 1);
    }
    // Flips the lowest bit of the code, so a request for 0x10 is answered as 0x11.
    const std::uint8_t replyCode = faults.wrongCode ? static_cast<std::uint8_t>(code ^ 0x01) : code;
    auto reply = ddc::getVCPReply(result, replyCode, type, maximum, current);
    // Flips the low bit of reply byte 10.
    if (faults.badChecksum) reply[10] ^= 0x01;
    return json(std::vector<int>(reply.begin(), reply.end()));
}

// Common checks of one transfer; nothing when it may go on.
std::optional<AVStatus> refuseTransfer(const std::filesystem::path& root, const AVService& service,
                                       std::uint8_t chipAddress, std::uint8_t dataAddress, DisplayID& id) {
    // A vanished or built-in display, other chip or data addresses, or a monitor whose service is
    // off each answer avNoDevice. id is set only when the transfer may go on.
    auto display = displayOfService(root, service);
    if (!display || display->builtin) return avNoDevice;
    if (chipAddress != ddc::chipAddress || dataAddress != ddc::dataAddress) return avNoDevice;
    if (!decodeMonitor(monitorEntry(readState(root, ddcService), display->id)).service) return avNoDevice;
    id = display->id;
    return std::nullopt;
}

AVStatus writeI2C(const std::filesystem::path& root, const AVService& service, std::uint8_t chipAddress,
                  std::uint8_t dataAddress, std::span<const std::uint8_t> bytes) {
    DisplayID id = 0;
    if (auto refused = refuseTransfer(root, service, chipAddress, dataAddress, id)) return *refused;
    AVStatus status = avSuccess;
    updateState(root, ddcService, [&](json& state) {
        auto& monitor = mutableDDCMonitor(state, id);
        auto faults = decodeMonitor(&monitor).faults;
        // A transfer failure leaves the stored state untouched, including any pending reply and
        // the request counts.
        if (faults.transferFailure) {
            status = avTransferError;
            return;
        }
        // Any earlier reply is dropped before decoding. Even an unreadable request or a Set
        // therefore leaves nothing pending, and a later read gets the null message.
        monitor.erase("pending");
        auto request = ddc::decodeRequest(bytes);
        if (!request) return; // a monitor silently ignores a request it cannot read
        auto& requests = monitor["requests"];
        if (request->kind == ddc::VCPRequest::Kind::get) {
            requests["get"] = integerField<std::uint64_t>(requests, "get", 0) + 1;
            // Each Get is counted even when it fails. With failFirst 2, the reads after the next
            // two Gets fail, and the third Get gets a real reply.
            if (faults.failFirst > 0) {
                monitor["faults"]["failFirst"] = faults.failFirst - 1;
                monitor["pending"] = "fail";
                return;
            }
            monitor["pending"] = replyFor(monitor, request->code);
            return;
        }
        requests["set"] = integerField<std::uint64_t>(requests, "set", 0) + 1;
        auto& vcp = monitor["vcp"];
        auto key = std::to_string(request->code);
        if (!vcp.contains(key) || !vcp[key].is_object()) return; // unsupported codes are ignored
        auto maximum = integerField<std::uint16_t>(vcp[key], "max", 0);
        // The value is capped at the stored maximum: with max 100, a Set of 150 stores 100.
        vcp[key]["current"] = std::min(request->value, maximum);
    });
    return status;
}

AVStatus readI2C(const std::filesystem::path& root, const AVService& service, std::uint8_t chipAddress,
                 std::uint8_t dataAddress, std::span<std::uint8_t> buffer) {
    DisplayID id = 0;
    if (auto refused = refuseTransfer(root, service, chipAddress, dataAddress, id)) return *refused;
    AVStatus status = avSuccess;
    updateState(root, ddcService, [&](json& state) {
        auto& monitor = mutableDDCMonitor(state, id);
        if (decodeMonitor(&monitor).faults.transferFailure) {
            status = avTransferError;
            return;
        }
        // The pending value is taken and erased in the same update, so a second read without a new
        // write gets the null message.
        json pending = monitor.contains("pending") ? monitor["pending"] : json(nullptr);
        monitor.erase("pending");
        if (pending == "fail") {
            status = avTransferError;
            return;
        }
        std::vector<std::uint8_t> reply;
        // Array elements that are not unsigned numbers are read as 0.
        if (pending.is_array()) {
            for (const auto& byte : pending)
                reply.push_back(byte.is_number_unsigned() ? static_cast<std::uint8_t>(byte.get<unsigned>()) : 0);
        } else {
            // Nothing was asked: the monitor sends its null message.
            reply = {ddc::displayAddress, 0x80, 0xBE};
        }
        // The buffer is zeroed, then receives as much of the reply as fits. For example, an
        // 11-byte reply fills only a 4-byte buffer's 4 bytes, while in a 16-byte buffer it is
        // followed by 5 zeros.
        std::fill(buffer.begin(), buffer.end(), 0);
        std::copy_n(reply.begin(), std::min(reply.size(), buffer.size()), buffer.begin());
    });
    return status;
}
} // namespace

std::vector<std::uint8_t> edidFor(const SimDisplay& display) {
    std::vector<std::uint8_t> edid(128, 0);
    const std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
    std::copy(std::begin(header), std::end(header), edid.begin());
    // The vendor goes in big-endian order at bytes 8 and 9, the model in little-endian order at
    // bytes 10 and 11, and the serial in little-endian order at bytes 12 to 15.
    edid[8] = static_cast<std::uint8_t>(display.vendor >> 8);
    edid[9] = static_cast<std::uint8_t>(display.vendor);
    edid[10] = static_cast<std::uint8_t>(display.model);
    edid[11] = static_cast<std::uint8_t>(display.model >> 8);
    for (int i = 0; i < 4; ++i) edid[12 + i] = static_cast<std::uint8_t>(display.serial >> (8 * i));
    edid[18] = 1; // version 1.4
    edid[19] = 4;
    std::uint8_t sum = 0;
    // Byte 127 makes all 128 bytes sum to 0 modulo 256. A sum of 0x37 over the first 127 bytes
    // gives 0xC9, and a sum of 0 gives 0, because 0x100 truncates to 0.
    for (int i = 0; i < 127; ++i) sum = static_cast<std::uint8_t>(sum + edid[i]);
    edid[127] = static_cast<std::uint8_t>(0x100 - sum);
    return edid;
}

std::vector<AVRegistryEntry> matchingRegistryServices(const std::filesystem::path& root, const std::string& className) {
    std::vector<AVRegistryEntry> entries;
    if (className != avServiceClass) return entries;
    const auto state = readState(root, ddcService);
    for (const auto& display : readDisplays(root)) {
        const auto monitor = decodeMonitor(monitorEntry(state, display.id));
        // A display is listed unless its monitor turns service off. Built-in displays are listed
        // too, at "Embedded", and they also get an EDID while edid is on.
        if (!monitor.service) continue;
        AVRegistryEntry entry;
        entry.registryID = registryBase + display.id;
        entry.location = display.builtin ? "Embedded" : "External";
        if (monitor.edid) entry.edid = edidFor(display);
        entries.push_back(std::move(entry));
    }
    return entries;
}

AVServiceEntryPoints loadAVServiceEntryPoints(const std::filesystem::path& root) {
    // The state is read once, to pick the entry points; a missing entry point key counts as
    // present.
    const auto state = readState(root, ddcService);
    AVServiceEntryPoints entryPoints;
    if (entryPointPresent(state, "create"))
        entryPoints.createWithService = [root](std::uint64_t registryID) -> std::optional<AVService> {
            for (const auto& entry : matchingRegistryServices(root, avServiceClass))
                if (entry.registryID == registryID) return AVService{registryID};
            return std::nullopt;
        };
    if (entryPointPresent(state, "write"))
        entryPoints.writeI2C = [root](const AVService& service, std::uint8_t chip, std::uint8_t data,
                                      std::span<const std::uint8_t> bytes) {
            return writeI2C(root, service, chip, data, bytes);
        };
    if (entryPointPresent(state, "read"))
        entryPoints.readI2C = [root](const AVService& service, std::uint8_t chip, std::uint8_t data,
                                     std::span<std::uint8_t> buffer) {
            return readI2C(root, service, chip, data, buffer);
        };
    return entryPoints;
}

AVServiceEntryPoints loadAVServiceEntryPoints() { return loadAVServiceEntryPoints(machineRoot()); }

DDCMonitorState ddcMonitor(const std::filesystem::path& root, DisplayID id) {
    return decodeMonitor(monitorEntry(readState(root, ddcService), id));
}

std::vector<std::pair<std::uint8_t, VCPValue>> defaultVCPValues() {
    return {{0x10, {50, 100, 0}}, {0x12, {75, 100, 0}}, {0x60, {15, 18, 0}}, {0x62, {30, 100, 0}}, {0xD6, {1, 5, 0}}};
}

void writeDefaultDDC(const std::filesystem::path& root, bool empty) {
    updateState(root, ddcService, [&](json& state) {
        // Replaces the whole state. Unless empty is true, the default external display gets a
        // default monitor entry.
        state = json::object();
        state["entryPoints"] = {{"create", true}, {"write", true}, {"read", true}};
        state["monitors"] = json::object();
        if (!empty) state["monitors"][std::to_string(defaultExternalDisplayID)] = defaultMonitorJSON();
    });
}

} // namespace kivo::platform

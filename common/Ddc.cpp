/*
 * Builds and checks the byte frames that read and set VCP features over a display's channel,
 * converts brightness between a 0 to 1 fraction and a display's raw scale, and picks the channel
 * and backend for a display. readVCPFeature drives frames through a channel from a ChannelOpener,
 * retrying failed steps. DDCController goes through a DDCInterface and keeps each display's
 * reported maximum in a mutex-guarded map that readBrightness fills, so writeBrightness can scale
 * without reading first.
 */
#include "common/Ddc.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <string>

namespace kivo::ddc {

std::uint8_t requestChecksum(std::span<const std::uint8_t> body) {
    // XOR of both addresses and every body byte, so the checksum covers bytes that never appear in
    // the frame itself.
    std::uint8_t sum = displayAddress ^ dataAddress;
    for (auto byte : body) sum ^= byte;
    return sum;
}

GetVCPRequest getVCPRequest(std::uint8_t code) {
    // 0x82 is 0x80 plus the two bytes between it and the checksum: the opcode and the feature
    // code.
    GetVCPRequest request{0x82, getVCPOpcode, code, 0};
    request[3] = requestChecksum(std::span(request).first(3));
    return request;
}

SetVCPRequest setVCPRequest(std::uint8_t code, std::uint16_t value) {
    // 0x84 counts four bytes; the value goes high byte first, so 300 is sent as 0x01, 0x2C.
    SetVCPRequest request{
        0x84, setVCPOpcode, code, static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value & 0xFF), 0};
    request[5] = requestChecksum(std::span(request).first(5));
    return request;
}

std::uint8_t replyChecksum(std::span<const std::uint8_t> firstTenBytes) {
    // A reply's sum starts from hostAddress and covers displayAddress as the frame's own first
    // byte.
    std::uint8_t sum = hostAddress;
    for (auto byte : firstTenBytes) sum ^= byte;
    return sum;
}

GetVCPReply getVCPReply(std::uint8_t resultCode, std::uint8_t code, std::uint8_t typeCode, std::uint16_t maximum,
                        std::uint16_t current) {
    // 0x88 counts the eight bytes from the opcode through the current value's low byte.
    GetVCPReply reply{displayAddress,
                      0x88,
                      getVCPReplyOpcode,
                      resultCode,
                      code,
                      typeCode,
                      static_cast<std::uint8_t>(maximum >> 8),
                      static_cast<std::uint8_t>(maximum & 0xFF),
                      static_cast<std::uint8_t>(current >> 8),
                      static_cast<std::uint8_t>(current & 0xFF),
                      0};
    reply[10] = replyChecksum(std::span(reply).first(10));
    return reply;
}

std::optional<VCPReading> decodeGetVCPReply(std::span<const std::uint8_t> reply, std::uint8_t code) {
    if (reply.size() < getVCPReplyLength) return std::nullopt;
    // A nonzero result code at byte 3, or a reply for another feature code, is refused; the type
    // code at byte 5 is not checked.
    if (reply[0] != displayAddress || reply[1] != 0x88 || reply[2] != getVCPReplyOpcode || reply[3] != 0x00 ||
        reply[4] != code)
        return std::nullopt;
    if (replyChecksum(reply.first(10)) != reply[10]) return std::nullopt;
    VCPReading reading;
    reading.maximum = static_cast<std::uint16_t>(reply[6] << 8 | reply[7]);
    reading.current = static_cast<std::uint16_t>(reply[8] << 8 | reply[9]);
    // Refusing a zero maximum or a current above it keeps brightnessFraction of a decoded reading
    // within 0 to 1; bytes 0x00, 0x64, 0x00, 0x32 give 50 of 100.
    if (reading.maximum == 0 || reading.current > reading.maximum) return std::nullopt;
    return reading;
}

std::optional<VCPRequest> decodeRequest(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return std::nullopt;
    // The length byte carries 0x80 plus the number of bytes between it and the checksum.
    if ((bytes[0] & 0x80) == 0) return std::nullopt;
    const std::size_t length = bytes[0] & 0x7F;
    // 0x82 gives length 2, so the frame must be 4 bytes: the length byte, the opcode, the code and
    // the checksum.
    if (bytes.size() != length + 2) return std::nullopt;
    // The checksum covers the length byte too, as getVCPRequest and setVCPRequest compute it.
    if (requestChecksum(bytes.first(length + 1)) != bytes[length + 1]) return std::nullopt;
    if (length == 2 && bytes[1] == getVCPOpcode) return VCPRequest{VCPRequest::Kind::get, bytes[2], 0};
    if (length == 4 && bytes[1] == setVCPOpcode)
        return VCPRequest{VCPRequest::Kind::set, bytes[2], static_cast<std::uint16_t>(bytes[3] << 8 | bytes[4])};
    return std::nullopt;
}

float brightnessFraction(VCPReading reading) {
    // A zero maximum falls back to defaultMaximum rather than dividing by zero; the min keeps a
    // current above the maximum at 1.
    const float maximum = reading.maximum == 0 ? float(defaultMaximum) : float(reading.maximum);
    return std::min(float(reading.current) / maximum, 1.0f);
}

std::uint16_t rawBrightness(float value, std::uint16_t maximum) {
    // NaN would pass through std::clamp, so it is mapped to 0 first; a zero scale falls back to
    // defaultMaximum, as in brightnessFraction.
    const float clamped = std::isnan(value) ? 0.0f : std::clamp(value, 0.0f, 1.0f);
    const float scale = maximum == 0 ? float(defaultMaximum) : float(maximum);
    // Scaled in single precision, as the level arrives, so a level such as 0.005 of 100 lands on the
    // half it stands for; std::round rounds halves away from zero.
    return static_cast<std::uint16_t>(std::round(clamped * scale));
}

std::optional<EDIDIdentity> edidIdentity(std::span<const std::uint8_t> edid) {
    if (edid.size() < 12) return std::nullopt;
    // The vendor is read high byte first from bytes 8 and 9, the product low byte first from bytes
    // 10 and 11: 0x34 at byte 10 and 0x12 at byte 11 give 0x1234.
    return EDIDIdentity{static_cast<std::uint16_t>(edid[8] << 8 | edid[9]),
                        static_cast<std::uint16_t>(edid[11] << 8 | edid[10])};
}

bool isExternalLocation(std::string_view location) {
    std::string lower(location);
    std::transform(lower.begin(), lower.end(), lower.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return lower.find("external") != std::string::npos;
}

std::optional<std::size_t> chooseDDCService(std::span<const std::optional<EDIDIdentity>> candidates,
                                            std::uint32_t displayVendor, std::uint32_t displayModel,
                                            std::size_t externalDisplayCount, std::size_t sameModelDisplayCount) {
    std::optional<std::size_t> match;
    std::size_t matches = 0;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const auto& identity = candidates[i];
        if (identity && identity->vendor == displayVendor && identity->product == displayModel) {
            match = i;
            ++matches;
        }
    }
    // A single matching channel is used only while at most one display is of that model, since
    // with two such displays it could belong to either; two matches give nothing.
    if (matches == 1) return sameModelDisplayCount <= 1 ? match : std::nullopt;
    // With no match, a lone channel without an identity is taken only when exactly one external
    // display could own it.
    if (matches == 0 && externalDisplayCount == 1 && candidates.size() == 1 && !candidates[0]) return 0;
    return std::nullopt;
}

std::optional<VCPReading> readVCPFeature(const ChannelOpener& open, std::uint8_t code, Waiter& waiter) {
    const auto request = getVCPRequest(code);
    for (int attempt = 0; attempt < readAttempts; ++attempt) {
        // There is no wait before the first attempt; each later attempt waits retryDelay and opens
        // a new channel.
        if (attempt > 0) waiter.wait(retryDelay);
        auto channel = open();
        if (!channel) continue;
        if (!channel->write(request)) continue;
        // The display gets replyDelay to answer before the read; a failed open, write, read or
        // decode moves on to the next attempt, and if all readAttempts fail the result is nothing.
        waiter.wait(replyDelay);
        GetVCPReply reply{};
        if (!channel->read(reply)) continue;
        if (auto reading = decodeGetVCPReply(reply, code)) return reading;
    }
    return std::nullopt;
}

bool writeVCPFeature(const ChannelOpener& open, std::uint8_t code, std::uint16_t value) {
    auto channel = open();
    // A single attempt with no read back: true means only that the frame was written.
    return channel && channel->write(setVCPRequest(code, value));
}

DDCController::DDCController(std::unique_ptr<DDCInterface> interface) : interface_(std::move(interface)) {}

bool DDCController::isAvailable(std::uint32_t displayID) { return interface_->hasService(displayID); }

void DDCController::remember(std::uint32_t displayID, std::uint16_t maximum) {
    // A zero maximum is not cached, so a later write reads the display again or uses
    // defaultMaximum.
    if (maximum == 0) return;
    std::lock_guard lock(cacheMutex_);
    maxCache_[displayID] = maximum;
}

std::optional<float> DDCController::readBrightness(std::uint32_t displayID) {
    auto reading = interface_->readVCP(displayID, brightnessCode);
    if (!reading) return std::nullopt;
    remember(displayID, reading->maximum);
    return brightnessFraction(*reading);
}

bool DDCController::writeBrightness(std::uint32_t displayID, float value, std::optional<std::uint16_t> maximum) {
    // The scale is taken in order from the caller's maximum, the cached one, a fresh read (which
    // is then cached), and finally defaultMaximum when that read fails; a caller's maximum is not
    // cached.
    std::uint16_t scale = defaultMaximum;
    if (maximum) {
        scale = *maximum;
    } else if (auto cached = cachedMaximum(displayID)) {
        scale = *cached;
    } else if (auto reading = interface_->readVCP(displayID, brightnessCode)) {
        remember(displayID, reading->maximum);
        scale = reading->maximum;
    }
    return interface_->writeVCP(displayID, brightnessCode, rawBrightness(value, scale));
}

std::optional<std::uint16_t> DDCController::cachedMaximum(std::uint32_t displayID) const {
    std::lock_guard lock(cacheMutex_);
    auto it = maxCache_.find(displayID);
    if (it == maxCache_.end()) return std::nullopt;
    return it->second;
}

Backend chooseBackend(bool builtIn, const std::function<bool()>& serviceCanChange,
                      const std::function<bool()>& ddcAvailable) {
    // serviceCanChange is not called for a built-in display, and ddcAvailable is called only when
    // serviceCanChange returns false.
    if (builtIn || serviceCanChange()) return Backend::displayServices;
    if (ddcAvailable()) return Backend::ddc;
    return Backend::none;
}

BrightnessCapability capabilityOf(Backend backend) { return {backend != Backend::none, backend}; }

} // namespace kivo::ddc

#pragma once

#include "common/Clock.h"
#include "common/Waiter.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

// DDC/CI over a display's I2C channel: message framing, checksums, the read transport with its pauses
// and retries, and the conversions between a display's raw brightness and the fraction 0 to 1. Both
// sides of the bus are here, so the hardware brightness tool and the emulated monitor agree on bytes.
namespace kivo::ddc {

inline constexpr std::uint8_t brightnessCode = 0x10;
inline constexpr std::uint16_t defaultMaximum = 100;
inline constexpr std::uint8_t chipAddress = 0x37;
// The host's source address; it also serves as the I2C data (sub-)address of every transfer.
inline constexpr std::uint8_t dataAddress = 0x51;
inline constexpr std::uint8_t displayAddress = 0x6E;
inline constexpr std::uint8_t hostAddress = 0x50;

inline constexpr std::uint8_t getVCPOpcode = 0x01;
inline constexpr std::uint8_t getVCPReplyOpcode = 0x02;
inline constexpr std::uint8_t setVCPOpcode = 0x03;
inline constexpr std::size_t getVCPReplyLength = 11;

// The read transport's timing: the display needs time to prepare its reply, and a display that did not
// answer gets a short rest before the next attempt.
inline constexpr Seconds replyDelay{0.050};
inline constexpr Seconds retryDelay{0.040};
inline constexpr int readAttempts = 3;

using GetVCPRequest = std::array<std::uint8_t, 4>;
using SetVCPRequest = std::array<std::uint8_t, 6>;
using GetVCPReply = std::array<std::uint8_t, getVCPReplyLength>;

// XOR of the display's address, the source address and every byte of the request body.
std::uint8_t requestChecksum(std::span<const std::uint8_t> body);

GetVCPRequest getVCPRequest(std::uint8_t code);
SetVCPRequest setVCPRequest(std::uint8_t code, std::uint16_t value);

struct VCPReading {
    std::uint16_t current = 0;
    std::uint16_t maximum = 0;
    bool operator==(const VCPReading&) const = default;
};

// A Get VCP Feature reply checked in full (header, result code, code, checksum, a non-zero maximum and
// a current value within it); nothing when any check fails.
std::optional<VCPReading> decodeGetVCPReply(std::span<const std::uint8_t> reply, std::uint8_t code);

// The monitor's side: a request as it arrives behind the sub-address.
struct VCPRequest {
    enum class Kind { get, set };
    Kind kind = Kind::get;
    std::uint8_t code = 0;
    std::uint16_t value = 0; // set only
    bool operator==(const VCPRequest&) const = default;
};

// A well-formed request with a correct checksum, or nothing (a monitor ignores anything else).
std::optional<VCPRequest> decodeRequest(std::span<const std::uint8_t> bytes);

// The checksum a reply's last byte must carry: XOR of the host address and the ten bytes before it.
std::uint8_t replyChecksum(std::span<const std::uint8_t> firstTenBytes);

// A correctly framed Get VCP Feature reply.
GetVCPReply getVCPReply(std::uint8_t resultCode, std::uint8_t code, std::uint8_t typeCode, std::uint16_t maximum,
                        std::uint16_t current);

// The fraction a raw brightness stands for: current over the maximum (the default maximum when it is 0),
// never above 1.
float brightnessFraction(VCPReading reading);

// The raw value to write for a fraction: clamped to 0 ... 1 (not a number counts as 0), scaled by the
// maximum (the default maximum when it is 0), rounded to the nearest integer with halves away from zero.
std::uint16_t rawBrightness(float value, std::uint16_t maximum);

// The manufacturer and product code in an EDID: bytes 8-9 big-endian, bytes 10-11 little-endian.
struct EDIDIdentity {
    std::uint16_t vendor = 0;
    std::uint16_t product = 0;
    bool operator==(const EDIDIdentity&) const = default;
};
std::optional<EDIDIdentity> edidIdentity(std::span<const std::uint8_t> edid);

// A registry location naming an external port, in any mix of letter case.
bool isExternalLocation(std::string_view location);

// Which of the external AV services belongs to a display: the one service whose EDID matches the
// display's vendor and model, when no other active display is of that vendor and model; failing that, the
// only service when it has no EDID and the display is the only external one. Anything ambiguous is nothing,
// so a command never reaches the wrong monitor: beside a twin whose connection has no service, the one
// service left may be the twin's.
std::optional<std::size_t> chooseDDCService(std::span<const std::optional<EDIDIdentity>> candidates,
                                            std::uint32_t displayVendor, std::uint32_t displayModel,
                                            std::size_t externalDisplayCount, std::size_t sameModelDisplayCount);

// One I2C connection to a display's DDC channel, found afresh for every attempt.
class DDCChannel {
  public:
    virtual ~DDCChannel() = default;
    // Each returns true when the transfer's status is success.
    virtual bool write(std::span<const std::uint8_t> bytes) = 0;
    virtual bool read(std::span<std::uint8_t> buffer) = 0;
};

// Finds the display's channel, or nothing (the attempt then fails at once).
using ChannelOpener = std::function<std::unique_ptr<DDCChannel>()>;

// Get VCP Feature with its retries: up to three attempts, each a request, a pause for the reply and a
// read of eleven bytes; a pause before each further attempt. The first valid reply is the result.
std::optional<VCPReading> readVCPFeature(const ChannelOpener& open, std::uint8_t code, Waiter& waiter);

// Set VCP Feature: one write, no reply, no retry.
bool writeVCPFeature(const ChannelOpener& open, std::uint8_t code, std::uint16_t value);

// The transport as the brightness tool uses it.
class DDCInterface {
  public:
    virtual ~DDCInterface() = default;
    virtual std::optional<VCPReading> readVCP(std::uint32_t displayID, std::uint8_t code) = 0;
    virtual bool writeVCP(std::uint32_t displayID, std::uint8_t code, std::uint16_t value) = 0;
    virtual bool hasService(std::uint32_t displayID) = 0;
};

// Brightness over DDC/CI, remembering each display's brightness maximum for the length of its life.
class DDCController {
  public:
    explicit DDCController(std::unique_ptr<DDCInterface> interface);

    bool isAvailable(std::uint32_t displayID);
    std::optional<float> readBrightness(std::uint32_t displayID);
    // A given maximum is used as it is and not remembered.
    bool writeBrightness(std::uint32_t displayID, float value, std::optional<std::uint16_t> maximum);
    std::optional<std::uint16_t> cachedMaximum(std::uint32_t displayID) const;

    DDCInterface& interface() { return *interface_; }

  private:
    void remember(std::uint32_t displayID, std::uint16_t maximum);

    std::unique_ptr<DDCInterface> interface_;
    mutable std::mutex cacheMutex_;
    std::map<std::uint32_t, std::uint16_t> maxCache_;
};

// How the brightness of one display is driven.
enum class Backend { displayServices, ddc, none };

struct BrightnessCapability {
    bool isSupported = false;
    Backend backend = Backend::none;
    bool operator==(const BrightnessCapability&) const = default;
};

// The system brightness service drives built-in displays and any display it says it can change;
// otherwise DDC/CI when the display has a channel. The questions are asked only as far as needed.
Backend chooseBackend(bool builtIn, const std::function<bool()>& serviceCanChange,
                      const std::function<bool()>& ddcAvailable);

BrightnessCapability capabilityOf(Backend backend);

} // namespace kivo::ddc

/*
 * Implements a one-shot tool that reads or sets one display's hardware brightness and reads or
 * writes single DDC/CI controls. runBrightnessCommand checks the display id and that the display
 * is online, builds a HardwareBrightnessBackend, and dispatches to probe, set, controls or
 * set-vcp. Each of these writes exactly one line through Reply. The backend chooses per display
 * between the system brightness service and a DDC controller over IOAVServiceDDC. Both sets of
 * service entry points are loaded lazily from the DisplayServer's root and wrapped so that a
 * thrown exception becomes an ordinary failure value. Brightness read and write failures travel as
 * BrightnessError and end as the tool's own messages.
 */
#include "BrightnessHelper.h"

#include "common/Ddc.h"
#include "common/Text.h"
#include "platform/services/BrightnessService.h"
#include "platform/services/DdcMonitor.h"
#include "platform/services/DisplayServer.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kivo::brightnesshelper {
namespace {

using nlohmann::ordered_json;
using platform::DisplayID;

// The failure of a brightness operation on one display.
class BrightnessError : public std::exception {
  public:
    enum class Kind { unsupported, readFailed, writeFailed };
    // text_ is built in the initializer list from describe(), which works because kind_ and
    // displayID_ are declared before text_ and are therefore already set.
    BrightnessError(Kind kind, DisplayID displayID) : kind_(kind), displayID_(displayID), text_(describe()) {}
    const char* what() const noexcept override { return text_.c_str(); }
    const std::string& description() const { return text_; }

  private:
    std::string describe() const {
        const auto id = std::to_string(displayID_);
        switch (kind_) {
        case Kind::unsupported: return "Display " + id + " is not supported for brightness control";
        case Kind::readFailed: return "Failed to read brightness for display " + id;
        case Kind::writeFailed: return "Failed to write brightness for display " + id;
        }
        // Reached only for a value outside the three enumerators, which gives an empty text.
        return {};
    }

    Kind kind_;
    DisplayID displayID_;
    std::string text_;
};

// For example, a failed write on display 5 gives "Unable to change hardware brightness: Failed to
// write brightness for display 5".
std::string unableToChange(const BrightnessError& error) {
    return "Unable to change hardware brightness: " + error.description();
}
std::string unableToChange(BrightnessError::Kind kind, DisplayID displayID) {
    return unableToChange(BrightnessError(kind, displayID));
}

// The machine's files stand in for the system's own services, so a file that is damaged or cannot be
// read is a service call that fails: the commands then report it in their own words, and no library text
// reaches the user.
template <typename Result, typename Call> Result unlessDamaged(Result failure, Call&& call) {
    // Any std::exception thrown by the call becomes the given failure value; exceptions not
    // derived from std::exception still propagate.
    try {
        return call();
    } catch (const std::exception&) {
        return failure;
    }
}

// A service whose state cannot be read cannot be loaded: every entry point is missing.
platform::AVServiceEntryPoints guardedAVService(const std::filesystem::path& root) {
    // A load that throws leaves every entry point empty; callers test each entry point before
    // calling it, so an empty one simply means the operation is unavailable.
    auto loaded =
        unlessDamaged(platform::AVServiceEntryPoints{}, [&] { return platform::loadAVServiceEntryPoints(root); });
    platform::AVServiceEntryPoints guarded;
    if (loaded.createWithService)
        guarded.createWithService = [create = loaded.createWithService](std::uint64_t registryID) {
            return unlessDamaged(std::optional<platform::AVService>(), [&] { return create(registryID); });
        };
    if (loaded.writeI2C)
        guarded.writeI2C = [write = loaded.writeI2C](const platform::AVService& service, std::uint8_t chip,
                                                     std::uint8_t data, std::span<const std::uint8_t> bytes) {
            // A throw during an I2C write or read reports avTransferError, which callers treat
            // like any non-success status.
            return unlessDamaged(platform::avTransferError, [&] { return write(service, chip, data, bytes); });
        };
    if (loaded.readI2C)
        guarded.readI2C = [read = loaded.readI2C](const platform::AVService& service, std::uint8_t chip,
                                                  std::uint8_t data, std::span<std::uint8_t> buffer) {
            return unlessDamaged(platform::avTransferError, [&] { return read(service, chip, data, buffer); });
        };
    return guarded;
}

platform::BrightnessServiceEntryPoints guardedBrightnessService(const std::filesystem::path& root) {
    // Any status but success fails a call.
    constexpr platform::BrightnessStatus unreadable = -1;
    auto loaded =
        unlessDamaged(platform::BrightnessServiceEntryPoints{}, [&] { return platform::loadBrightnessService(root); });
    platform::BrightnessServiceEntryPoints guarded;
    if (loaded.getBrightness)
        guarded.getBrightness = [get = loaded.getBrightness](DisplayID id, float* level) {
            return unlessDamaged(unreadable, [&] { return get(id, level); });
        };
    if (loaded.setBrightness)
        guarded.setBrightness = [set = loaded.setBrightness](DisplayID id, float level) {
            return unlessDamaged(unreadable, [&] { return set(id, level); });
        };
    if (loaded.canChangeBrightness)
        guarded.canChangeBrightness = [canChange = loaded.canChangeBrightness](DisplayID id) {
            // A check that throws answers false, so the display is treated as not controllable
            // through this service.
            return unlessDamaged(false, [&] { return canChange(id); });
        };
    if (loaded.brightnessChanged)
        guarded.brightnessChanged = [changed = loaded.brightnessChanged](DisplayID id, double level) {
            // Nobody looks at whether the notice arrived.
            unlessDamaged(true, [&] {
                changed(id, level);
                return true;
            });
        };
    return guarded;
}

// The active display list, or an error when it cannot be read.
platform::DisplayError activeDisplays(platform::DisplayServer& displays, std::uint32_t capacity,
                                      std::vector<DisplayID>& out) {
    return unlessDamaged(platform::displayFailure, [&] { return displays.activeDisplayList(capacity, out); });
}

// One I2C connection through the AV service entry points.
class AVChannel final : public ddc::DDCChannel {
  public:
    // entryPoints_ is a reference to the cache inside the IOAVServiceDDC that opened the channel,
    // so the channel must not outlive it. write and read call the entry points unchecked;
    // openChannel guarantees writeI2C, and readI2C only for channels opened for reading.
    AVChannel(const platform::AVServiceEntryPoints& entryPoints, platform::AVService service)
        : entryPoints_(entryPoints), service_(service) {}
    bool write(std::span<const std::uint8_t> bytes) override {
        return entryPoints_.writeI2C(service_, ddc::chipAddress, ddc::dataAddress, bytes) == platform::avSuccess;
    }
    bool read(std::span<std::uint8_t> buffer) override {
        return entryPoints_.readI2C(service_, ddc::chipAddress, ddc::dataAddress, buffer) == platform::avSuccess;
    }

  private:
    const platform::AVServiceEntryPoints& entryPoints_;
    platform::AVService service_;
};

// DDC/CI over the display AV services of the registry.
class IOAVServiceDDC final : public ddc::DDCInterface {
  public:
    IOAVServiceDDC(platform::DisplayServer& displays, Waiter& waiter) : displays_(displays), waiter_(waiter) {}

    std::optional<ddc::VCPReading> readVCP(DisplayID displayID, std::uint8_t code) override {
        // A lambda is passed instead of a channel, so readVCPFeature opens one only when it needs
        // it. Opening with reads set requires both readI2C and writeI2C. waiter_ supplies the
        // pauses.
        return ddc::readVCPFeature([&] { return openChannel(displayID, true); }, code, waiter_);
    }

    bool writeVCP(DisplayID displayID, std::uint8_t code, std::uint16_t value) override {
        // Writing needs only writeI2C, so a channel can be opened even where reading is
        // unavailable.
        return ddc::writeVCPFeature([&] { return openChannel(displayID, false); }, code, value);
    }

    // Runs the full registry match on every call; nothing about the found service is cached.
    bool hasService(DisplayID displayID) override { return findDDCService(displayID).has_value(); }

  private:
    const platform::AVServiceEntryPoints& entryPoints() {
        // A failed load is cached as empty entry points, so later calls do not retry it.
        if (!entryPoints_) entryPoints_ = guardedAVService(displays_.root());
        return *entryPoints_;
    }

    std::unique_ptr<ddc::DDCChannel> openChannel(DisplayID displayID, bool reads) {
        const auto& entry = entryPoints();
        if (!entry.writeI2C || (reads && !entry.readI2C)) return nullptr;
        auto service = findDDCService(displayID);
        if (!service) return nullptr;
        return std::make_unique<AVChannel>(entry, *service);
    }

    std::optional<platform::AVService> findDDCService(DisplayID displayID) {
        const auto& entry = entryPoints();
        // Built-in displays never take the DDC path here.
        if (!entry.createWithService || displays_.isBuiltin(displayID)) return std::nullopt;
        const auto vendor = displays_.vendorNumber(displayID);
        const auto model = displays_.modelNumber(displayID);

        std::vector<DisplayID> active;
        // Up to 64 active displays are listed, and the requested display must be among them.
        if (activeDisplays(displays_, 64, active) != platform::displaySuccess) return std::nullopt;
        if (std::find(active.begin(), active.end(), displayID) == active.end()) return std::nullopt;
        // These counts give chooseDDCService context. For example, a built-in panel plus two
        // external monitors of the same vendor and model give externalCount 2 and sameModelCount
        // 2.
        const auto externalCount = static_cast<std::size_t>(
            std::count_if(active.begin(), active.end(), [&](DisplayID id) { return !displays_.isBuiltin(id); }));
        const auto sameModelCount =
            static_cast<std::size_t>(std::count_if(active.begin(), active.end(), [&](DisplayID id) {
                return !displays_.isBuiltin(id) && displays_.vendorNumber(id) == vendor &&
                       displays_.modelNumber(id) == model;
            }));

        // A throwing enumeration becomes nullopt, which keeps "cannot enumerate" apart from an
        // empty list.
        auto services = unlessDamaged(std::optional<std::vector<platform::AVRegistryEntry>>(), [&] {
            return std::optional(platform::matchingRegistryServices(displays_.root(), platform::avServiceClass));
        });
        if (!services) return std::nullopt; // the registry cannot be enumerated
        std::vector<std::uint64_t> candidates;
        std::vector<std::optional<ddc::EDIDIdentity>> identities;
        for (const auto& service : *services) {
            // A service with no location is tested as an empty string. candidates and identities
            // are filled in step, so index i in each refers to the same service.
            if (!ddc::isExternalLocation(service.location.value_or(""))) continue;
            candidates.push_back(service.registryID);
            // A service without EDID, or whose EDID yields no identity, contributes nullopt at its
            // index.
            identities.push_back(service.edid ? ddc::edidIdentity(*service.edid) : std::nullopt);
        }
        auto chosen = ddc::chooseDDCService(identities, vendor, model, externalCount, sameModelCount);
        if (!chosen) return std::nullopt;
        // chosen indexes candidates; the guarded createWithService returns nullopt if creation
        // throws.
        return entry.createWithService(candidates[*chosen]);
    }

    platform::DisplayServer& displays_;
    Waiter& waiter_;
    std::optional<platform::AVServiceEntryPoints> entryPoints_;
};

// The system brightness service; its entry points are looked up once, on first use.
class DisplayServicesBrightness {
  public:
    explicit DisplayServicesBrightness(std::filesystem::path root) : root_(std::move(root)) {}

    bool canChange(DisplayID displayID) {
        const auto& entry = entryPoints();
        return entry.canChangeBrightness && entry.canChangeBrightness(displayID);
    }
    std::optional<float> get(DisplayID displayID) {
        const auto& entry = entryPoints();
        // level is used only after getBrightness reports success; otherwise the result is empty.
        float level = 0;
        if (!entry.getBrightness || entry.getBrightness(displayID, &level) != platform::brightnessSuccess)
            return std::nullopt;
        return level;
    }
    bool set(DisplayID displayID, float level) {
        const auto& entry = entryPoints();
        return entry.setBrightness && entry.setBrightness(displayID, level) == platform::brightnessSuccess;
    }
    // Sends a change notice where the service offers one; setBrightness calls this after a
    // successful write.
    void changed(DisplayID displayID, double level) {
        const auto& entry = entryPoints();
        if (entry.brightnessChanged) entry.brightnessChanged(displayID, level);
    }

  private:
    const platform::BrightnessServiceEntryPoints& entryPoints() {
        if (!entryPoints_) entryPoints_ = guardedBrightnessService(root_);
        return *entryPoints_;
    }

    std::filesystem::path root_;
    std::optional<platform::BrightnessServiceEntryPoints> entryPoints_;
};

// One active display as allDisplays reports it.
struct BrightnessDisplayInfo {
    DisplayID displayID = 0;
    bool isBuiltin = false;
    std::string name;
};

// What every command uses: the brightness service for the displays it drives, DDC/CI for the others.
class HardwareBrightnessBackend {
  public:
    // Members are initialised in declaration order: displays_, displayServices_, then ddc_, which
    // owns the IOAVServiceDDC.
    HardwareBrightnessBackend(platform::DisplayServer& displays, Waiter& waiter)
        : displays_(displays), displayServices_(displays.root()),
          ddc_(std::make_unique<IOAVServiceDDC>(displays, waiter)) {}

    std::vector<BrightnessDisplayInfo> allDisplays() {
        std::vector<DisplayID> active;
        // At most 16 active displays are listed here; a failed list gives an empty result rather
        // than an error.
        if (activeDisplays(displays_, 16, active) != platform::displaySuccess) return {};
        const auto screens = displays_.screens();
        std::vector<BrightnessDisplayInfo> list;
        for (auto id : active) {
            auto screen = std::find_if(screens.begin(), screens.end(), [&](const auto& s) { return s.number == id; });
            // The name comes from the screen whose number matches the id; otherwise it falls back
            // to "Display 7" for id 7.
            list.push_back({id, displays_.isBuiltin(id),
                            screen != screens.end() ? screen->localizedName : "Display " + std::to_string(id)});
        }
        return list;
    }

    ddc::BrightnessCapability capability(DisplayID displayID) { return ddc::capabilityOf(backendFor(displayID)); }

    // Only the none backend gives unsupported; a chosen backend that fails to read gives
    // readFailed.
    float getBrightness(DisplayID displayID) {
        switch (backendFor(displayID)) {
        case ddc::Backend::displayServices:
            if (auto level = displayServices_.get(displayID)) return *level;
            throw BrightnessError(BrightnessError::Kind::readFailed, displayID);
        case ddc::Backend::ddc:
            if (auto level = ddc_.readBrightness(displayID)) return *level;
            throw BrightnessError(BrightnessError::Kind::readFailed, displayID);
        case ddc::Backend::none: break;
        }
        throw BrightnessError(BrightnessError::Kind::unsupported, displayID);
    }

    void setBrightness(DisplayID displayID, float value, std::optional<std::uint16_t> ddcMaximum = std::nullopt) {
        // Clamps into 0 ... 1, so 1.3 becomes 1.0 and -0.2 becomes 0.0.
        const float level = std::max(std::min(value, 1.0f), 0.0f);
        switch (backendFor(displayID)) {
        case ddc::Backend::displayServices:
            if (!displayServices_.set(displayID, level))
                throw BrightnessError(BrightnessError::Kind::writeFailed, displayID);
            // Only the brightness-service path sends a change notice; ddcMaximum is used only on
            // the DDC path.
            displayServices_.changed(displayID, static_cast<double>(level));
            return;
        case ddc::Backend::ddc:
            if (!ddc_.writeBrightness(displayID, level, ddcMaximum))
                throw BrightnessError(BrightnessError::Kind::writeFailed, displayID);
            return;
        case ddc::Backend::none: break;
        }
        throw BrightnessError(BrightnessError::Kind::unsupported, displayID);
    }

    std::optional<std::uint16_t> ddcMaximum(DisplayID displayID) const { return ddc_.cachedMaximum(displayID); }

    ddc::DDCController& ddc() { return ddc_; }

  private:
    // The two availability checks are passed as lambdas, so each one runs only if chooseBackend
    // calls it.
    ddc::Backend backendFor(DisplayID displayID) {
        return ddc::chooseBackend(
            displays_.isBuiltin(displayID), [&] { return displayServices_.canChange(displayID); },
            [&] { return ddc_.isAvailable(displayID); });
    }

    platform::DisplayServer& displays_;
    DisplayServicesBrightness displayServices_;
    ddc::DDCController ddc_;
};

// The brightness level of `set`: a whole-text float, finite, within 0 ... 1.
std::optional<float> parseLevel(const std::string& text) {
    // strtof would skip leading whitespace, so it is rejected here, while the end check rejects
    // anything trailing. Thus " 0.5" and "0.5 " fail, and "0.5" and "1e0" pass.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front()))) return std::nullopt;
    char* end = nullptr;
    errno = 0;
    const float value = std::strtof(text.c_str(), &end);
    if (end != text.c_str() + text.size()) return std::nullopt;
    // Rejects "inf", "nan" and values such as 1.5 or -0.1.
    if (!std::isfinite(value) || value < 0.0f || value > 1.0f) return std::nullopt;
    // A negative zero is taken as plain 0, so no "-0" level reaches the hardware or a later probe.
    return value == 0.0f ? 0.0f : value;
}

// The limit is checked before narrowing, so the cast never truncates: "70000" with limit 0xFFFF
// gives nullopt.
template <typename T> std::optional<T> parseUnsigned(const std::string& text, std::uint32_t limit) {
    auto value = parseUInt32(text);
    if (!value || *value > limit) return std::nullopt;
    return static_cast<T>(*value);
}

// The output of one run: one line on standard output with status 0, or one line on standard error with
// status 1.
class Reply {
  public:
    explicit Reply(Environment& environment) : environment_(environment) {}
    // Both methods return the exit status, so commands can return their result directly.
    int fail(const std::string& message) {
        environment_.err << message << "\n";
        return 1;
    }
    int succeed(const std::string& line) {
        environment_.out << line << "\n";
        return 0;
    }

  private:
    Environment& environment_;
};

// Each name is paired with the VCP code that controls reads for it; ordered_json keeps this order
// in the output.
const std::pair<const char*, std::uint8_t> controlTable[] = {
    {"brightness", 0x10}, {"contrast", 0x12}, {"volume", 0x62}, {"input", 0x60}, {"power", 0xD6},
};

int probe(Reply& reply, HardwareBrightnessBackend& backend, DisplayID displayID) {
    ordered_json out;
    std::optional<float> level;
    try {
        // Read failures and unsupported displays are swallowed here; the reply then falls back to
        // capability.
        level = backend.getBrightness(displayID);
    } catch (const BrightnessError&) {
    }
    // For example, a read of 0.5 with no known maximum prints
    // {"hardware":true,"value":0.5,"max":null}.
    if (level && std::isfinite(*level)) {
        out["hardware"] = true;
        out["value"] = static_cast<double>(*level);
    } else {
        // With no finite reading, hardware tells whether the display is supported at all, and
        // value is null.
        out["hardware"] = backend.capability(displayID).isSupported;
        out["value"] = nullptr;
    }
    auto maximum = backend.ddcMaximum(displayID);
    out["max"] = maximum ? ordered_json(*maximum) : ordered_json(nullptr);
    return reply.succeed(out.dump());
}

int set(Reply& reply, HardwareBrightnessBackend& backend, DisplayID displayID, const std::vector<std::string>& words) {
    // The words are the program name, "set", the id, the value and an optional maximum.
    if (words.size() != 4 && words.size() != 5) return reply.fail(invalidValueMessage);
    auto level = parseLevel(words[3]);
    if (!level) return reply.fail(invalidValueMessage);
    std::optional<std::uint16_t> maximum;
    // An unparsable MAX is not an error: maximum stays empty and the write proceeds as if none had
    // been given.
    if (words.size() == 5) maximum = parseUnsigned<std::uint16_t>(words[4], 0xFFFF);
    try {
        backend.setBrightness(displayID, *level, maximum);
    } catch (const BrightnessError& error) {
        return reply.fail(unableToChange(error));
    }
    return reply.succeed("ok");
}

int controls(Reply& reply, HardwareBrightnessBackend& backend, DisplayID displayID,
             const std::vector<std::string>& words) {
    // controls and set-vcp go straight to the DDC interface and skip the backend choice.
    auto& transport = backend.ddc().interface();
    // Control names after the identifier narrow the read to them (each costs the monitor a request); with
    // none of them named, every control is read.
    auto named = [&](const char* name) { return std::find(words.begin() + 3, words.end(), name) != words.end(); };
    // For example, "controls 3 volume foo" reads only volume, while "controls 3 foo" names none of
    // the controls and reads all five. words.begin() + 3 is valid because runBrightnessCommand has
    // already required at least three words.
    bool narrowed = std::any_of(std::begin(controlTable), std::end(controlTable),
                                [&](const auto& control) { return named(control.first); });
    ordered_json readings = ordered_json::object();
    for (const auto& [name, code] : controlTable) {
        if (narrowed && !named(name)) continue;
        auto reading = transport.readVCP(displayID, code);
        // A control that does not answer is left out of the object rather than reported as null.
        if (!reading) continue;
        readings[name] = {{"code", code}, {"current", reading->current}, {"max", reading->maximum}};
    }
    ordered_json out;
    // Availability is checked separately, so it can be true alongside an empty controls object.
    out["available"] = transport.hasService(displayID);
    out["controls"] = std::move(readings);
    return reply.succeed(out.dump());
}

int setVCP(Reply& reply, HardwareBrightnessBackend& backend, DisplayID displayID,
           const std::vector<std::string>& words) {
    // The words are the program name, "set-vcp", the id, the code and the value.
    if (words.size() != 5) return reply.fail(invalidDDCMessage);
    auto code = parseUnsigned<std::uint8_t>(words[3], 0xFF);
    auto value = parseUnsigned<std::uint16_t>(words[4], 0xFFFF);
    if (!code || !value) return reply.fail(invalidDDCMessage);
    if (!backend.ddc().interface().writeVCP(displayID, *code, *value)) return reply.fail(rejectedDDCMessage);
    return reply.succeed("ok");
}

} // namespace

// Every path writes exactly one line and returns 0 or 1.
int runBrightnessCommand(const std::vector<std::string>& words, Environment& environment) {
    Reply reply(environment);
    // A missing or non-numeric id gets the same message as an offline display.
    if (words.size() < 3) return reply.fail(notOnlineMessage);
    auto displayID = parseUInt32(words[2]);
    if (!displayID) return reply.fail(notOnlineMessage);
    // A display list that cannot be read shows no display online.
    auto displays = unlessDamaged(std::unique_ptr<platform::DisplayServer>(),
                                  [] { return std::make_unique<platform::DisplayServer>(); });
    if (!displays || !displays->isOnline(*displayID)) return reply.fail(notOnlineMessage);

    // The backend lives for this run only, so each set of entry points is loaded at most once per
    // run.
    HardwareBrightnessBackend backend(*displays, environment.waiter);
    const auto& command = words[1];
    try {
        if (command == "probe") return probe(reply, backend, *displayID);
        if (command == "set") return set(reply, backend, *displayID, words);
        if (command == "controls") return controls(reply, backend, *displayID, words);
        if (command == "set-vcp") return setVCP(reply, backend, *displayID, words);
    } catch (const std::exception&) {
        // Every machine read above already fails softly; whatever else goes wrong still ends in this
        // tool's own words.
        if (command == "set") return reply.fail(unableToChange(BrightnessError::Kind::writeFailed, *displayID));
        if (command == "set-vcp") return reply.fail(rejectedDDCMessage);
        return reply.fail(notOnlineMessage);
    }
    // An unknown command reaches this line only after the online check, so one given with an
    // offline display gets notOnlineMessage instead of the usage text.
    return reply.fail(usageMessage);
}

} // namespace kivo::brightnesshelper

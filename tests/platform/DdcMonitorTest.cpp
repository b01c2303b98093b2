/*
 * Tests the emulated DDC monitors and the brightness service. The EmulatedMonitor fixture finds a
 * display's AV service by matching EDID identity in the registry. It sends VCP get and set
 * requests as raw bytes with writeI2C and reads replies with readI2C. Control calls switch
 * presence, faults and failure counts between requests. ddcMonitor reads back request counters and
 * VCP values. The BrightnessServiceMachine tests call the loaded entry points and check that
 * change notifications reach subscribers through the journal.
 */
#include "support/TestSupport.h"

#include "common/Ddc.h"
#include "common/VirtualTime.h"
#include "platform/control/BrightnessServiceControl.h"
#include "platform/control/DdcMonitorControl.h"
#include "platform/control/DisplayServerControl.h"
#include "platform/core/Journal.h"
#include "platform/services/BrightnessService.h"
#include "platform/services/DdcMonitor.h"
#include "platform/services/DisplayServer.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kivo::test {
namespace {

using Bytes = std::vector<std::uint8_t>;
// Seeded display IDs; only the external one answers DDC requests.
constexpr platform::DisplayID external = platform::defaultExternalDisplayID;
constexpr platform::DisplayID builtIn = platform::defaultBuiltInDisplayID;

// Talks to the emulated monitors the way the brightness tool does, byte by byte.
class EmulatedMonitor : public ::testing::Test {
  protected:
    // Takes the identity from the display's EDID and returns a service for the first registry
    // entry whose own EDID has the same identity. It gives nullopt for an unknown display or when
    // no entry matches, as after the EDID is removed.
    std::optional<platform::AVService> serviceOf(platform::DisplayID id) {
        auto display = platform::findDisplay(machine.root(), id);
        if (!display) return std::nullopt;
        auto identity = ddc::edidIdentity(platform::edidFor(*display));
        for (const auto& entry : platform::matchingRegistryServices(machine.root(), platform::avServiceClass))
            if (entry.edid && ddc::edidIdentity(*entry.edid) == identity)
                return entryPoints.createWithService(entry.registryID);
        return std::nullopt;
    }
    // The chip address defaults to the DDC one; a test passes another address to reach no device.
    platform::AVStatus write(const platform::AVService& service, const Bytes& bytes,
                             std::uint8_t chip = ddc::chipAddress) {
        return entryPoints.writeI2C(service, chip, ddc::dataAddress, bytes);
    }
    std::pair<platform::AVStatus, Bytes> read(const platform::AVService& service) {
        // Pre-filled with 0xEE, so bytes the read leaves alone show up in comparisons.
        Bytes buffer(ddc::getVCPReplyLength, 0xEE);
        auto status = entryPoints.readI2C(service, ddc::chipAddress, ddc::dataAddress, buffer);
        return {status, buffer};
    }
    // Copies a fixed-size byte array into a vector so replies and requests can be compared with
    // ==.
    template <typename Array> static Bytes bytes(const Array& array) { return Bytes(array.begin(), array.end()); }

    TempMachine machine;
    // Declared after machine, so the machine's root exists when the entry points load.
    platform::AVServiceEntryPoints entryPoints = platform::loadAVServiceEntryPoints(machine.root());
};

TEST_F(EmulatedMonitor, RegistryListsEveryConnectedDisplay) {
    auto services = platform::matchingRegistryServices(machine.root(), platform::avServiceClass);
    // One embedded and one external entry, in that order.
    ASSERT_EQ(services.size(), 2u);
    EXPECT_EQ(services[0].location, "Embedded");
    EXPECT_EQ(services[1].location, "External");
    ASSERT_TRUE(services[1].edid);
    EXPECT_EQ(ddc::edidIdentity(*services[1].edid), (ddc::EDIDIdentity{7789, 23305}));
    EXPECT_EQ(services[1].edid->size(), 128u);
    unsigned sum = 0;
    for (auto byte : *services[1].edid) sum += byte;
    // A valid EDID's 128 bytes sum to a multiple of 256.
    EXPECT_EQ(sum % 256, 0u) << "EDID checksum";
    EXPECT_TRUE(platform::matchingRegistryServices(machine.root(), "OtherClass").empty());

    // Without its EDID the external entry stays listed with an empty edid. Removing its service
    // drops it from the list.
    platform::setDDCEdidPresent(machine.root(), external, false);
    EXPECT_FALSE(platform::matchingRegistryServices(machine.root(), platform::avServiceClass)[1].edid);
    platform::setDDCServicePresent(machine.root(), external, false);
    EXPECT_EQ(platform::matchingRegistryServices(machine.root(), platform::avServiceClass).size(), 1u);
}

TEST_F(EmulatedMonitor, AnswersGetAndKeepsSetValues) {
    auto service = serviceOf(external);
    ASSERT_TRUE(service);
    ASSERT_EQ(write(*service, bytes(ddc::getVCPRequest(0x62))), platform::avSuccess);
    auto [status, reply] = read(*service);
    EXPECT_EQ(status, platform::avSuccess);
    // The seeded 0x62 value reads current 30 of maximum 100.
    EXPECT_EQ(reply, bytes(ddc::getVCPReply(0, 0x62, 0, 100, 30)));

    ASSERT_EQ(write(*service, bytes(ddc::setVCPRequest(0x62, 44))), platform::avSuccess);
    // 500 is above the maximum of 100, so the monitor keeps 100.
    ASSERT_EQ(write(*service, bytes(ddc::setVCPRequest(0x12, 500))), platform::avSuccess);
    ASSERT_EQ(write(*service, bytes(ddc::getVCPRequest(0x62))), platform::avSuccess);
    EXPECT_EQ(ddc::decodeGetVCPReply(read(*service).second, 0x62), (ddc::VCPReading{44, 100}));
    ASSERT_EQ(write(*service, bytes(ddc::getVCPRequest(0x12))), platform::avSuccess);
    EXPECT_EQ(ddc::decodeGetVCPReply(read(*service).second, 0x12), (ddc::VCPReading{100, 100}))
        << "a value above the maximum is held at the maximum";

    // An unsupported code is answered with result code 1.
    ASSERT_EQ(write(*service, bytes(ddc::getVCPRequest(0x14))), platform::avSuccess);
    EXPECT_EQ(read(*service).second, bytes(ddc::getVCPReply(0x01, 0x14, 0, 0, 0)));
    auto monitor = platform::ddcMonitor(machine.root(), external);
    // The unsupported-code request counts as a get, giving four gets and two sets.
    EXPECT_EQ(monitor.getRequests, 4u);
    EXPECT_EQ(monitor.setRequests, 2u);
}

TEST_F(EmulatedMonitor, IgnoresRequestsWithABadChecksum) {
    auto service = serviceOf(external);
    ASSERT_TRUE(service);
    auto set = bytes(ddc::setVCPRequest(0x10, 90));
    // Flipping a bit of the last byte, the checksum, makes the monitor drop the request.
    set.back() ^= 0x01;
    EXPECT_EQ(write(*service, set), platform::avSuccess) << "the bus took the bytes; the monitor ignores them";
    auto get = bytes(ddc::getVCPRequest(0x10));
    get.back() ^= 0x80;
    EXPECT_EQ(write(*service, get), platform::avSuccess);
    auto [status, reply] = read(*service);
    EXPECT_EQ(status, platform::avSuccess);
    EXPECT_EQ(reply, (Bytes{0x6E, 0x80, 0xBE, 0, 0, 0, 0, 0, 0, 0, 0})) << "the null message";
    auto monitor = platform::ddcMonitor(machine.root(), external);
    // Neither corrupted request was counted, and the first VCP value still holds its seeded 50.
    EXPECT_EQ(monitor.getRequests + monitor.setRequests, 0u);
    EXPECT_EQ(monitor.vcp.front().second.current, 50);
}

TEST_F(EmulatedMonitor, RefusesTransfersThatReachNoMonitor) {
    auto externalService = serviceOf(external);
    auto builtInService = serviceOf(builtIn);
    ASSERT_TRUE(externalService && builtInService);
    // The built-in display has a service but no DDC monitor, so writes give avNoDevice. An unknown
    // registry ID gives no service, and an unplugged display refuses even a service made before.
    EXPECT_EQ(write(*builtInService, bytes(ddc::getVCPRequest(0x10))), platform::avNoDevice);
    EXPECT_EQ(write(*externalService, bytes(ddc::getVCPRequest(0x10)), 0x38), platform::avNoDevice);
    EXPECT_FALSE(entryPoints.createWithService(12345));
    ASSERT_TRUE(platform::unplugDisplay(machine.root(), external));
    EXPECT_EQ(write(*externalService, bytes(ddc::getVCPRequest(0x10))), platform::avNoDevice);
}

TEST_F(EmulatedMonitor, RepliesCarryTheSwitchedFault) {
    auto service = serviceOf(external);
    ASSERT_TRUE(service);
    auto ask = [&] {
        EXPECT_EQ(write(*service, bytes(ddc::getVCPRequest(0x10))), platform::avSuccess);
        return read(*service);
    };
    struct Row {
        std::string fault;
        Bytes expected;
    };
    auto flipped = bytes(ddc::getVCPReply(0, 0x10, 0, 100, 50));
    // Flipping a bit of the reply's last byte, its checksum at index 10, gives the expected
    // bad-checksum reply.
    flipped[10] ^= 0x01;
    const std::vector<Row> rows = {
        {"resultCode", bytes(ddc::getVCPReply(1, 0x10, 0, 100, 50))},
        {"badChecksum", flipped},
        {"maxZero", bytes(ddc::getVCPReply(0, 0x10, 0, 0, 50))},
        {"currentAboveMax", bytes(ddc::getVCPReply(0, 0x10, 0, 100, 101))},
        {"wrongCode", bytes(ddc::getVCPReply(0, 0x11, 0, 100, 50))},
    };
    // Each fault is switched on for one request and off again, so the rows do not combine.
    for (const auto& row : rows) {
        platform::setDDCFault(machine.root(), external, row.fault, true);
        auto [status, reply] = ask();
        EXPECT_EQ(status, platform::avSuccess) << row.fault;
        EXPECT_EQ(reply, row.expected) << row.fault;
        platform::setDDCFault(machine.root(), external, row.fault, false);
    }
    // An unknown fault name throws invalid_argument instead of being ignored.
    EXPECT_THROW(platform::setDDCFault(machine.root(), external, "gremlins", true), std::invalid_argument);

    // transferFailure fails both the write and the read; clearDDCFaults switches every fault off.
    platform::setDDCFault(machine.root(), external, "transferFailure", true);
    EXPECT_EQ(write(*service, bytes(ddc::getVCPRequest(0x10))), platform::avTransferError);
    EXPECT_EQ(read(*service).first, platform::avTransferError);
    platform::clearDDCFaults(machine.root(), external);

    // Two asks fail with avTransferError, then the third reads the current 50 of 100.
    platform::setDDCFailFirst(machine.root(), external, 2);
    EXPECT_EQ(ask().first, platform::avTransferError);
    EXPECT_EQ(ask().first, platform::avTransferError);
    EXPECT_EQ(ddc::decodeGetVCPReply(ask().second, 0x10), (ddc::VCPReading{50, 100}));
}

// The built-in display starts at 0.75 and can change. The external one is unsupported until
// setServiceAccepts. A NaN level gives brightnessBadArgument.
TEST(BrightnessServiceMachine, DrivesBuiltInAndAcceptedDisplaysOnly) {
    TempMachine machine;
    auto service = platform::loadBrightnessService(machine.root());
    ASSERT_TRUE(service.getBrightness && service.setBrightness && service.canChangeBrightness &&
                service.brightnessChanged);
    float level = -1;
    EXPECT_EQ(service.getBrightness(builtIn, &level), platform::brightnessSuccess);
    EXPECT_FLOAT_EQ(level, 0.75f);
    EXPECT_TRUE(service.canChangeBrightness(builtIn));
    EXPECT_FALSE(service.canChangeBrightness(external));
    EXPECT_EQ(service.getBrightness(external, &level), platform::brightnessUnsupportedDisplay);
    EXPECT_EQ(service.setBrightness(external, 0.5f), platform::brightnessUnsupportedDisplay);
    EXPECT_EQ(service.setBrightness(builtIn, std::nanf("")), platform::brightnessBadArgument);

    platform::setServiceAccepts(machine.root(), external, true);
    EXPECT_TRUE(service.canChangeBrightness(external));
    EXPECT_EQ(service.setBrightness(external, 0.4f), platform::brightnessSuccess);
    EXPECT_EQ(service.getBrightness(external, &level), platform::brightnessSuccess);
    EXPECT_FLOAT_EQ(level, 0.4f);

    // An overridden status for "set" is returned as is (9), and the level stays 0.75.
    platform::setServiceStatus(machine.root(), builtIn, "set", 9);
    EXPECT_EQ(service.setBrightness(builtIn, 0.2f), 9);
    EXPECT_EQ(service.getBrightness(builtIn, &level), platform::brightnessSuccess);
    EXPECT_FLOAT_EQ(level, 0.75f) << "a refused level changes nothing";

    // An offline built-in display can no longer change brightness.
    ASSERT_TRUE(platform::updateDisplayEntry(machine.root(), builtIn, [](auto& entry) { entry["online"] = false; }));
    EXPECT_FALSE(service.canChangeBrightness(builtIn));

    // Removing the canChange part leaves only that entry point empty after reload. Removing the
    // framework part empties get, set and changed.
    platform::setBrightnessServicePart(machine.root(), "canChange", false);
    auto reloaded = platform::loadBrightnessService(machine.root());
    EXPECT_FALSE(reloaded.canChangeBrightness);
    EXPECT_TRUE(reloaded.getBrightness);
    platform::setBrightnessServicePart(machine.root(), "framework", false);
    reloaded = platform::loadBrightnessService(machine.root());
    EXPECT_FALSE(reloaded.getBrightness || reloaded.setBrightness || reloaded.brightnessChanged);
}

// A direct brightnessChanged call and a level change from control both reach the subscriber, in
// that order. Delivery goes through the journal, so the loop polls it and runs the scheduler until
// both arrive.
TEST(BrightnessServiceMachine, ChangedNotificationReachesObservers) {
    TempMachine machine;
    VirtualScheduler scheduler;
    std::vector<std::pair<platform::DisplayID, double>> seen;
    auto subscription = platform::subscribeBrightnessChanges(
        scheduler, [&](platform::DisplayID id, double level) { seen.emplace_back(id, level); });
    platform::loadBrightnessService(machine.root()).brightnessChanged(builtIn, 0.625);
    platform::setServiceBrightnessLevel(machine.root(), builtIn, 0.25);
    ASSERT_TRUE(waitUntil([&] {
        platform::pollJournal();
        scheduler.runUntilIdle();
        return seen.size() >= 2;
    }));
    EXPECT_EQ(seen, (std::vector<std::pair<platform::DisplayID, double>>{{builtIn, 0.625}, {builtIn, 0.25}}));
}

} // namespace
} // namespace kivo::test

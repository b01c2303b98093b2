/*
 * Checks the display-control layer from byte framing up to the choice of backend. Framing tests
 * compare encoded get and set requests and get replies with bytes worked out by hand, and feed
 * malformed frames to the decoders. Conversion tests pin the mapping between readings and a 0 to 1
 * fraction, and service-choice tests cover EDID parsing and matching. Transport tests run reads
 * and writes through ScriptedBus, which logs each open, write and read at virtual time so retry
 * timing is checked exactly. Controller tests use FakeDDC to count reads and record the raw values
 * written.
 */
#include "common/Ddc.h"
#include "common/VirtualTime.h"
#include "common/Waiter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <deque>
#include <limits>
#include <string>
#include <vector>

namespace kivo::ddc {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Copies the bytes of any range, such as an encoded frame, into a vector so it compares and prints
// with the gtest macros.
template <typename Array> Bytes bytesOf(const Array& array) { return Bytes(array.begin(), array.end()); }

TEST(DdcFraming, GetRequestsCarryTheXorChecksum) {
    struct Row {
        std::uint8_t code;
        Bytes expected;
    };
    // Checksums worked out by hand: 0x6E ^ 0x51 ^ 0x82 ^ 0x01 = 0xBC, then ^ code.
    const std::vector<Row> rows = {
        {0x10, {0x82, 0x01, 0x10, 0xAC}}, {0x12, {0x82, 0x01, 0x12, 0xAE}}, {0x62, {0x82, 0x01, 0x62, 0xDE}},
        {0x60, {0x82, 0x01, 0x60, 0xDC}}, {0xD6, {0x82, 0x01, 0xD6, 0x6A}},
    };
    // For code 0x10: 0xBC ^ 0x10 = 0xAC, the last byte of the first row.
    for (const auto& row : rows) EXPECT_EQ(bytesOf(getVCPRequest(row.code)), row.expected) << int(row.code);
}

TEST(DdcFraming, SetRequestsSplitTheValueBigEndian) {
    // 50 is 0x0032, so 0x00 precedes 0x32; starting from 0x6E ^ 0x51 = 0x3F, XOR with 0x84, 0x03,
    // 0x10, 0x00 and 0x32 gives 0x9A.
    EXPECT_EQ(bytesOf(setVCPRequest(0x10, 50)), (Bytes{0x84, 0x03, 0x10, 0x00, 0x32, 0x9A}));
    EXPECT_EQ(bytesOf(setVCPRequest(0x62, 0x1234)), (Bytes{0x84, 0x03, 0x62, 0x12, 0x34, 0xFC}));
}

TEST(DdcFraming, MonitorSideDecodesOnlyWellFormedRequests) {
    // A decoded get carries value 0, since the request holds none.
    EXPECT_EQ(decodeRequest(getVCPRequest(0x12)), (VCPRequest{VCPRequest::Kind::get, 0x12, 0}));
    EXPECT_EQ(decodeRequest(setVCPRequest(0xD6, 4)), (VCPRequest{VCPRequest::Kind::set, 0xD6, 4}));
    const std::vector<Bytes> rejected = {
        {},
        {0x82, 0x01, 0x10, 0xAD},             // checksum off by one bit
        {0x82, 0x01, 0x10},                   // checksum missing
        {0x02, 0x01, 0x10, 0x2C},             // length byte without its high bit
        {0x82, 0x07, 0x10, 0xAA},             // unknown opcode, checksum right
        {0x84, 0x03, 0x10, 0x00, 0x32, 0x9B}, // set with a bad checksum
    };
    for (const auto& bytes : rejected) EXPECT_FALSE(decodeRequest(bytes)) << ::testing::PrintToString(bytes);
}

TEST(DdcFraming, ValidReplyDecodes) {
    // Built by hand: 0x50 ^ bytes 0..9 = 0xF2; bytes 4..10 XOR to 0xB4.
    const Bytes reply = {0x6E, 0x88, 0x02, 0x00, 0x10, 0x00, 0x00, 0x64, 0x00, 0x32, 0xF2};
    // The reply holds the maximum before the current value, 0x0064 then 0x0032, while VCPReading
    // lists current first, giving {50, 100}.
    EXPECT_EQ(decodeGetVCPReply(reply, 0x10), (VCPReading{50, 100}));
    EXPECT_EQ(bytesOf(getVCPReply(0x00, 0x10, 0x00, 100, 50)), reply);
    // Equal current and maximum decode, so a reading may sit exactly at its maximum.
    EXPECT_EQ(decodeGetVCPReply(getVCPReply(0, 0x62, 1, 0x1234, 0x1234), 0x62), (VCPReading{0x1234, 0x1234}));
}

TEST(DdcFraming, FaultyRepliesAreRejected) {
    auto flippedChecksum = bytesOf(getVCPReply(0, 0x10, 0, 100, 50));
    flippedChecksum[10] ^= 0x01;
    auto shortReply = bytesOf(getVCPReply(0, 0x10, 0, 100, 50));
    shortReply.pop_back();
    auto wrongSource = bytesOf(getVCPReply(0, 0x10, 0, 100, 50));
    wrongSource[0] = 0x6F;
    // 0x6E to 0x6F flips the lowest bit, and flipping the same bit of the checksum keeps the XOR
    // total unchanged.
    wrongSource[10] ^= 0x01; // keep the checksum right so only the header is wrong
    // Each row breaks one rule: a non-zero result code, a code other than the one asked for, a
    // zero maximum, current above maximum, a bad checksum, a short frame, a wrong first byte, or a
    // frame without payload.
    const std::vector<std::pair<std::string, Bytes>> rows = {
        {"result code 1", bytesOf(getVCPReply(0x01, 0x10, 0, 100, 50))},
        {"other code", bytesOf(getVCPReply(0, 0x12, 0, 100, 50))},
        {"maximum 0", bytesOf(getVCPReply(0, 0x10, 0, 0, 0))},
        {"current above maximum", bytesOf(getVCPReply(0, 0x10, 0, 100, 120))},
        {"checksum bit flipped", flippedChecksum},
        {"ten bytes", shortReply},
        {"wrong source", wrongSource},
        {"null message", {0x6E, 0x80, 0xBE, 0, 0, 0, 0, 0, 0, 0, 0}},
    };
    for (const auto& [name, reply] : rows) EXPECT_FALSE(decodeGetVCPReply(reply, 0x10)) << name;
}

TEST(DdcConversions, FractionOfMaximum) {
    struct Row {
        VCPReading reading;
        float expected;
    };
    // A maximum of 0 is treated as 100, so 25 gives 0.25, and a current above the maximum clamps
    // to 1.
    for (const auto& row : std::vector<Row>{{{50, 100}, 0.5f},
                                            {{100, 100}, 1.0f},
                                            {{0, 100}, 0.0f},
                                            {{25, 0}, 0.25f},
                                            {{120, 100}, 1.0f},
                                            {{128, 255}, 128.0f / 255.0f}})
        EXPECT_FLOAT_EQ(brightnessFraction(row.reading), row.expected)
            << row.reading.current << "/" << row.reading.maximum;
}

TEST(DdcConversions, RawValueRoundsHalvesAwayFromZero) {
    struct Row {
        float value;
        std::uint16_t maximum;
        std::uint16_t expected;
    };
    // Results stay within 0 to maximum and halves round up: 0.125 × 100 = 12.5 gives 13, 0.333 ×
    // 255 = 84.915 gives 85, a maximum of 0 scales as 100, NaN gives 0 and infinity gives the
    // maximum.
    const std::vector<Row> rows = {
        {0.5f, 100, 50},
        {0.125f, 100, 13},
        {0.5f, 0, 50},
        {1.5f, 100, 100},
        {-0.2f, 100, 0},
        {-0.0f, 100, 0},
        {1.0f, 65535, 65535},
        {0.333f, 255, 85},
        {0.005f, 100, 1},
        {0.1f, 100, 10},
        {std::numeric_limits<float>::quiet_NaN(), 100, 0},
        {std::numeric_limits<float>::infinity(), 100, 100},
    };
    for (const auto& row : rows) EXPECT_EQ(rawBrightness(row.value, row.maximum), row.expected) << row.value;
}

TEST(DdcServiceChoice, EdidIdentityAndLocation) {
    // Only bytes 8 to 11 are set: 0x10, 0xAC read as 0x10AC, while 0x34, 0x12 read as 0x1234, and
    // twelve bytes are the fewest accepted.
    Bytes edid(128, 0);
    edid[8] = 0x10;
    edid[9] = 0xAC;
    edid[10] = 0x34;
    edid[11] = 0x12;
    EXPECT_EQ(edidIdentity(edid), (EDIDIdentity{0x10AC, 0x1234}));
    EXPECT_EQ(edidIdentity(std::span(edid).first(12)), (EDIDIdentity{0x10AC, 0x1234}));
    EXPECT_FALSE(edidIdentity(std::span(edid).first(11)));

    // The match ignores case and finds "external" anywhere in the string, but not when a space
    // splits it.
    for (const char* location : {"External", "EXTERNAL", "eXtErNaL-Port-2", "dp-external"})
        EXPECT_TRUE(isExternalLocation(location)) << location;
    for (const char* location : {"Embedded", "", "extern al"}) EXPECT_FALSE(isExternalLocation(location)) << location;
}

TEST(DdcServiceChoice, MatchesByEdidAndRefusesAmbiguity) {
    const EDIDIdentity dell{0x10AC, 0x1234}, other{0x4C2D, 0x0F00};
    using Candidates = std::vector<std::optional<EDIDIdentity>>;
    struct Row {
        std::string name;
        Candidates candidates;
        std::size_t externals;
        std::optional<std::size_t> expected;
        std::size_t sameModel = 1;
    };
    // Each candidate is one service's identity, or nullopt when it has none; externals counts
    // external displays and sameModel those sharing the wanted identity. The rows expect a match
    // only when no other display could own the service: twins or too many externals yield nullopt,
    // and a lone unidentified service is taken only beside a single external display.
    const std::vector<Row> rows = {
        {"one match", {other, dell}, 2, 1},
        {"one match among unknowns", {std::nullopt, dell, std::nullopt}, 3, 1},
        {"twins are ambiguous", {dell, dell}, 2, std::nullopt, 2},
        {"the one service beside a twin without one may be the twin's", {other, dell}, 3, std::nullopt, 2},
        {"no match", {other}, 1, std::nullopt},
        {"single unknown, single external", {std::nullopt}, 1, 0},
        {"single unknown, two externals", {std::nullopt}, 2, std::nullopt},
        {"two unknowns", {std::nullopt, std::nullopt}, 1, std::nullopt},
        {"nothing at all", {}, 1, std::nullopt},
    };
    for (const auto& row : rows)
        EXPECT_EQ(chooseDDCService(row.candidates, 0x10AC, 0x1234, row.externals, row.sameModel), row.expected)
            << row.name;
}

// A channel whose every transfer is logged with the virtual time it happened at.
struct ScriptedBus {
    VirtualScheduler scheduler;
    VirtualWaiter waiter{scheduler};
    Seconds start = scheduler.clock().uptime();
    std::vector<std::pair<std::string, double>> log;
    std::deque<bool> opens;    // per attempt: a channel is found (default true)
    std::deque<Bytes> replies; // per read; an empty entry makes the read fail
    std::vector<Bytes> written;

    double now() const { return (scheduler.clock().uptime() - start).count(); }

    // Each transfer is logged before its outcome, so failed reads still appear; a read takes the
    // next scripted reply and copies at most the buffer's length.
    struct Channel : DDCChannel {
        ScriptedBus& bus;
        explicit Channel(ScriptedBus& b) : bus(b) {}
        bool write(std::span<const std::uint8_t> bytes) override {
            bus.log.emplace_back("write", bus.now());
            bus.written.emplace_back(bytes.begin(), bytes.end());
            return true;
        }
        bool read(std::span<std::uint8_t> buffer) override {
            bus.log.emplace_back("read", bus.now());
            // The transport must read exactly one full get reply per attempt.
            EXPECT_EQ(buffer.size(), getVCPReplyLength);
            if (bus.replies.empty()) return false;
            auto reply = bus.replies.front();
            bus.replies.pop_front();
            if (reply.empty()) return false;
            std::copy_n(reply.begin(), std::min(reply.size(), buffer.size()), buffer.begin());
            return true;
        }
    };

    ChannelOpener opener() {
        // Each call is logged as an open, even when the script then reports no channel by
        // returning nullptr.
        return [this]() -> std::unique_ptr<DDCChannel> {
            log.emplace_back("open", now());
            bool found = true;
            if (!opens.empty()) {
                found = opens.front();
                opens.pop_front();
            }
            if (!found) return nullptr;
            return std::make_unique<Channel>(*this);
        };
    }
};

using Log = std::vector<std::pair<std::string, double>>;

void expectLog(const Log& actual, const Log& expected) {
    // ASSERT stops on a length mismatch before indexing; times are doubles of virtual seconds, so
    // they are compared within 1e-9.
    ASSERT_EQ(actual.size(), expected.size()) << ::testing::PrintToString(actual);
    for (std::size_t i = 0; i < actual.size(); ++i) {
        EXPECT_EQ(actual[i].first, expected[i].first) << i;
        EXPECT_NEAR(actual[i].second, expected[i].second, 1e-9) << i << " " << actual[i].first;
    }
}

TEST(DdcTransport, ValidFirstReplyWaitsOnlyForTheReply) {
    ScriptedBus bus;
    bus.replies = {bytesOf(getVCPReply(0, 0x10, 0, 100, 70))};
    EXPECT_EQ(readVCPFeature(bus.opener(), 0x10, bus.waiter), (VCPReading{70, 100}));
    // 50 ms of virtual time separate the write from the read, and a good first reply ends the
    // exchange with no further wait.
    expectLog(bus.log, {{"open", 0}, {"write", 0}, {"read", 0.05}});
    EXPECT_EQ(bus.written, std::vector<Bytes>{bytesOf(getVCPRequest(0x10))});
}

TEST(DdcTransport, ThreeFailedAttemptsFollowTheTimingAndYieldNothing) {
    ScriptedBus bus;
    auto unsupported = bytesOf(getVCPReply(0x01, 0x10, 0, 100, 70));
    bus.replies = {unsupported, unsupported, unsupported, bytesOf(getVCPReply(0, 0x10, 0, 100, 70))};
    EXPECT_FALSE(readVCPFeature(bus.opener(), 0x10, bus.waiter));
    // Each read comes 50 ms after its write and the next open 40 ms after a failed read, so
    // attempts start at 0, 0.09 and 0.18; the valid fourth reply is never taken.
    expectLog(bus.log, {{"open", 0},
                        {"write", 0},
                        {"read", 0.05},
                        {"open", 0.09},
                        {"write", 0.09},
                        {"read", 0.14},
                        {"open", 0.18},
                        {"write", 0.18},
                        {"read", 0.23}});
    EXPECT_EQ(bus.replies.size(), 1u) << "a fourth attempt was made";
}

TEST(DdcTransport, FailedAttemptsOfEachKindAreRetried) {
    ScriptedBus bus;
    bus.opens = {false, true, true};
    bus.replies = {Bytes{}, bytesOf(getVCPReply(0, 0x12, 0, 100, 30))};
    // The second open follows the failed one by 0.04 s, the same pause as after a failed read, and
    // the empty reply then costs a whole attempt.
    EXPECT_EQ(readVCPFeature(bus.opener(), 0x12, bus.waiter), (VCPReading{30, 100}));
    // No channel: the attempt ends at once; a failed read; then a good reply.
    expectLog(bus.log, {{"open", 0},
                        {"open", 0.04},
                        {"write", 0.04},
                        {"read", 0.09},
                        {"open", 0.13},
                        {"write", 0.13},
                        {"read", 0.18}});
}

TEST(DdcTransport, SetIsOneWriteWithoutRetry) {
    ScriptedBus bus;
    EXPECT_TRUE(writeVCPFeature(bus.opener(), 0x62, 40));
    EXPECT_EQ(bus.written, std::vector<Bytes>{bytesOf(setVCPRequest(0x62, 40))});
    expectLog(bus.log, {{"open", 0}, {"write", 0}});

    ScriptedBus noChannel;
    // The second scripted open is never reached: a set that finds no channel returns false after
    // one open and writes nothing.
    noChannel.opens = {false, true};
    EXPECT_FALSE(writeVCPFeature(noChannel.opener(), 0x62, 40));
    EXPECT_TRUE(noChannel.written.empty());
    EXPECT_EQ(noChannel.log.size(), 1u);
}

// A DDC transport that answers from a table and counts what it was asked.
struct FakeDDC : DDCInterface {
    std::optional<VCPReading> brightness;
    bool service = true;
    int reads = 0;
    std::vector<std::uint16_t> writes;
    std::optional<VCPReading> readVCP(std::uint32_t, std::uint8_t code) override {
        EXPECT_EQ(code, brightnessCode);
        ++reads;
        return brightness;
    }
    bool writeVCP(std::uint32_t, std::uint8_t code, std::uint16_t value) override {
        EXPECT_EQ(code, brightnessCode);
        writes.push_back(value);
        return true;
    }
    bool hasService(std::uint32_t) override { return service; }
};

struct ControllerFixture {
    // Declared before controller so new runs before the controller takes ownership; the raw
    // pointer stays usable for inspection while the controller deletes the fake.
    FakeDDC* fake;
    DDCController controller;
    explicit ControllerFixture(std::optional<VCPReading> brightness)
        : fake(new FakeDDC), controller(std::unique_ptr<DDCInterface>(fake)) {
        fake->brightness = brightness;
    }
};

TEST(DdcController, ReadRemembersANonZeroMaximum) {
    ControllerFixture f(VCPReading{30, 60});
    // Nothing is cached before a read, and a cached maximum belongs to one display id only.
    EXPECT_FALSE(f.controller.cachedMaximum(7));
    EXPECT_FLOAT_EQ(*f.controller.readBrightness(7), 0.5f);
    EXPECT_EQ(f.controller.cachedMaximum(7), 60);
    EXPECT_FALSE(f.controller.cachedMaximum(8));

    ControllerFixture failing(std::nullopt);
    EXPECT_FALSE(failing.controller.readBrightness(7));
    // A failed read caches no maximum.
    EXPECT_FALSE(failing.controller.cachedMaximum(7));
}

TEST(DdcController, WriteScalesWithTheBestKnownMaximum) {
    struct Row {
        std::string name;
        std::optional<VCPReading> display;
        std::optional<std::uint16_t> given;
        float value;
        std::uint16_t expected;
        int reads;
        std::optional<std::uint16_t> cachedAfter;
    };
    // Rows in order: 0.5 × 200 = 100 after one read that caches 200; a failed read scales by 100,
    // so 0.125 gives 13; a given 50 gives 25 with no read or caching; a given 0 scales as 100; 1.7
    // clamps to 200.
    const std::vector<Row> rows = {
        {"reads the maximum first", VCPReading{10, 200}, std::nullopt, 0.5f, 100, 1, 200},
        {"failed read scales to 100", std::nullopt, std::nullopt, 0.125f, 13, 1, std::nullopt},
        {"given maximum is not remembered", VCPReading{10, 200}, 50, 0.5f, 25, 0, std::nullopt},
        {"given maximum 0 scales to 100", VCPReading{10, 200}, 0, 0.5f, 50, 0, std::nullopt},
        {"value is clamped", VCPReading{10, 200}, std::nullopt, 1.7f, 200, 1, 200},
    };
    for (const auto& row : rows) {
        ControllerFixture f(row.display);
        EXPECT_TRUE(f.controller.writeBrightness(3, row.value, row.given)) << row.name;
        EXPECT_EQ(f.fake->writes, std::vector<std::uint16_t>{row.expected}) << row.name;
        EXPECT_EQ(f.fake->reads, row.reads) << row.name;
        EXPECT_EQ(f.controller.cachedMaximum(3), row.cachedAfter) << row.name;
    }

    // After the read caches 200, 0.25 × 200 = 50 is written without reading again.
    ControllerFixture cached(VCPReading{10, 200});
    cached.controller.readBrightness(3);
    cached.controller.writeBrightness(3, 0.25f, std::nullopt);
    EXPECT_EQ(cached.fake->reads, 1) << "the cached maximum is used without another read";
    EXPECT_EQ(cached.fake->writes, std::vector<std::uint16_t>{50});
}

TEST(DdcBackendChoice, ServiceFirstThenDdcAskingOnlyAsFarAsNeeded) {
    struct Row {
        bool builtIn, canChange, ddc;
        Backend expected;
        int canChangeCalls, ddcCalls;
    };
    // A built-in display uses display services without calling either check; otherwise canChange
    // is asked first, and ddc only when canChange says no.
    const std::vector<Row> rows = {
        {true, false, true, Backend::displayServices, 0, 0},
        {false, true, true, Backend::displayServices, 1, 0},
        {false, false, true, Backend::ddc, 1, 1},
        {false, false, false, Backend::none, 1, 1},
    };
    for (const auto& row : rows) {
        int canChangeCalls = 0, ddcCalls = 0;
        auto backend = chooseBackend(
            row.builtIn, [&] { return ++canChangeCalls, row.canChange; }, [&] { return ++ddcCalls, row.ddc; });
        EXPECT_EQ(backend, row.expected);
        EXPECT_EQ(canChangeCalls, row.canChangeCalls);
        EXPECT_EQ(ddcCalls, row.ddcCalls);
    }
    // displayServices and ddc report brightness as changeable; none does not.
    EXPECT_EQ(capabilityOf(Backend::displayServices), (BrightnessCapability{true, Backend::displayServices}));
    EXPECT_EQ(capabilityOf(Backend::ddc), (BrightnessCapability{true, Backend::ddc}));
    EXPECT_EQ(capabilityOf(Backend::none), (BrightnessCapability{false, Backend::none}));
}

} // namespace
} // namespace kivo::ddc

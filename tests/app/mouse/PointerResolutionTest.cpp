/*
 * Tests pointer-resolution scaling: first the pure target computation, then applyPointerResolution
 * on a temporary machine whose HID registry, write faults and property-set journal the fixture
 * controls. Each fixture test starts with the default mouse at resolution 1000. An apply records
 * that value in user defaults under an id@boot key and scales from the recorded value rather than
 * the current one; an apply with apply=false writes the value back and empties the dictionary.
 * Errors arrive as MouseError, which the failure helper turns into its message, so an empty string
 * means success.
 */
#include "mouse/PointerResolution.h"
#include "mouse/MouseDevices.h"
#include "mouse/MouseErrors.h"

#include "platform/control/HidControl.h"
#include "platform/core/HostBoot.h"
#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace kivo {
namespace {
using nlohmann::json;
using platform::DefaultValue;

constexpr std::uint64_t mouseID = 4294968303ull; // the default machine's mouse
const std::string mouseKey = "location:9176:8210:USB:338690048";

TEST(TargetPointerResolution, DividesTheOriginalByTheClampedFactorWithinWhatADeviceHolds) {
    const std::vector<std::tuple<std::int64_t, double, std::optional<std::int64_t>>> cases = {
        {1000, 2.0, 500},
        {1000, 3.0, 400},
        {1000, 0.3, 2000},
        {1000, 1.0, 1000},
        {1000, 1.5, 667},
        {1001, 2.0, 501},
        {26214400, 2.0, 13107200},
        {1000, std::nan(""), 1000},
        {maxPointerResolution, 1.0, maxPointerResolution},
        {maxPointerResolution, 0.5, std::nullopt},
        {std::numeric_limits<std::int64_t>::max(), 0.5, std::nullopt},
        {std::numeric_limits<std::int64_t>::min(), 2.0, std::nullopt},
        {0, 1.0, std::nullopt},
        {-1000, 2.0, std::nullopt},
    };
    for (const auto& [original, factor, target] : cases)
        EXPECT_EQ(targetPointerResolution(original, factor), target) << original << " / " << factor;
}

class PointerResolutionTest : public ::testing::Test {
  protected:
    // Every fixture test begins with the default mouse at 1000, the value the worked numbers below
    // divide.
    PointerResolutionTest() { resolution(mouseID, 1000); }

    static platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }
    // Accepts an empty value as well as numbers and strings, so tests can set resolutions the code
    // must treat as unusable.
    void resolution(std::uint64_t id, std::optional<json> value) {
        platform::setHIDDeviceProperty(machine.root(), id, "HIDPointerResolution", value);
    }
    // Yields a null json when the property is absent, so a comparison with json(n) fails instead
    // of throwing.
    json resolutionOf(std::uint64_t id = mouseID) const {
        return platform::hidRegistryDevice(id)->properties.value("HIDPointerResolution", json());
    }
    static std::optional<DefaultValue> originals() { return defaults().object(pointerResolutionOriginalsKey); }
    // The key a service's original is stored under in this boot.
    static std::string entryOf(std::uint64_t id) { return std::to_string(id) + "@" + platform::hostBootID(); }
    // Runs one apply and returns the MouseError message, or an empty string on success. Each
    // caught error must also carry pointerResolutionErrorDomain. Exceptions of other types
    // propagate and fail the test.
    static std::string failure(bool apply, const std::set<std::uint64_t>& ids, double factor) {
        try {
            applyPointerResolution(apply, ids, factor, defaults());
        } catch (const MouseError& error) {
            EXPECT_EQ(error.domain(), pointerResolutionErrorDomain);
            return error.what();
        }
        return "";
    }
    // The ids the controller passes: those of the key's services.
    static std::set<std::uint64_t> ids(const std::string& key = mouseKey) {
        return serviceRegistryIDs(selectMouseServices(key, false).services);
    }

    test::TempMachine machine;
    test::JournalReader journal;
};

TEST_F(PointerResolutionTest, SpeedTwoHalvesTheResolutionAndSwitchingOffRestoresIt) {
    // 1000 / 2.0 = 500, and the unscaled 1000 is recorded under this boot's key.
    ASSERT_EQ(failure(true, ids(), 2.0), "");
    EXPECT_EQ(resolutionOf(), json(500));
    EXPECT_EQ(originals()->asDictionary(), (DefaultValue::Dictionary{{entryOf(mouseID), DefaultValue::integer(1000)}}));
    // The write is followed by a re-apply of the acceleration property the mouse uses.
    auto writes = journal.events(platform::hidPropertySetEvent);
    // Exactly two property sets, resolution first and then the acceleration re-apply; an extra
    // write or a changed order fails here.
    ASSERT_EQ(writes.size(), 2u);
    EXPECT_EQ(writes[0].data["key"], "HIDPointerResolution");
    EXPECT_EQ(writes[1].data["key"], "HIDMouseAcceleration");

    ASSERT_EQ(failure(true, ids(), 1.5), ""); // from the recorded original, not from 500
    // 1000 / 1.5 = 666.7 rounds to 667; scaling from 500 would have given 333.
    EXPECT_EQ(resolutionOf(), json(667));

    // With apply false the factor plays no part; the recorded 1000 goes back and its entry is
    // dropped.
    ASSERT_EQ(failure(false, ids(), 1.5), "");
    EXPECT_EQ(resolutionOf(), json(1000));
    EXPECT_EQ(originals()->asDictionary(), DefaultValue::Dictionary()); // written, and empty

    // Factor 1 writes nothing but still re-applies.
    journal.skipToEnd();
    // The journal was moved to its end first, so only this apply's events are read below.
    ASSERT_EQ(failure(true, ids(), 1.0), "");
    auto reapply = journal.events(platform::hidPropertySetEvent);
    ASSERT_EQ(reapply.size(), 1u);
    EXPECT_EQ(reapply[0].data["key"], "HIDMouseAcceleration");
}

TEST_F(PointerResolutionTest, ARecordedOriginalOutOfRangeIsIgnored) {
    // Three recorded values no device can hold: too large, zero and negative.
    for (std::int64_t damaged : {std::numeric_limits<std::int64_t>::max(), std::int64_t{0}, std::int64_t{-5}}) {
        SCOPED_TRACE(damaged);
        resolution(mouseID, 1000);
        defaults().set(pointerResolutionOriginalsKey,
                       DefaultValue::dictionary({{std::to_string(mouseID), DefaultValue::integer(damaged)}}));
        // The damaged entry is not used. 1000 / 0.5 = 2000 comes from the device's own value, and
        // the entry under this boot's key then holds 1000.
        ASSERT_EQ(failure(true, ids(), 0.5), "");
        EXPECT_EQ(resolutionOf(), json(2000)) << "scaled from the current value";
        EXPECT_EQ(originals()->asDictionary().at(entryOf(mouseID)), DefaultValue::integer(1000));

        defaults().set(pointerResolutionOriginalsKey,
                       DefaultValue::dictionary({{std::to_string(mouseID), DefaultValue::integer(damaged)}}));
        // Restoring finds no usable original, so the device keeps 2000 and the dictionary is left
        // empty.
        ASSERT_EQ(failure(false, ids(), 1.0), "");
        EXPECT_EQ(resolutionOf(), json(2000)) << "nothing damaged is written back";
        EXPECT_EQ(originals()->asDictionary(), DefaultValue::Dictionary());
    }
    // A device already at a value that cannot be scaled further is refused without a write.
    resolution(mouseID, maxPointerResolution);
    journal.skipToEnd();
    // maxPointerResolution / 0.5 exceeds the maximum, so no target exists and the apply fails
    // before any property set.
    EXPECT_EQ(failure(true, ids(), 0.5), mouseMessage::resolutionNotAccepted);
    EXPECT_EQ(resolutionOf(), json(maxPointerResolution));
    EXPECT_TRUE(journal.events(platform::hidPropertySetEvent).empty());
}

TEST_F(PointerResolutionTest, AvailabilityAndTheErrorsOfAnApply) {
    EXPECT_TRUE(isPointerResolutionAdjustable(ids()));
    EXPECT_FALSE(isPointerResolutionAdjustable({}));
    // An empty id set reports noMouse, while an id with no registry entry reports
    // noAdjustableResolution.
    EXPECT_EQ(failure(true, {}, 2.0), mouseMessage::noMouse);
    EXPECT_EQ(failure(true, {12345}, 2.0), mouseMessage::noAdjustableResolution);
    // Zero, a string and an absent property each make the mouse count as having no adjustable
    // resolution.
    for (auto value : {std::optional<json>(0), std::optional<json>("1000"), std::optional<json>()}) {
        resolution(mouseID, value);
        EXPECT_FALSE(isPointerResolutionAdjustable(ids()));
        EXPECT_EQ(failure(true, ids(), 2.0), mouseMessage::noAdjustableResolution);
    }
    resolution(mouseID, 1000);
    // With the service list failing, even a known id is not adjustable, and applying reports
    // servicesUnavailable.
    platform::setHIDFault(machine.root(), platform::hidServiceListFault, true);
    EXPECT_FALSE(isPointerResolutionAdjustable({mouseID}));
    EXPECT_EQ(failure(true, {mouseID}, 2.0), mouseMessage::servicesUnavailable);
    platform::setHIDFault(machine.root(), platform::hidEventSystemClientFault, true);
    EXPECT_EQ(failure(true, {mouseID}, 2.0), mouseMessage::servicesUnavailable);
}

TEST_F(PointerResolutionTest, AWriteThatDoesNotTakeFailsAndKeepsTheOriginal) {
    // Whether the device refuses the write or ignores it, it stays at 1000. The original stays
    // recorded, so a later restore still has it.
    for (auto fault : {platform::HIDWriteFault::refuse, platform::HIDWriteFault::ignore}) {
        platform::setHIDWriteFault(machine.root(), mouseID, "HIDPointerResolution", fault);
        EXPECT_EQ(failure(true, ids(), 2.0), mouseMessage::resolutionNotAccepted);
        EXPECT_EQ(resolutionOf(), json(1000));
        EXPECT_EQ(originals()->asDictionary().at(entryOf(mouseID)), DefaultValue::integer(1000));
    }
    // Nothing can re-apply the pointer settings of a mouse that refuses its acceleration property.
    platform::setHIDWriteFault(machine.root(), mouseID, "HIDPointerResolution", platform::HIDWriteFault::none);
    // The resolution write now succeeds but the acceleration re-apply is refused; this is reported
    // as not activated and the resolution is put back to 1000.
    platform::setHIDWriteFault(machine.root(), mouseID, "HIDMouseAcceleration", platform::HIDWriteFault::refuse);
    EXPECT_EQ(failure(true, ids(), 2.0), mouseMessage::resolutionNotActivated);
    EXPECT_EQ(resolutionOf(), json(1000));
}

TEST_F(PointerResolutionTest, AResolutionThatFallsBackOnReapplyIsWrittenBackAndFails) {
    // The device falls back to 1000 when settings are re-applied. The apply detects this, writes
    // 1000 back and reports not activated.
    platform::setHIDResolutionRevert(machine.root(), mouseID, 1000);
    journal.skipToEnd();
    EXPECT_EQ(failure(true, ids(), 2.0), mouseMessage::resolutionNotActivated);
    EXPECT_EQ(resolutionOf(), json(1000));
    std::vector<json> resolutions;
    for (const auto& event : journal.events(platform::hidPropertySetEvent))
        if (event.data["key"] == "HIDPointerResolution") resolutions.push_back(event.data["value"]);
    // Written, fallen back, written back to what it was.
    EXPECT_EQ(resolutions, (std::vector<json>{500, 1000, 1000, 1000}));
}

TEST_F(PointerResolutionTest, APartialFailureAcrossServicesPutsBackTheServicesAlreadyScaled) {
    // A receiver that publishes two services of one mouse; the second one's resolution does not stick.
    json properties = platform::hidRegistryDevice(mouseID)->properties;
    // A distinct 800 lets the second service's result, 400, and its restoration be told apart from
    // the first's.
    properties["HIDPointerResolution"] = 800;
    auto second = platform::addHIDDevice(machine.root(), properties);
    ASSERT_EQ(ids(), (std::set<std::uint64_t>{mouseID, second}));
    platform::setHIDWriteFault(machine.root(), second, "HIDPointerResolution", platform::HIDWriteFault::ignore);

    // The first service had already been scaled to 500; the failure on the second puts it back to
    // 1000.
    EXPECT_EQ(failure(true, ids(), 2.0), mouseMessage::resolutionNotAccepted);
    EXPECT_EQ(resolutionOf(mouseID), json(1000));
    EXPECT_EQ(resolutionOf(second), json(800));

    platform::setHIDWriteFault(machine.root(), second, "HIDPointerResolution", platform::HIDWriteFault::none);
    ASSERT_EQ(failure(true, ids(), 2.0), "");
    EXPECT_EQ(resolutionOf(mouseID), json(500));
    // 800 / 2.0 = 400: each service is scaled from its own value.
    EXPECT_EQ(resolutionOf(second), json(400));
}

TEST_F(PointerResolutionTest, OriginalsAreKeptOnlyForTheServicesConnectedInThisBoot) {
    // A mouse at another port plugged in, scaled and unplugged, again and again: each connection has
    // its own registry id.
    auto properties = platform::hidRegistryDevice(mouseID)->properties;
    properties["LocationID"] = 338755584;
    properties["HIDPointerResolution"] = 800;
    // Each cycle adds a new registry id and records its original. Once the device is removed, that
    // entry must not pile up.
    for (int cycle = 0; cycle < 25; ++cycle) {
        auto id = platform::addHIDDevice(machine.root(), properties);
        ASSERT_EQ(failure(true, {id}, 2.0), "");
        platform::removeHIDDevice(machine.root(), id);
    }
    ASSERT_EQ(failure(true, ids(), 2.0), "");
    // After 25 cycles only the connected mouse's entry remains.
    EXPECT_EQ(originals()->asDictionary(), (DefaultValue::Dictionary{{entryOf(mouseID), DefaultValue::integer(1000)}}));

    // Recorded in an earlier boot, the same id named another device: its value is no original of this one.
    ASSERT_EQ(failure(false, ids(), 1.0), "");
    // An entry for the same id with another boot suffix does not match entryOf, so 3000 is not
    // used. The mouse scales 1000 / 2 = 500, and the stale entry is replaced.
    defaults().set(
        pointerResolutionOriginalsKey,
        DefaultValue::dictionary({{std::to_string(mouseID) + "@an earlier boot", DefaultValue::integer(3000)}}));
    ASSERT_EQ(failure(true, ids(), 2.0), "");
    EXPECT_EQ(resolutionOf(), json(500)) << "scaled from its own value";
    EXPECT_EQ(originals()->asDictionary(), (DefaultValue::Dictionary{{entryOf(mouseID), DefaultValue::integer(1000)}}));
}

} // namespace
} // namespace kivo

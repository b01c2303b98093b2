/*
 * Checks how the temporary machine's privacy grants reach this process. Reads bundles three
 * answers: accessibility trust, the event system's listen preflight and the HID manager's
 * input-monitoring check. Accessibility changes are seen at once. A listen-event grant reaches the
 * preflight only if it was recorded before this process started or in another boot, while the HID
 * check follows the stored grant. An unreadable permissions file grants nothing, service names
 * match the reset command's spelling, and a bundle's designated requirement is its requirement
 * file's trimmed text.
 */
#include "platform/control/PrivacyControl.h"
#include "platform/core/Journal.h"
#include "platform/core/StateStore.h"
#include "platform/services/CodeSigning.h"
#include "platform/services/EventTaps.h"
#include "platform/services/Hid.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kivo::platform {
namespace {

// Groups the three reads so one EXPECT_EQ compares them all and a failure shows every flag.
struct Reads {
    bool trusted;
    bool preflight;
    bool hid;
    bool operator==(const Reads&) const = default;
};
Reads reads() { return {accessibilityTrusted(), listenEventPreflight(), inputMonitoringGranted()}; }
// gtest finds PrintTo by argument-dependent lookup, so a failed comparison of Reads prints the
// three flags instead of raw bytes.
void PrintTo(const Reads& r, std::ostream* out) {
    *out << "trusted " << r.trusted << ", preflight " << r.preflight << ", hid " << r.hid;
}

TEST(Privacy, AccessibilityReachesTheRunningProcessAtOnceInputMonitoringOnlyTheHIDManager) {
    test::TempMachine machine;
    // The default machine's grants predate every process.
    EXPECT_EQ(reads(), (Reads{true, true, true}));

    setPrivacyPermission(machine.root(), PrivacyService::accessibility, false);
    setPrivacyPermission(machine.root(), PrivacyService::listenEvent, false);
    EXPECT_EQ(reads(), (Reads{false, false, false}));

    // Allowed while this process runs: the event system needs a restart, the HID manager does not.
    setPrivacyPermission(machine.root(), PrivacyService::accessibility, true);
    setPrivacyPermission(machine.root(), PrivacyService::listenEvent, true);
    EXPECT_EQ(reads(), (Reads{true, false, true}));
    // Holds a time for a grant recorded in this boot; a grant recorded in another boot gives none,
    // as the next test shows.
    EXPECT_TRUE(inputMonitoringGrantTime(machine.root()));
    // Allowing it again does not move the grant.
    auto grantedAt = inputMonitoringGrantTime(machine.root());
    setPrivacyPermission(machine.root(), PrivacyService::listenEvent, true);
    EXPECT_EQ(inputMonitoringGrantTime(machine.root()), grantedAt);
    // A grant given before this process started reaches it.
    setPrivacyPermission(machine.root(), PrivacyService::listenEvent, true, GrantTime::beforeRunningProcesses);
    EXPECT_TRUE(listenEventPreflight());
    setPrivacyPermission(machine.root(), PrivacyService::listenEvent, false);
    setPrivacyPermission(machine.root(), PrivacyService::listenEvent, true);
    EXPECT_FALSE(listenEventPreflight());

    // The listening tap follows the event system's view.
    setPrivacyPermission(machine.root(), PrivacyService::accessibility, false);
    auto pass = [](const InputEvent& event) { return std::optional<InputEvent>(event); };
    // With accessibility revoked, a listen-only tap cannot be created and create returns nullptr.
    EXPECT_EQ(EventTap::create(1, pass, TapPlacement::tail, TapMode::listenOnly), nullptr);
}

TEST(Privacy, AGrantRecordedBeforeThisProcessStartedOrInAnotherBootCoversIt) {
    test::TempMachine machine;
    setPrivacyPermission(machine.root(), PrivacyService::listenEvent, false);
    setPrivacyPermission(machine.root(), PrivacyService::listenEvent, true);
    ASSERT_FALSE(listenEventPreflight());
    // Keeps the boot that recorded the grant, so below only the time changes.
    auto boot = readState("permissions")["inputMonitoringGrant"]["boot"];

    updateState("permissions", [&](nlohmann::json& state) {
        // Time 0 in this boot lies before this process started, so the grant covers it.
        state["inputMonitoringGrant"] = {{"boot", boot}, {"at", 0.0}};
    });
    EXPECT_TRUE(listenEventPreflight());
    updateState("permissions", [](nlohmann::json& state) {
        // A different boot covers the process whatever the time, and inputMonitoringGrantTime then
        // has nothing to report.
        state["inputMonitoringGrant"] = {{"boot", "another boot"}, {"at", 1e12}};
    });
    EXPECT_TRUE(listenEventPreflight());
    EXPECT_FALSE(inputMonitoringGrantTime(machine.root()));
    // A hand-edited record that says nothing usable does not hold the grant back either.
    updateState("permissions", [](nlohmann::json& state) { state["inputMonitoringGrant"] = "yesterday"; });
    EXPECT_TRUE(listenEventPreflight());
}

TEST(Privacy, AnUnreadablePermissionsFileGrantsNothing) {
    test::TempMachine machine;
    // Truncated JSON reads as false for both checks instead of throwing.
    std::ofstream(stateFile(machine.root(), "permissions")) << "{\"accessibility\": tr";
    EXPECT_FALSE(accessibilityTrusted());
    EXPECT_FALSE(listenEventPreflight());
}

TEST(Privacy, ServiceNamesAreTheResetCommandsOwn) {
    EXPECT_EQ(privacyServiceFromName("Accessibility"), PrivacyService::accessibility);
    EXPECT_EQ(privacyServiceFromName("ListenEvent"), PrivacyService::listenEvent);
    // Matching is case-sensitive: only the reset command's spelling is recognised.
    EXPECT_EQ(privacyServiceFromName("accessibility"), std::nullopt);
    EXPECT_EQ(privacyServiceName(PrivacyService::listenEvent), "ListenEvent");
}

TEST(CodeSigning, TheRequirementIsTheBundlesTrimmedTextOrNothing) {
    test::TempFolder folder;
    Bundle bundle(folder.path() / "kivo.app");
    // No requirement file gives nullopt, and so does whitespace-only text. A trailing newline is
    // trimmed from real text.
    EXPECT_EQ(designatedRequirement(bundle), std::nullopt);
    folder.write("kivo.app/Contents/CodeSignature/requirement", "  \n");
    EXPECT_EQ(designatedRequirement(bundle), std::nullopt);
    folder.write("kivo.app/Contents/CodeSignature/requirement", "identifier \"com.kivokit.app\" and signer \"a\"\n");
    EXPECT_EQ(designatedRequirement(bundle), "identifier \"com.kivokit.app\" and signer \"a\"");
}

} // namespace
} // namespace kivo::platform

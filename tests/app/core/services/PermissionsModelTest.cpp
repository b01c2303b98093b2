/*
 * Checks when PermissionsModel resets both privacy permissions with tccutil. It resets only when
 * the bundle's signing requirement differs from the stored one, or none is stored, and a
 * permission does not work; either way it then stores the new requirement. Each launch() builds a
 * model over a temporary signed bundle, a command runner that answers from a script, the user
 * defaults and a notification center, and the model makes its check while it is built. Further
 * tests cover how refresh publishes the three views of Input Monitoring, how becoming active
 * refreshes, how the check waits for an unreadable permissions or settings file, and the settings
 * pane URLs.
 */
#include "core/services/PermissionsModel.h"

#include "common/AtomicFile.h"
#include "core/services/SettingsStatus.h"
#include "platform/control/FileFaults.h"
#include "platform/control/PrivacyControl.h"
#include "platform/core/StateStore.h"
#include "platform/services/CodeSigning.h"
#include "support/app/ControllerTest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

namespace kivo {
namespace {

using platform::PrivacyService;

// The requirement the fixture signs with; a stored requirement equal to it shows that the check
// has run for this build.
const std::string requirement = R"(identifier "com.kivokit.app" and signer "kivo development")";

class PermissionsModelTest : public test::ControllerTest {
  protected:
    // Signing here means every test starts with a signed bundle; a test that needs another
    // signature calls signBundle again before its launch.
    PermissionsModelTest() { signBundle(requirement); }

    // The bundle as the build leaves it, or re-signed with another requirement.
    void signBundle(const std::string& text) {
        // The tests expect the stored requirement to equal the text without this trailing newline.
        folder.write("kivo.app/Contents/CodeSignature/requirement", text + "\n");
    }

    // Each call is a new launch on the same defaults and runner, so what earlier launches stored
    // or called carries over unless a test clears it.
    std::unique_ptr<PermissionsModel> launch() {
        auto model = std::make_unique<PermissionsModel>(
            PermissionsEnvironment{time.main(), runner.helperToolRunner(), defaults, bundle, notifications});
        // changes counts the signal from every model launched, so tests set it to zero before they
        // measure.
        QObject::connect(model.get(), &PermissionsModel::changed, [this] { ++changes; });
        return model;
    }

    // As they were when kivo started.
    void setPermissions(bool accessibility, bool inputMonitoring) {
        // Input Monitoring is stamped as granted before the running processes started, so every
        // view of it sees the grant; without the stamp only the HID view does, as the refresh test
        // shows.
        platform::setPrivacyPermission(machine.root(), PrivacyService::accessibility, accessibility);
        platform::setPrivacyPermission(machine.root(), PrivacyService::listenEvent, inputMonitoring,
                                       platform::GrantTime::beforeRunningProcesses);
    }

    // Gives both reset commands an empty answer, in the order resetCalls expects them.
    void scriptResets() {
        for (const char* service : {"Accessibility", "ListenEvent"})
            runner.answer("/usr/bin/tccutil", {"reset", service, "com.kivokit.app"}, "");
    }
    // Accessibility is reset first, and each reset has a 10-second limit.
    std::vector<test::CommandCall> resetCalls() const {
        return {{"/usr/bin/tccutil", {"reset", "Accessibility", "com.kivokit.app"}, Seconds(10)},
                {"/usr/bin/tccutil", {"reset", "ListenEvent", "com.kivokit.app"}, Seconds(10)}};
    }
    // Returns nullopt when no requirement is stored, as on a first launch.
    std::optional<std::string> storedRequirement() const { return defaults.string("permissionsSigningRequirement"); }

    test::TempFolder folder;
    // folder is declared before bundle, so it exists when this lambda writes Info.json; the bundle
    // therefore has an identifier when it is built.
    platform::Bundle bundle{[this] {
        folder.write("kivo.app/Contents/Info.json", R"({"CFBundleIdentifier": "com.kivokit.app"})");
        return folder.path() / "kivo.app";
    }()};
    // The domain matches the bundle identifier, which is the domain SettingsStatus watches and
    // whose state file these tests read.
    platform::UserDefaults defaults{"com.kivokit.app"};
    NotificationCenter notifications;
    int changes = 0;
};

// Nothing stored and Accessibility off: both resets run and the requirement is stored. The second
// launch then finds the same requirement stored and runs no command.
TEST_F(PermissionsModelTest, AFirstLaunchWithoutWorkingPermissionsResetsBothOnceThenStoresTheRequirement) {
    setPermissions(false, true);
    scriptResets();
    launch();
    EXPECT_EQ(runner.calls(), resetCalls());
    EXPECT_EQ(storedRequirement(), requirement);

    runner.clear();
    launch();
    EXPECT_TRUE(runner.calls().empty()) << "the second launch of the same build resets nothing";
}

// Resets need both a changed requirement and at least one permission that does not work; the first
// case counts "nothing stored" with working permissions as no reset.
TEST_F(PermissionsModelTest, ResetsRunOnlyForAChangedSignatureWhosePermissionsDoNotWork) {
    struct Case {
        const char* name;
        std::optional<std::string> stored;
        bool accessibility;
        bool inputMonitoring;
        bool resets;
    };
    // The cases share one fixture, so each case clears the runner and sets or removes the stored
    // key before it launches.
    for (const Case& c : std::vector<Case>{
             {"first launch, both working", std::nullopt, true, true, false},
             {"same signature, not working", requirement, false, false, false},
             {"re-signed, working", "identifier \"com.kivokit.app\" and signer \"old\"", true, true, false},
             {"re-signed, stale Accessibility", "identifier \"com.kivokit.app\" and signer \"old\"", false, true, true},
             {"re-signed, stale Input Monitoring", "identifier \"com.kivokit.app\" and signer \"old\"", true, false,
              true},
         }) {
        SCOPED_TRACE(c.name);
        runner.clear();
        scriptResets();
        if (c.stored)
            defaults.set("permissionsSigningRequirement", platform::DefaultValue::string(*c.stored));
        else
            defaults.remove("permissionsSigningRequirement");
        setPermissions(c.accessibility, c.inputMonitoring);
        launch();
        EXPECT_EQ(runner.calls(), c.resets ? resetCalls() : std::vector<test::CommandCall>{});
        // Every case ends with the current requirement stored, whether or not the resets ran.
        EXPECT_EQ(storedRequirement(), requirement);
    }
}

// The first reset fails and the second hangs. Both are still tried, and the requirement is stored
// anyway, so the next launch of this build runs nothing.
TEST_F(PermissionsModelTest, AFailedOrHungResetIsNotRepeatedAtTheNextLaunch) {
    setPermissions(false, false);
    runner.fail("/usr/bin/tccutil", {"reset", "Accessibility", "com.kivokit.app"}, "tccutil: Failed to reset");
    runner.hang("/usr/bin/tccutil", {"reset", "ListenEvent", "com.kivokit.app"});
    launch();
    EXPECT_EQ(runner.calls(), resetCalls()) << "the second reset runs after the first failed";
    EXPECT_EQ(storedRequirement(), requirement);

    runner.clear();
    launch();
    EXPECT_TRUE(runner.calls().empty());

    // A re-signed build tries once more.
    runner.clear();
    scriptResets();
    // A new requirement differs from the stored one and the permissions are still off, so both
    // resets run once more.
    signBundle("identifier \"com.kivokit.app\" and signer \"another\"");
    launch();
    EXPECT_EQ(runner.calls(), resetCalls());
    EXPECT_EQ(storedRequirement(), "identifier \"com.kivokit.app\" and signer \"another\"");
}

// One bundle has an identifier but no requirement file; the other points at a folder that does not
// exist. Permissions are off, so a reset would otherwise be due.
TEST_F(PermissionsModelTest, WithoutAnIdentifierOrASignatureNothingRunsAndNothingIsStored) {
    setPermissions(false, false);
    test::TempFolder unsignedFolder;
    unsignedFolder.write("kivo.app/Contents/Info.json", R"({"CFBundleIdentifier": "com.kivokit.app"})");
    platform::Bundle unsignedBundle(unsignedFolder.path() / "kivo.app");
    platform::Bundle anonymous(folder.path() / "missing.app");
    for (const auto* which : {&unsignedBundle, &anonymous}) {
        PermissionsModel model(
            PermissionsEnvironment{time.main(), runner.helperToolRunner(), defaults, *which, notifications});
        EXPECT_TRUE(runner.calls().empty());
        EXPECT_EQ(storedRequirement(), std::nullopt);
    }
}

// With the machine's permissions as the fixture leaves them, launch() finds them all granted.
TEST_F(PermissionsModelTest, RefreshReadsAllThreeViewsAndTellsObserversEveryTime) {
    auto model = launch();
    EXPECT_TRUE(model->allGranted());
    EXPECT_TRUE(model->inputMonitoringGranted());

    // Input Monitoring allowed while kivo runs: the HID manager sees it, the event system needs a restart.
    setPermissions(false, false);
    // Granted without the stamp, so only the HID manager sees it. Input Monitoring therefore
    // counts as not granted, and needs a restart.
    platform::setPrivacyPermission(machine.root(), PrivacyService::listenEvent, true);
    changes = 0;
    model->refresh();
    EXPECT_FALSE(model->deviceControlGranted());
    EXPECT_FALSE(model->eventMonitoringGranted());
    EXPECT_TRUE(model->hidMonitoringGranted());
    EXPECT_FALSE(model->inputMonitoringGranted());
    EXPECT_TRUE(model->inputMonitoringNeedsRestart());
    EXPECT_FALSE(model->allGranted());
    // The second refresh changes nothing and still signals, which is why changes ends at 2.
    model->refresh();
    EXPECT_EQ(changes, 2) << "observers hear of every refresh, changed or not";
}

TEST_F(PermissionsModelTest, BecomingActiveRefreshesOnTheMainQueue) {
    auto model = launch();
    ASSERT_TRUE(model->deviceControlGranted());
    platform::setPrivacyPermission(machine.root(), PrivacyService::accessibility, false);

    // Posting only queues the refresh, so the value changes once the main queue runs.
    notifications.post(applicationDidBecomeActiveNotification);
    EXPECT_TRUE(model->deviceControlGranted()) << "the refresh waits for its turn on the main queue";
    time.runUntilIdle();
    EXPECT_FALSE(model->deviceControlGranted());
}

// A permissions file that cannot be read as kivo starts grants nothing; once it reads, the permissions it
// grants are published without the user activating kivo. Nothing changed, nothing is told.
TEST_F(PermissionsModelTest, PermissionsWhoseFileCouldNotBeReadAreReadAgainOnceItReads) {
    // Not the first launch of this build: no reset is due.
    defaults.set(PermissionsModel::signingRequirementKey, platform::DefaultValue::string(requirement));
    // The grants live in this file; the test keeps its text so it can restore it, and overwrites
    // it with text that does not parse.
    const auto file = machine.root() / "permissions.json";
    const auto original = *readFileIfExists(file);
    writeFileAtomically(file, "\x7f{{ not a document");
    auto model = launch();
    // The model's start-up steps, run by a StartUpSteps on the main queue, are what read the file
    // again.
    StartUpSteps steps(time.main(), machine.root());
    for (auto& step : model->startUpSteps()) steps.add(std::move(step));
    EXPECT_FALSE(model->deviceControlGranted());
    changes = 0;
    // Twelve seconds on an unreadable file bring no signal, since nothing the model publishes
    // changed.
    time.advance(Seconds(12));
    EXPECT_EQ(changes, 0);
    writeFileAtomically(file, original);
    // Within six seconds of the file reading again, the grants are published with one signal; once
    // all are granted, a further 60 seconds bring none.
    time.advance(Seconds(6));
    EXPECT_TRUE(model->allGranted());
    EXPECT_EQ(changes, 1);
    time.advance(Seconds(60));
    EXPECT_EQ(changes, 1) << "all granted: nothing more to look for";
}

// A re-signed build whose permissions file cannot be read as it starts: an unreadable file grants nothing,
// which tells nothing of whether the permissions work. The check waits until the file reads and decides
// then: the permissions are reset only when they do not work.
TEST_F(PermissionsModelTest, TheCheckOfAReSignedBuildWaitsForThePermissionsFileAndDecidesOnceItReads) {
    const auto file = machine.root() / "permissions.json";
    for (bool working : {true, false}) {
        SCOPED_TRACE(working ? "permissions working" : "Accessibility stale");
        runner.clear();
        scriptResets();
        const std::string old = "identifier \"com.kivokit.app\" and signer \"old\"";
        // An old requirement is stored, so this build counts as re-signed.
        defaults.set(PermissionsModel::signingRequirementKey, platform::DefaultValue::string(old));
        setPermissions(working, true);
        const auto original = *readFileIfExists(file);
        writeFileAtomically(file, "\x7f{{ not a document");
        auto model = launch();
        StartUpSteps steps(time.main(), machine.root());
        for (auto& step : model->startUpSteps()) steps.add(std::move(step));
        time.advance(Seconds(12));
        EXPECT_TRUE(runner.calls().empty()) << "nothing reset on a file that could not be read";
        EXPECT_EQ(storedRequirement(), old) << "the check is still to be made";

        writeFileAtomically(file, original);
        time.advance(Seconds(6));
        // After the file reads, the resets run only in the case where Accessibility does not work;
        // the new requirement is stored in both cases.
        EXPECT_EQ(runner.calls(), working ? std::vector<test::CommandCall>{} : resetCalls());
        EXPECT_EQ(storedRequirement(), requirement);
        // A reset leaves Accessibility off, so device control matches whether the permissions
        // worked.
        EXPECT_EQ(model->deviceControlGranted(), working);
    }
}

TEST_F(PermissionsModelTest, EachPermissionHasItsSettingsPane) {
    EXPECT_EQ(PermissionsModel::permissionSettingsURL(PermissionsModel::Kind::accessibility),
              "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility");
    EXPECT_EQ(PermissionsModel::permissionSettingsURL(PermissionsModel::Kind::inputMonitoring),
              "x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent");
}

TEST(BuiltBundle, IsSignedWithARequirementNamingItsIdentifier) {
    platform::Bundle built(KIVO_BUNDLE_DIR);
    auto text = platform::designatedRequirement(built);
    ASSERT_TRUE(text);
    // If the bundle had no identifier, the search would be for a quoted "?", which the test
    // expects not to find.
    EXPECT_NE(text->find(std::string("\"").append(built.identifier().value_or("?")).append("\"")), std::string::npos)
        << *text;
}

// The settings file cannot be renamed into place, so the requirement cannot reach disk; the model
// keeps it in memory and SettingsStatus shows a warning.
TEST_F(PermissionsModelTest, WithTheSettingsFileFailingTheRequirementIsHeldAndTheWarningShows) {
    setPermissions(true, true);
    // With no count, the fault stays until it is cleared.
    platform::setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::rename, EIO, std::nullopt});
    auto model = launch();
    SettingsStatus status({time.main(), defaults});
    EXPECT_EQ(storedRequirement(), requirement) << "held in memory";
    EXPECT_FALSE(platform::readState("defaults/com.kivokit.app").contains("permissionsSigningRequirement"));
    EXPECT_NE(status.warning(), "");
}

// A first launch while the settings file cannot be read: the check waits for the last signature, and runs
// as soon as the file reads, though nothing in it changed what kivo had.
TEST_F(PermissionsModelTest, TheCheckThatWaitedForTheSettingsFileRunsOnceTheFileReads) {
    // With the settings file unreadable, the last stored requirement is unknown, and the check
    // does not treat that as a new signature.
    setPermissions(false, true);
    scriptResets();
    platform::setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::read, EIO, std::nullopt});
    auto model = launch();
    SettingsStatus status({time.main(), defaults});
    time.advance(SettingsStatus::retryDelay);
    EXPECT_TRUE(runner.calls().empty()) << "not knowing the last signature is not a new one";

    platform::clearFileFaults(machine.root());
    // Once the fault is cleared, the next SettingsStatus retry reads the file; the waiting check
    // runs the resets, and the requirement reaches the file.
    time.advance(SettingsStatus::retryDelay);
    EXPECT_EQ(runner.calls(), resetCalls());
    EXPECT_TRUE(platform::readState("defaults/com.kivokit.app").contains("permissionsSigningRequirement"));
}

} // namespace
} // namespace kivo

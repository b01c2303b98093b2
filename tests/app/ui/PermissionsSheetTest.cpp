/*
 * Tests the permissions sheet outside the main window. The fixture builds a PermissionsModel over
 * the test machine and hands the sheet fake actions: they record re-checks, relaunches and opened
 * addresses, and report a fixed system major version. Each test sets Accessibility and Input
 * Monitoring on the machine and refreshes the model. It then compares the sheet's describe()
 * output, its buttons' effects or the stored decline setting with what it expects. One test also
 * saves renders for a person to look at.
 */
#include "support/UiTest.h"

#include "core/services/SettingsStatus.h"
#include "platform/control/FileFaults.h"
#include "platform/control/PrivacyControl.h"
#include "platform/core/StateStore.h"
#include "support/app/ControllerTest.h"
#include "support/app/Renders.h"
#include "ui/PermissionsSheet.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>

namespace kivo {
namespace {

using Kind = PermissionsModel::Kind;
using nlohmann::json;
using platform::PrivacyService;

class PermissionsSheetTest : public test::ControllerTest {
  protected:
    PermissionsSheetTest() { test::testApplication(); }

    // Each action records into the fixture instead of acting. recheckFeatures notes what the model
    // held for device control at the moment it ran, which shows whether the model was refreshed
    // before it. The version defaults to 26, and the rename test passes 27.
    std::unique_ptr<PermissionsSheet> makeSheet(int systemMajorVersion = 26) {
        PermissionsSheetActions actions{
            .recheckFeatures = [this] { recheckSawAccessibility.push_back(model.deviceControlGranted()); },
            .relaunch = [this] { ++relaunches; },
            .openURL =
                [this](const std::string& url) {
                    opened.push_back(url);
                    return true;
                },
            .systemMajorVersion = [systemMajorVersion] { return systemMajorVersion; },
        };
        return std::make_unique<PermissionsSheet>(PermissionsSheetEnvironment{model, defaults, actions});
    }

    // The machine's permissions as the user left them, then a refresh. Input Monitoring "while running"
    // was allowed after kivo started.
    enum class InputMonitoring { off, on, whileRunning };
    void setPermissions(bool accessibility, InputMonitoring inputMonitoring) {
        platform::setPrivacyPermission(machine.root(), PrivacyService::accessibility, accessibility);
        // Input Monitoring is cleared first so every call starts from off, whatever the previous
        // case left. It is then granted again for on, or for whileRunning with a grant time of
        // now.
        platform::setPrivacyPermission(machine.root(), PrivacyService::listenEvent, false);
        if (inputMonitoring != InputMonitoring::off)
            platform::setPrivacyPermission(machine.root(), PrivacyService::listenEvent, true,
                                           inputMonitoring == InputMonitoring::on
                                               ? platform::GrantTime::beforeRunningProcesses
                                               : platform::GrantTime::now);
        // The sheet reflects the model, so without this refresh describe() would still show the
        // previous state.
        model.refresh();
    }

    // Saved under the build folder for a person to look at.
    void render(QWidget& widget, const std::string& name) {
        // Takes the widget's preferred size before grabbing, so the image matches its own layout
        // and must be at least 440 wide.
        auto folder = test::rendersFolder();
        widget.adjustSize();
        auto image = widget.grab().toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_GE(image.width(), 440);
        ASSERT_TRUE(image.save(QString::fromStdString((folder / (name + ".png")).string())));
    }

    test::TempFolder folder;
    platform::Bundle bundle{folder.path() / "unsigned.app"}; // no identifier: nothing is reset
    platform::UserDefaults defaults{"com.kivokit.app"};
    NotificationCenter notifications;
    PermissionsModel model{
        PermissionsEnvironment{time.main(), runner.helperToolRunner(), defaults, bundle, notifications}};
    // One entry per recheckFeatures call, holding deviceControlGranted() at that moment.
    std::vector<bool> recheckSawAccessibility;
    int relaunches = 0;
    std::vector<std::string> opened;
};

// One entry of describe()'s rows, which list Accessibility first, then Input Monitoring.
json row(const std::string& title, const std::string& status, bool granted) {
    return {{"title", title}, {"status", status}, {"granted", granted}};
}

TEST_F(PermissionsSheetTest, ShowsEachPermissionStateWithItsFootnoteRestartAndCheckbox) {
    // One sheet serves every case, so each check also shows it follows the model's refresh without
    // being rebuilt.
    auto sheet = makeSheet();
    struct Case {
        const char* name;
        bool accessibility;
        InputMonitoring inputMonitoring;
        json shown;
    };
    // Across the cases, the footnote and restart button appear exactly when Input Monitoring is
    // not active, and the decline checkbox whenever any row is not granted. A grant made while
    // running shows "Restart kivo" and counts as not granted.
    for (const Case& c : std::vector<Case>{
             {"all granted",
              true,
              InputMonitoring::on,
              {{"rows", {row("Accessibility", "Active", true), row("Input Monitoring", "Active", true)}},
               {"footnote", false},
               {"restartButton", false},
               {"declineCheckbox", false}}},
             {"Accessibility missing",
              false,
              InputMonitoring::on,
              {{"rows", {row("Accessibility", "Inactive", false), row("Input Monitoring", "Active", true)}},
               {"footnote", false},
               {"restartButton", false},
               {"declineCheckbox", true}}},
             {"Input Monitoring waits for a restart",
              true,
              InputMonitoring::whileRunning,
              {{"rows", {row("Accessibility", "Active", true), row("Input Monitoring", "Restart kivo", false)}},
               {"footnote", true},
               {"restartButton", true},
               {"declineCheckbox", true}}},
             {"nothing granted",
              false,
              InputMonitoring::off,
              {{"rows", {row("Accessibility", "Inactive", false), row("Input Monitoring", "Inactive", false)}},
               {"footnote", true},
               {"restartButton", true},
               {"declineCheckbox", true}}},
         }) {
        SCOPED_TRACE(c.name);
        setPermissions(c.accessibility, c.inputMonitoring);
        EXPECT_EQ(sheet->describe(), c.shown);
    }
    // Renders the restart-needed and all-granted states as png files.
    setPermissions(true, InputMonitoring::whileRunning);
    render(*sheet, "permissions-sheet-restart-needed");
    setPermissions(true, InputMonitoring::on);
    render(*sheet, "permissions-sheet-all-granted");
}

TEST_F(PermissionsSheetTest, TheAccessibilityRowIsRenamedFromVersion27On) {
    for (int version : {26, 27}) {
        // A fresh sheet per version, each with its own systemMajorVersion action. On 27, both the
        // first row's title and its settings button's accessible name take the new name.
        auto sheet = makeSheet(version);
        std::string title = version == 26 ? "Accessibility" : "Device Control and Data Access";
        EXPECT_EQ(sheet->describe()["rows"][0]["title"], title);
        EXPECT_EQ(sheet->openSettingsButton(Kind::accessibility)->accessibleName().toStdString(),
                  "Open " + title + " settings");
    }
    // The Input Monitoring button keeps its name, checked here on the default version 26.
    EXPECT_EQ(makeSheet()->openSettingsButton(Kind::inputMonitoring)->accessibleName(),
              "Open Input Monitoring settings");
}

TEST_F(PermissionsSheetTest, ItsButtonsOpenThePanesCheckAgainRestartAndClose) {
    setPermissions(true, InputMonitoring::whileRunning);
    auto sheet = makeSheet();
    // Each settings button hands permissionSettingsURL for its kind to openURL, in click order.
    sheet->openSettingsButton(Kind::accessibility)->click();
    sheet->openSettingsButton(Kind::inputMonitoring)->click();
    EXPECT_EQ(opened, (std::vector<std::string>{PermissionsModel::permissionSettingsURL(Kind::accessibility),
                                                PermissionsModel::permissionSettingsURL(Kind::inputMonitoring)}));

    // The features re-check after the model has read the permissions again.
    platform::setPrivacyPermission(machine.root(), PrivacyService::accessibility, false);
    // Accessibility was revoked without a refresh. The recorded false shows that Check Again
    // refreshed the model before calling recheckFeatures, and the row now reads Inactive.
    sheet->checkAgainButton()->click();
    EXPECT_EQ(recheckSawAccessibility, std::vector<bool>{false});
    EXPECT_EQ(sheet->describe()["rows"][0]["status"], "Inactive");

    sheet->restartButton()->click();
    EXPECT_EQ(relaunches, 1);

    // Each click writes the checkbox's new state to permissionSetupDeclined at once: true, then
    // false again.
    sheet->declineCheckbox()->click();
    EXPECT_EQ(defaults.boolean("permissionSetupDeclined"), true);
    sheet->declineCheckbox()->click();
    EXPECT_EQ(defaults.boolean("permissionSetupDeclined"), false);

    EXPECT_TRUE(sheet->doneButton()->isDefault());
    // Done hides the shown sheet and ends it as accepted.
    sheet->show();
    sheet->doneButton()->click();
    EXPECT_FALSE(sheet->isVisible());
    EXPECT_EQ(sheet->result(), QDialog::Accepted);
}

TEST_F(PermissionsSheetTest, TheCheckboxShowsTheStoredSetting) {
    defaults.set("permissionSetupDeclined", platform::DefaultValue::boolean(true));
    // Accessibility is missing, so the checkbox is part of the sheet. It starts checked from the
    // stored value when the sheet is built.
    setPermissions(false, InputMonitoring::on);
    auto sheet = makeSheet();
    EXPECT_TRUE(sheet->declineCheckbox()->isChecked());
}

TEST_F(PermissionsSheetTest, TheCheckboxWithTheSettingsFileFailingStaysCheckedAndTheWarningShows) {
    setPermissions(false, InputMonitoring::on);
    auto sheet = makeSheet();
    // Created before the failing click so its warning can reflect the failed write.
    SettingsStatus status({time.main(), defaults});
    // Writes of the com.kivokit.app.json settings file now fail with ENOSPC.
    platform::setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::write, ENOSPC, std::nullopt});
    sheet->declineCheckbox()->click();
    // Lets the queued save and the status's response to its failure run.
    time.runUntilIdle();
    // The checkbox and the in-memory value keep the new setting even though nothing reached the
    // stored state, and the status shows a non-empty warning.
    EXPECT_TRUE(sheet->declineCheckbox()->isChecked());
    EXPECT_EQ(defaults.boolean("permissionSetupDeclined"), true);
    EXPECT_FALSE(platform::readState("defaults/com.kivokit.app").contains("permissionSetupDeclined"));
    EXPECT_NE(status.warning(), "");
}

} // namespace
} // namespace kivo

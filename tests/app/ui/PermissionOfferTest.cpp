/*
 * Tests when the main window offers the permission sheet by itself. The fixture wires a
 * PermissionsModel, built over a temporary bundle and a named UserDefaults, into the Controllers
 * that each MainWindowRoot is given. It also reads back the "ui.sheet" journal events written
 * since the fixture was made. Each test sets privacy permissions on the test machine, shows the
 * window, and checks both whether the sheet is open and what it journaled.
 */
#include "support/UiTest.h"

#include "platform/control/PrivacyControl.h"
#include "platform/core/Journal.h"
#include "support/app/ControllerTest.h"
#include "ui/MainWindowRoot.h"

#include <QCoreApplication>
#include <QPushButton>
#include <gtest/gtest.h>

namespace kivo {
namespace {

using platform::PrivacyService;

// The main window's offer of the permission sheet.
class PermissionOfferTest : public test::ControllerTest {
  protected:
    // Controllers points at the fixture's model, so every window built in a test shares that one
    // model and sees its refreshes.
    PermissionOfferTest() {
        test::testApplication();
        controllers.permissions = &model;
    }
    // Only events after start count, and start is taken as the fixture is constructed, before the
    // test body runs.
    std::vector<platform::JournalEvent> sheetEvents() const { return platform::readJournal(start, "ui.sheet"); }
    // permissionsSheet() can be null before the sheet exists, and that counts as closed.
    bool sheetOpen(const MainWindowRoot& root) const {
        return root.permissionsSheet() && root.permissionsSheet()->isVisible();
    }
    void closeSheet(MainWindowRoot& root) {
        root.permissionsSheet()->doneButton()->click();
        // Lets the click's queued effects run before the caller checks visibility or the journal.
        QCoreApplication::processEvents();
    }

    platform::JournalPosition start = platform::journalEnd();
    test::TempFolder folder;
    platform::Bundle bundle{folder.path() / "unsigned.app"};
    platform::UserDefaults defaults{"com.kivokit.app"};
    NotificationCenter notifications;
    PermissionsModel model{
        PermissionsEnvironment{time.main(), runner.helperToolRunner(), defaults, bundle, notifications}};
    Controllers controllers;
};

TEST_F(PermissionOfferTest, AMissingPermissionOpensTheSheetAtTheFirstAppearanceOnly) {
    platform::setPrivacyPermission(machine.root(), PrivacyService::accessibility, false);
    MainWindowRoot root({.controllers = controllers, .main = time.main()});
    root.show();
    ASSERT_TRUE(sheetOpen(root));
    auto shown = sheetEvents();
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back().data["visible"], true);
    EXPECT_EQ(shown.back().data["rows"][0]["status"], "Inactive");

    closeSheet(root);
    EXPECT_EQ(sheetEvents().back().data["visible"], false);
    root.hide();
    root.show();
    EXPECT_FALSE(sheetOpen(root)) << "offered once per run";
    root.permissionsButton()->click();
    EXPECT_TRUE(sheetOpen(root)) << "the toolbar's button opens it at any time";

    // The open sheet follows the model and tells the journal.
    platform::setPrivacyPermission(machine.root(), PrivacyService::accessibility, true);
    // The open sheet learns of the grant only through this refresh. Its latest journal entry then
    // shows the row Active and no decline checkbox, as when every permission is granted.
    model.refresh();
    EXPECT_EQ(sheetEvents().back().data["rows"][0]["status"], "Active");
    EXPECT_EQ(sheetEvents().back().data["declineCheckbox"], false);
}

TEST_F(PermissionOfferTest, WithEveryPermissionOrWhenDeclinedTheSheetNeverOpensByItself) {
    {
        MainWindowRoot root({.controllers = controllers, .main = time.main()});
        root.show();
        EXPECT_FALSE(sheetOpen(root));
    }
    // Input Monitoring is now missing, but the stored decline keeps the sheet shut and nothing at
    // all is journaled.
    platform::setPrivacyPermission(machine.root(), PrivacyService::listenEvent, false);
    defaults.set("permissionSetupDeclined", platform::DefaultValue::boolean(true));
    MainWindowRoot root({.controllers = controllers, .main = time.main()});
    root.show();
    EXPECT_FALSE(sheetOpen(root));
    EXPECT_TRUE(sheetEvents().empty());
    // The window read the permissions before deciding.
    EXPECT_FALSE(model.hidMonitoringGranted());
}

} // namespace
} // namespace kivo

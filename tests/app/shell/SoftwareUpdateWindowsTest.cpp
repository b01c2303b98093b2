#include "support/UiTest.h"

#include "core/services/UpdateController.h"
#include "platform/services/Bundle.h"
#include "shell/App.h"
#include "shell/CheckForUpdatesCommand.h"
#include "shell/QtUpdateUserDriver.h"
#include "support/TestSupport.h"
#include "support/app/ControllerTest.h"
#include "support/app/ServedUpdates.h"

#include <QAbstractButton>
#include <QAction>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <fstream>

namespace kivo {
namespace {

using test::feedOf;
using test::infoWithUpdates;

// Returns the first visible message box among the top-level widgets, or null when none is showing.
QMessageBox* visibleMessage() {
    for (auto* widget : QApplication::topLevelWidgets())
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible()) return box;
    return nullptr;
}

// Keeps the reply callback of the latest found update so the test can answer it later; the other
// driver calls do nothing.
class RepliesDriver : public UpdateUserDriver {
  public:
    void showUpdateFound(const UpdateItem&, std::function<void(bool)> reply) override { pending = std::move(reply); }
    void showUpdateNotFound() override {}
    void showUpdaterError(const std::string&) override {}
    std::function<void(bool)> pending;
};

class CheckForUpdatesMenuItem : public test::ControllerTest {
  protected:
    CheckForUpdatesMenuItem() { test::testApplication(); }

    std::unique_ptr<UpdateController> makeController(const std::string& info) {
        // The bundle's info file is overwritten before the Bundle is built, so the Bundle reads
        // the info given here.
        std::ofstream(infoFile, std::ios::trunc) << info;
        bundle = std::make_unique<platform::Bundle>(installed.path());
        // The fetch ignores the URL and always returns a feed offering 2.1, so any check that runs
        // finds an update.
        return std::make_unique<UpdateController>(UpdateEnvironment{
            .main = time.main(),
            .background = time.background(),
            .defaults = platform::UserDefaults::standard(),
            .bundle = *bundle,
            .userDriver = &driver,
            .willInstallUpdate = {},
            .relaunch = {},
            .fetch = [](const std::string&, std::uint64_t) { return feedOf("2", "2.1"); },
        });
    }

    test::TempBundle installed{"{}"};
    std::filesystem::path infoFile = installed.path() / "Contents" / "Info.json";
    std::unique_ptr<platform::Bundle> bundle;
    RepliesDriver driver;
};

TEST_F(CheckForUpdatesMenuItem, IsAbsentWithUpdatesOffAndOtherwiseEnabledWhileACheckCanStart) {
    QMenu menu;
    // With only an identifier and no update settings, the command creates no action and leaves the
    // menu empty.
    auto off = makeController(nlohmann::json{{"CFBundleIdentifier", "com.kivokit.app"}}.dump());
    CheckForUpdatesCommand absent(*off, menu, nullptr);
    EXPECT_EQ(absent.action(), nullptr);
    EXPECT_TRUE(menu.actions().isEmpty());

    auto* about = menu.addAction("About kivo");
    auto* settings = menu.addAction("Settings…");
    auto updates = makeController(infoWithUpdates("https://updates.example/feed.json"));
    // The action is inserted just before the given settings action, which gives the order about,
    // check, settings.
    CheckForUpdatesCommand command(*updates, menu, settings);
    ASSERT_NE(command.action(), nullptr);
    EXPECT_EQ(command.action()->text(), "Check for Updates…");
    EXPECT_EQ(menu.actions(), (QList<QAction*>{about, command.action(), settings}));
    EXPECT_FALSE(command.action()->isEnabled()) << "not before the updater reports it can check";
    // Running until idle lets the updater report that it can check, which enables the item.
    time.runUntilIdle();
    EXPECT_TRUE(command.action()->isEnabled());

    command.action()->trigger();
    time.runUntilIdle();
    ASSERT_TRUE(driver.pending) << "the check ran and found 2.1";
    EXPECT_EQ(updates->availableVersion(), std::optional<std::string>("2.1"));
    EXPECT_FALSE(command.action()->isEnabled()) << "disabled while the found window is open";
    // Declining the update closes the found state and enables the item again.
    driver.pending(false);
    time.runUntilIdle();
    EXPECT_TRUE(command.action()->isEnabled());
}

TEST(QtUpdateWindows, TheFoundWindowRepliesOnceAndANewWindowReplacesAnOpenOne) {
    test::testApplication();
    QtUpdateUserDriver windows;
    UpdateItem item;
    item.displayVersion = "2.1";
    std::vector<bool> replies;
    windows.showUpdateFound(item, [&](bool install) { replies.push_back(install); });
    auto* found = windows.currentWindow();
    ASSERT_NE(found, nullptr);
    EXPECT_TRUE(found->isVisible());
    EXPECT_EQ(found->text(), "kivo 2.1 is available.");

    // A failure shown meanwhile closes the found window, which leaves the release for later.
    windows.showUpdaterError(updateErrors::badSignature);
    // Processing events delivers the close, so the reply has been recorded before it is checked.
    QCoreApplication::processEvents();
    EXPECT_EQ(replies, std::vector<bool>{false});
    ASSERT_NE(windows.currentWindow(), nullptr);
    EXPECT_EQ(windows.currentWindow()->informativeText(), updateErrors::badSignature);

    windows.showUpdateFound(item, [&](bool install) { replies.push_back(install); });
    QAbstractButton* install = nullptr;
    for (auto* button : windows.currentWindow()->buttons())
        if (button->text() == QtUpdateUserDriver::installButtonText) install = button;
    ASSERT_NE(install, nullptr);
    install->click();
    QCoreApplication::processEvents();
    // Each found window replied exactly once: false for the one the error closed, true for the
    // install click.
    EXPECT_EQ(replies, (std::vector<bool>{false, true}));

    // The not-found message also takes over the current window slot.
    windows.showUpdateNotFound();
    EXPECT_EQ(windows.currentWindow()->text(), "You're up to date.");
}

TEST(SoftwareUpdateMenu, TheApplicationMenuChecksTheFeedTheBundleNames) {
    test::testApplication();
    test::TempMachine machine;
    test::TempFolder server;
    // The feed offers only 1.0, so the check should end with the up-to-date message and no
    // available version.
    auto feed = server.write("feed.json", feedOf("1", "1.0"));
    test::TempBundle installed(infoWithUpdates("file://" + feed.string()));
    ASSERT_TRUE(MainApp::claimSingleInstance());
    auto app = std::make_unique<MainApp>();
    QAction* check = nullptr;
    for (auto* menu : app->mainWindow()->menuBar()->findChildren<QMenu*>())
        for (auto* action : menu->actions())
            if (action->text() == "Check for Updates…") check = action;
    ASSERT_NE(check, nullptr);
    // Events are processed on each poll until the updater enables the item; triggering it earlier
    // would do nothing.
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return check->isEnabled();
    }));
    check->trigger();
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return visibleMessage() != nullptr;
    }));
    EXPECT_EQ(visibleMessage()->text(), "You're up to date.");
    EXPECT_EQ(app->controllers().updates->availableVersion(), std::nullopt);
}

} // namespace
} // namespace kivo

/*
 * Tests LoginItemController through the ControllerTest fixture. The machine root holds the
 * system's login-item state, notifications post the becoming-active event, and time drives the
 * main queue. The controller is expected to read the status when kivo becomes active, and to show
 * the approval hint or the system's failure text as its message. It should open the Login Items
 * pane once per approval request, counted from the journal, and describe an unreadable or locked
 * state file in words. changes counts each changed signal, so a test can see that an unchanged
 * state publishes nothing.
 */
#include "core/services/LoginItemController.h"

#include "common/AtomicFile.h"
#include "platform/control/LoginItemsControl.h"
#include "platform/core/Journal.h"
#include "platform/core/StateStore.h"
#include "support/FileDamage.h"
#include "support/app/ControllerTest.h"

#include <gtest/gtest.h>

#include <chrono>
#include <fcntl.h>
#include <memory>
#include <sys/file.h>
#include <unistd.h>

namespace kivo {
namespace {

using platform::LoginItemStatus;

// The exact hint the controller is expected to show while approval is pending.
const std::string hint = "Allow kivo in System Settings \u203a General \u203a Login Items to open it at login.";

class LoginItemControllerTest : public test::ControllerTest {
  protected:
    LoginItemControllerTest() {
        // Only the controller made here is connected; a controller that replaces it through launch
        // is not counted.
        QObject::connect(controller.get(), &LoginItemController::changed, [this] { ++changes; });
    }

    // The user changes the login item elsewhere and comes back to kivo.
    void returnToKivo(LoginItemStatus status) {
        platform::setLoginItemStatus(machine.root(), status);
        // Posting queues work on the main queue; runUntilIdle runs it so the status is read before
        // the test checks.
        notifications.post(applicationDidBecomeActiveNotification);
        time.runUntilIdle();
    }
    std::size_t panesOpened() const {
        // Counts the settings-pane openings journaled since start, which is taken before the first
        // launch.
        return platform::readJournal(start, platform::loginItemsSettingsOpenedEvent).size();
    }

    // kivo launching: the controller, then its start-up steps, as the application registers them.
    std::unique_ptr<LoginItemController> launch() {
        // The old start-up steps are destroyed before a new controller is made, so only the new
        // controller's steps stay registered.
        startUp.reset();
        auto made = std::make_unique<LoginItemController>(LoginItemEnvironment{time.main(), notifications});
        startUp = std::make_unique<StartUpSteps>(time.main(), machine.root());
        for (auto& step : made->startUpSteps()) startUp->add(std::move(step));
        return made;
    }

    // Declaration order matters: start, notifications and startUp are initialised before
    // controller, whose initialiser calls launch and uses them.
    platform::JournalPosition start = platform::journalEnd();
    NotificationCenter notifications;
    std::unique_ptr<StartUpSteps> startUp;
    std::unique_ptr<LoginItemController> controller = launch();
    int changes = 0;
};

TEST_F(LoginItemControllerTest, FollowsEachStatusThePlatformReportsWhenKivoBecomesActive) {
    EXPECT_FALSE(controller->enabled());
    EXPECT_EQ(controller->message(), "");
    struct Case {
        LoginItemStatus status;
        bool enabled;
        std::string message;
    };
    // Each status differs from the one before it, so each step is expected to publish exactly one
    // change; the hint appears only for requiresApproval.
    for (const Case& c : std::vector<Case>{{LoginItemStatus::enabled, true, ""},
                                           {LoginItemStatus::requiresApproval, false, hint},
                                           {LoginItemStatus::notFound, false, ""},
                                           {LoginItemStatus::requiresApproval, false, hint},
                                           {LoginItemStatus::enabled, true, ""},
                                           {LoginItemStatus::notRegistered, false, ""}}) {
        SCOPED_TRACE(platform::loginItemStatusName(c.status));
        changes = 0;
        returnToKivo(c.status);
        EXPECT_EQ(controller->enabled(), c.enabled);
        EXPECT_EQ(controller->message(), c.message);
        EXPECT_EQ(controller->messageIsApprovalHint(), !c.message.empty());
        EXPECT_EQ(changes, 1);
    }
    returnToKivo(LoginItemStatus::notRegistered);
    EXPECT_EQ(changes, 1) << "nothing changed, nothing published";
}

TEST_F(LoginItemControllerTest, SwitchingOnWhenApprovalIsNeededShowsTheHintOpensThePaneOnceAndFollowsTheApproval) {
    // With approval required, switching on leaves the item off, shows the hint and opens the
    // settings pane.
    platform::setLoginItemApprovalRequired(machine.root(), true);
    controller->setEnabled(true);
    EXPECT_FALSE(controller->enabled());
    EXPECT_EQ(controller->message(), hint);
    EXPECT_EQ(panesOpened(), 1u);

    // Refreshing while approval is still pending opens nothing more.
    controller->refresh();
    EXPECT_EQ(panesOpened(), 1u);

    // The user approves in System Settings while kivo runs, then comes back.
    ASSERT_TRUE(platform::approveLoginItem(machine.root()));
    EXPECT_FALSE(controller->enabled()) << "nothing is read until kivo becomes active";
    notifications.post(applicationDidBecomeActiveNotification);
    time.runUntilIdle();
    EXPECT_TRUE(controller->enabled());
    EXPECT_EQ(controller->message(), "");
    EXPECT_EQ(panesOpened(), 1u);
}

TEST_F(LoginItemControllerTest, AFailureShowsTheSystemsTextUntilTheNextSuccessfulChange) {
    // The failure is set for the "register" operation only, so unregistering still succeeds.
    platform::setLoginItemFailure(machine.root(), "register", "The operation couldn't be completed.");
    controller->setEnabled(true);
    EXPECT_FALSE(controller->enabled());
    EXPECT_EQ(controller->message(), "The operation couldn't be completed.");
    EXPECT_FALSE(controller->messageIsApprovalHint());
    EXPECT_EQ(panesOpened(), 0u);

    // A refresh keeps an error; a hint would go once approval is no longer pending.
    returnToKivo(LoginItemStatus::notRegistered);
    EXPECT_EQ(controller->message(), "The operation couldn't be completed.");

    // Switching off succeeds and clears the error.
    controller->setEnabled(false);
    EXPECT_EQ(controller->message(), "");
    EXPECT_FALSE(controller->enabled());

    platform::setLoginItemFailure(machine.root(), "register", std::nullopt);
    controller->setEnabled(true);
    EXPECT_TRUE(controller->enabled());
    // Now unregister fails, so the item stays on and the failure text is shown.
    platform::setLoginItemFailure(machine.root(), "unregister", "Not permitted.");
    controller->setEnabled(false);
    EXPECT_TRUE(controller->enabled()) << "enabled stays what the system reports";
    EXPECT_EQ(controller->message(), "Not permitted.");
}

// The system failing to take a change because its file cannot be read is said in words: no path, no raw
// text of the system's.
TEST_F(LoginItemControllerTest, AChangeTheSystemsFileCouldNotTakeIsSaidInWords) {
    // original is empty when the file does not exist yet; restoreFile puts back whatever was
    // there.
    const auto file = platform::stateFile(machine.root(), platform::loginItemsService);
    const auto original = readFileIfExists(file);
    // For every damage, switching both on and off is expected to give the worded message. Once the
    // file is restored, switching the other way is expected to clear that message.
    for (const auto& how : test::fileDamages) {
        for (bool on : {true, false}) {
            SCOPED_TRACE(std::string(how.name) + (on ? ", switched on" : ", switched off"));
            test::replaceFile(file, [&](const auto& fresh) { how.apply(fresh, original.value_or("")); });
            controller->setEnabled(on);
            EXPECT_EQ(controller->message(), std::string("kivo could not be ") +
                                                 (on ? "set to open at login" : "kept from opening at login") +
                                                 ": the system's login items could not be read.");
            test::restoreFile(file, original);
            controller->setEnabled(!on);
            EXPECT_EQ(controller->message(), "");
        }
    }

    // Its lock held by another program past the wait.
    const int held = open(platform::stateLockFile(machine.root(), platform::loginItemsService).c_str(),
                          O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
    const auto bound = platform::FileLock::waitBound();
    // A zero wait bound makes the controller give up on the lock at once. The earlier bound is put
    // back afterwards for later tests.
    platform::FileLock::setWaitBound(std::chrono::milliseconds(0));
    controller->setEnabled(true);
    EXPECT_EQ(controller->message(), "kivo could not be set to open at login: another program is using it.");
    close(held);
    platform::FileLock::setWaitBound(bound);
}

TEST_F(LoginItemControllerTest, AnApprovalHintFromTheStartGoesAwayByItself) {
    // The status is set before a fresh launch, so the start-up read sees requiresApproval.
    platform::setLoginItemStatus(machine.root(), LoginItemStatus::requiresApproval);
    // Assigning destroys the fixture's first controller, whose start-up steps launch has already
    // replaced.
    controller = launch();
    EXPECT_EQ(controller->message(), hint);
    returnToKivo(LoginItemStatus::notRegistered);
    EXPECT_EQ(controller->message(), "");
}

// The system's file unreadable is the system failing to answer: kivo keeps what it showed, and reads the
// status once the file reads, without waiting for the next activation.
TEST_F(LoginItemControllerTest, AStatusThatCannotBeReadKeepsWhatWasShownUntilTheFileReads) {
    // Starts from enabled, so a kept value can be told apart from a freshly read one.
    returnToKivo(LoginItemStatus::enabled);
    const auto file = platform::stateFile(machine.root(), platform::loginItemsService);
    const auto original = readFileIfExists(file);
    for (const auto& how : test::fileDamages) {
        SCOPED_TRACE(how.name);
        test::replaceFile(file, [&](const auto& fresh) { how.apply(fresh, original.value_or("")); });
        notifications.post(applicationDidBecomeActiveNotification);
        time.runUntilIdle();
        // The damaged file could not be read, so the shown state stays enabled.
        EXPECT_TRUE(controller->enabled());

        test::restoreFile(file, original);
        platform::setLoginItemStatus(machine.root(), LoginItemStatus::requiresApproval);
        // Advancing by lookInterval lets the start-up steps look again; the readable file now says
        // requiresApproval, with no activation posted.
        time.advance(StartUpSteps::lookInterval);
        EXPECT_FALSE(controller->enabled());
        EXPECT_EQ(controller->message(), hint);
        // Resets to enabled before the next damage is tried.
        returnToKivo(LoginItemStatus::enabled);
    }
}

} // namespace
} // namespace kivo

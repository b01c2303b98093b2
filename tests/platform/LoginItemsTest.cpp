/*
 * Checks the main app's login item on a temporary machine. Registering and unregistering change
 * its status, and registration passes through an approval step when the machine requires one. Each
 * change is journalled under "loginItems.". A failure set for one operation throws its text and
 * leaves the status as it was, and a journal that cannot be appended to does not undo a change. A
 * damaged state file reads as not registered, but registering over it throws.
 */
#include "platform/control/LoginItemsControl.h"
#include "platform/core/Journal.h"
#include "platform/core/StateStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kivo::platform {
namespace {

using Status = LoginItemStatus;
namespace items = loginItems;

// Returns just the event types, in the order readJournal gives them for the "loginItems." filter,
// so a whole sequence can be compared at once.
std::vector<std::string> loginItemEvents(JournalPosition from) {
    std::vector<std::string> types;
    for (const auto& event : readJournal(from, "loginItems.")) types.push_back(event.type);
    return types;
}

TEST(LoginItems, RegisteringEnablesOrWaitsForApprovalAndUnregisteringRemoves) {
    test::TempMachine machine;
    EXPECT_EQ(items::mainAppStatus(), Status::notRegistered);
    // Taken before any change, so the event list below holds only this test's events.
    auto start = journalEnd();

    items::registerMainApp();
    EXPECT_EQ(items::mainAppStatus(), Status::enabled);
    items::unregisterMainApp();
    EXPECT_EQ(items::mainAppStatus(), Status::notRegistered);

    setLoginItemApprovalRequired(machine.root(), true);
    items::registerMainApp();
    EXPECT_EQ(items::mainAppStatus(), Status::requiresApproval);
    EXPECT_TRUE(approveLoginItem(machine.root()));
    EXPECT_EQ(items::mainAppStatus(), Status::enabled);
    EXPECT_FALSE(approveLoginItem(machine.root())) << "nothing waits any more";

    items::openLoginItemsSettings();
    EXPECT_EQ(loginItemEvents(start), (std::vector<std::string>{"loginItems.registered", "loginItems.unregistered",
                                                                "loginItems.registered", "loginItems.openedSettings"}));
    // Index 1 is the second registration, the one made while approval was required, so its
    // recorded status is requiresApproval.
    EXPECT_EQ(readJournal(start, "loginItems.registered")[1].data["status"], "requiresApproval");
}

TEST(LoginItems, AFailingOperationThrowsItsDescriptionAndChangesNothing) {
    test::TempMachine machine;
    setLoginItemFailure(machine.root(), "register", "The operation could not be completed.");
    try {
        items::registerMainApp();
        FAIL() << "register succeeded";
    } catch (const LoginItemError& error) {
        EXPECT_STREQ(error.what(), "The operation could not be completed.");
    }
    EXPECT_EQ(items::mainAppStatus(), Status::notRegistered);
    // Only the operation that was set to fail fails.
    EXPECT_NO_THROW(items::unregisterMainApp());

    // The status is set directly so that unregister has something to remove. Once its failure is
    // cleared with nullopt, unregister goes through.
    setLoginItemStatus(machine.root(), Status::enabled);
    setLoginItemFailure(machine.root(), "unregister", "Not permitted.");
    EXPECT_THROW(items::unregisterMainApp(), LoginItemError);
    EXPECT_EQ(items::mainAppStatus(), Status::enabled);
    setLoginItemFailure(machine.root(), "unregister", std::nullopt);
    items::unregisterMainApp();
    EXPECT_EQ(items::mainAppStatus(), Status::notRegistered);
    // "approve" is not an operation that can be set to fail, so setLoginItemFailure rejects it.
    EXPECT_THROW(setLoginItemFailure(machine.root(), "approve", "x"), std::invalid_argument);
}

TEST(LoginItems, AChangeStandsWhenItsEventCannotBeJournalled) {
    test::TempMachine machine;
    // A journal that cannot be appended to.
    std::filesystem::remove(machine.root() / "events.jsonl");
    // A directory at the journal's path makes every append fail, while the login item's state file
    // stays writable.
    std::filesystem::create_directory(machine.root() / "events.jsonl");
    EXPECT_NO_THROW(items::registerMainApp());
    EXPECT_EQ(items::mainAppStatus(), Status::enabled);
    EXPECT_NO_THROW(items::unregisterMainApp());
    EXPECT_EQ(items::mainAppStatus(), Status::notRegistered);
}

TEST(LoginItems, EveryStatusReadsBackAndADamagedFileReadsAsNotRegistered) {
    test::TempMachine machine;
    for (auto status : {Status::enabled, Status::requiresApproval, Status::notFound, Status::notRegistered}) {
        setLoginItemStatus(machine.root(), status);
        EXPECT_EQ(items::mainAppStatus(), status) << loginItemStatusName(status);
        EXPECT_EQ(loginItemStatusFromName(loginItemStatusName(status)), status);
    }
    // With truncated JSON the status reads as notRegistered, yet registerMainApp throws rather
    // than overwrite the file.
    std::ofstream(stateFile(machine.root(), "loginitems")) << "{\"status\": ";
    EXPECT_EQ(items::mainAppStatus(), Status::notRegistered);
    EXPECT_THROW(items::registerMainApp(), LoginItemError);
}

} // namespace
} // namespace kivo::platform

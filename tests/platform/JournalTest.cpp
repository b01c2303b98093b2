#include "platform/core/Journal.h"
#include "platform/control/MachineControl.h"
#include "platform/core/Machine.h"
#include "support/TestSchedulers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace kivo::platform {
namespace {

std::vector<std::string> typesOf(const std::vector<JournalEvent>& events) {
    std::vector<std::string> types;
    for (const auto& event : events) types.push_back(event.type);
    return types;
}

TEST(JournalReading, FromAPositionComeOnlyLaterEventsInOrderAndOfThePrefix) {
    test::TempMachine machine;
    postJournalEvent("test.early", {{"n", 1}});
    auto mark = journalEnd();
    EXPECT_GT(mark, JournalPosition{});
    postJournalEvent("test.a", {{"n", 2}});
    postJournalEvent("other.b");
    postJournalEvent("test.c");

    EXPECT_EQ(typesOf(readJournal()), (std::vector<std::string>{"test.early", "test.a", "other.b", "test.c"}));
    auto later = readJournal(mark);
    EXPECT_EQ(typesOf(later), (std::vector<std::string>{"test.a", "other.b", "test.c"}));
    EXPECT_EQ(later[0].data["n"], 2);
    EXPECT_EQ(later[0].pid, static_cast<int>(getpid()));
    EXPECT_EQ(typesOf(readJournal(mark, "test.")), (std::vector<std::string>{"test.a", "test.c"}));
    EXPECT_TRUE(readJournal(journalEnd()).empty());
}

TEST(JournalReading, APositionFromBeforeAResetOrAClearReadsTheNewJournalFromItsStart) {
    const std::pair<const char*, void (*)(const std::filesystem::path&)> startOvers[] = {
        {"reset", [](const std::filesystem::path& root) { resetMachine(root, false); }},
        {"clear", [](const std::filesystem::path& root) { clearJournal(root); }},
    };
    for (const auto& [name, startOver] : startOvers) {
        SCOPED_TRACE(name);
        test::TempMachine machine;
        for (int i = 0; i < 3; ++i) postJournalEvent("test.old");
        auto mark = journalEnd();
        startOver(machine.root());
        EXPECT_EQ(journalEnd(), JournalPosition{});
        postJournalEvent("test.new");
        EXPECT_EQ(typesOf(readJournal(mark)), std::vector<std::string>{"test.new"});
    }
}

TEST(JournalSubscription, OnceResetNothingMoreIsPostedToItsScheduler) {
    test::TempMachine machine;
    test::GateScheduler gate;
    test::RetiringScheduler retiring;
    auto held = subscribeJournal("test.", gate, [](const JournalEvent&) {});
    auto leaving = subscribeJournal("test.", retiring, [](const JournalEvent&) {});
    postJournalEvent("test.event");
    std::thread reader([] { pollJournal(); });
    ASSERT_TRUE(gate.waitUntilEntered());

    // The delivery is under way and has yet to reach the second subscription when its owner lets go
    // and destroys the scheduler.
    test::leaveWhileDeliveryIsHeld(gate, retiring, [&] { leaving.reset(); });
    reader.join();
    EXPECT_FALSE(retiring.postedAfterRetiring);
}

} // namespace
} // namespace kivo::platform

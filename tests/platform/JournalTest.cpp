#include "platform/core/Journal.h"
#include "common/Queues.h"
#include "platform/control/MachineControl.h"
#include "platform/core/Machine.h"
#include "support/TestSchedulers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace kivo::platform {
namespace {

std::vector<std::string> typesOf(const std::vector<JournalEvent>& events) {
    std::vector<std::string> types;
    for (const auto& event : events) types.push_back(event.type);
    return types;
}

std::filesystem::path journalFile() { return machineRoot() / "events.jsonl"; }

// The types of the events a subscription was handed, in order.
class Follower {
  public:
    Follower() : queue_("kivo.journal-t", 1) {
        subscription_ = subscribeJournal("test.", queue_, [this](const JournalEvent& event) {
            std::lock_guard lock(mutex_);
            types_.push_back(event.type);
        });
    }
    // What was delivered up to now, once what the journal holds has been read.
    std::vector<std::string> types() {
        pollJournal();
        queue_.runSync([] {});
        std::lock_guard lock(mutex_);
        return types_;
    }

  private:
    WorkQueue queue_;
    std::mutex mutex_;
    std::vector<std::string> types_;
    JournalSubscription subscription_;
};

TEST(JournalReading, AHugeSparseJournalIsReadInBoundedPieces) {
    test::TempMachine machine;
    Follower follower;
    postJournalEvent("test.early");
    ASSERT_EQ(follower.types(), std::vector<std::string>{"test.early"});
    // Grown to a terabyte of nothing by someone else, then written to again.
    ASSERT_EQ(truncate(journalFile().c_str(), off_t{1} << 40), 0);
    EXPECT_EQ(journalEnd(), JournalPosition{std::uint64_t{1} << 40});
    postJournalEvent("test.late");

    EXPECT_EQ(typesOf(readJournal(journalEnd())), std::vector<std::string>{});
    auto all = typesOf(readJournal());
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), "test.late");
    JournalPosition position;
    EXPECT_EQ(typesOf(readJournalAdvancing(machine.root(), position)).back(), "test.late");
    EXPECT_EQ(position, journalEnd());
    EXPECT_EQ(follower.types(), (std::vector<std::string>{"test.early", "test.late"}));
}

TEST(JournalReading, AFifoInTheJournalsPlaceIsAMachineErrorUntilTheFileIsBack) {
    test::TempMachine machine;
    Follower follower;
    postJournalEvent("test.before");
    ASSERT_EQ(follower.types(), std::vector<std::string>{"test.before"});
    std::filesystem::remove(journalFile());
    ASSERT_EQ(mkfifo(journalFile().c_str(), 0644), 0);

    // Nothing waits for a writer or a reader at the other end, and nothing writes into a pipe.
    EXPECT_THROW(readJournal(), MachineError);
    EXPECT_THROW(journalEnd(), MachineError);
    EXPECT_THROW(postJournalEvent("test.lost"), MachineError);
    int reader = open(journalFile().c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    EXPECT_FALSE(tryPostJournalEvent("test.lost"));
    char byte = 0;
    EXPECT_LE(read(reader, &byte, 1), 0);
    close(reader);
    Follower later; // subscribing does not wait either
    EXPECT_EQ(follower.types(), std::vector<std::string>{"test.before"});

    // A journal that is a file again is followed from its start.
    std::filesystem::remove(journalFile());
    postJournalEvent("test.after");
    EXPECT_EQ(follower.types(), (std::vector<std::string>{"test.before", "test.after"}));
    EXPECT_EQ(later.types(), std::vector<std::string>{"test.after"});
}

TEST(JournalReading, AJournalCutShortMidLineWhileFollowedLosesNoLaterEvent) {
    test::TempMachine machine;
    Follower follower;
    postJournalEvent("test.a");
    auto cut = journalEnd().offset + 10;
    postJournalEvent("test.b");
    ASSERT_EQ(follower.types(), (std::vector<std::string>{"test.a", "test.b"}));

    ASSERT_EQ(truncate(journalFile().c_str(), static_cast<off_t>(cut)), 0);
    postJournalEvent("test.c");
    EXPECT_EQ(typesOf(readJournal()), (std::vector<std::string>{"test.a", "test.c"}));
    auto followed = follower.types();
    EXPECT_EQ(followed.back(), "test.c");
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

// The inotify instances of the journal watchers this process holds.
std::size_t inotifyInstances() {
    std::size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) {
        std::error_code error;
        if (std::filesystem::read_symlink(entry.path(), error).string() == "anon_inode:inotify") ++count;
    }
    return count;
}

// A process that follows many machines one after another (a test program, a property test that
// relaunches) must not run the user out of inotify instances, which every other process shares.
TEST(JournalSubscription, AMachineNobodyFollowsAnyMoreKeepsNoWatcher) {
    const auto before = inotifyInstances();
    for (int machineNumber = 0; machineNumber < 3; ++machineNumber) {
        test::TempMachine machine;
        WorkQueue queue("kivo.journal-t", 1);
        auto first = subscribeJournal("test.", queue, [](const JournalEvent&) {});
        auto second = subscribeJournal("test.", queue, [](const JournalEvent&) {});
        // At most one: with the user's instances used up elsewhere the watcher reads without one.
        EXPECT_LE(inotifyInstances(), before + 1);
        first.reset();
        EXPECT_LE(inotifyInstances(), before + 1);
    }
    EXPECT_EQ(inotifyInstances(), before);
}

} // namespace
} // namespace kivo::platform

/*
 * Tests that EventTapThread owns one thread named "kivo.event-taps", which starts on the first
 * runLoop call and has ended once the object is destroyed. Taps added to its run loop see posted
 * key events on that thread. The TwoTaps fixture makes taps that record each key code and their
 * thread's name under a mutex. Its press posts a key-down and waits until the journal reports that
 * code under "input.key", by which time the key has been through every tap in place.
 */
#include "core/input/EventTapThread.h"

#include "common/Queues.h"

#include "platform/core/Journal.h"
#include "platform/services/EventTaps.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <future>
#include <mutex>
#include <pthread.h>
#include <thread>

namespace kivo {
namespace {

using platform::EventTap;
using platform::InputEvent;
using platform::InputEventType;

// Returns the calling thread's name; tests compare it with "kivo.event-taps" to tell the tap
// thread from others.
std::string currentThreadName() {
    char name[32] = {};
    pthread_getname_np(pthread_self(), name, sizeof name);
    return name;
}

InputEvent keyDown(std::int64_t keyCode) {
    InputEvent event;
    event.type = InputEventType::keyDown;
    event.setIntegerField(platform::inputField::keyboardKeycode, keyCode);
    return event;
}

TEST(EventTapThread, IsOneNamedThreadWhoseRunLoopExistsOnFirstUse) {
    EventTapThread taps;
    // First callers on several threads at once all get the one run loop, ready to take work.
    std::vector<std::future<platform::RunLoop*>> callers;
    // Four async callers race this thread's own first call; every one must get the same run loop
    // address, so it is created once.
    for (int i = 0; i < 4; ++i) callers.push_back(std::async(std::launch::async, [&taps] { return &taps.runLoop(); }));
    auto& runLoop = taps.runLoop();
    for (auto& caller : callers) EXPECT_EQ(caller.get(), &runLoop);
    std::promise<std::string> name;
    auto future = name.get_future();
    runLoop.post([&] { name.set_value(currentThreadName()); });
    // A bounded wait, scaled by test support, so a thread that never runs posted work fails the
    // test instead of hanging it.
    ASSERT_EQ(future.wait_for(test::scaled(test::hangBound)), std::future_status::ready);
    EXPECT_EQ(future.get(), "kivo.event-taps");
}

TEST(EventTapThread, EndsItsThreadWhenDestroyed) {
    auto tapThreads = [] {
        int count = 0;
        // Counts this process's threads by the name Linux exposes in each /proc/self/task entry's
        // comm file.
        for (const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) {
            std::ifstream comm(entry.path() / "comm");
            std::string name;
            std::getline(comm, name);
            if (name == "kivo.event-taps") ++count;
        }
        return count;
    };
    {
        EventTapThread taps;
        EXPECT_EQ(tapThreads(), 0); // nothing started before first use
        std::promise<void> ran;
        taps.runLoop().post([&] { ran.set_value(); });
        // Waiting for the posted work ensures the thread exists before it is counted.
        ran.get_future().wait();
        EXPECT_EQ(tapThreads(), 1);
    }
    EXPECT_EQ(tapThreads(), 0);
}

// Two taps on a tap thread of their own, each recording the key codes it sees and the thread it saw them on.
class TwoTaps : public ::testing::Test {
  protected:
    struct Seen {
        std::mutex mutex;
        std::vector<std::int64_t> codes;
        std::vector<std::string> threads;
    };

    std::shared_ptr<EventTap> makeTap(Seen& seen) {
        return EventTap::create(platform::eventMaskBit(InputEventType::keyDown), [&seen](const InputEvent& event) {
            std::lock_guard lock(seen.mutex);
            seen.codes.push_back(event.integerField(platform::inputField::keyboardKeycode));
            seen.threads.push_back(currentThreadName());
            // The event is handed on as it came, so later taps and the journal still get it and
            // press can finish.
            return std::optional<InputEvent>(event);
        });
    }

    // Posts a key and waits until it has been through every tap and reached the journal.
    void press(std::int64_t code) {
        auto arrived = std::make_shared<std::atomic<bool>>(false);
        // Subscribed before the key is posted so its journal entry cannot be missed; matching on
        // the code ignores keys from earlier presses.
        auto subscription =
            platform::subscribeJournal("input.key", queue_, [arrived, code](const platform::JournalEvent& event) {
                if (InputEvent::fromJSON(event.data).integerField(platform::inputField::keyboardKeycode) == code)
                    arrived->store(true);
            });
        platform::postInputEvent(keyDown(code));
        ASSERT_TRUE(test::waitUntil([&] { return arrived->load(); })) << "key " << code;
    }

    static std::vector<std::int64_t> codes(Seen& seen) {
        std::lock_guard lock(seen.mutex);
        return seen.codes;
    }

    test::TempMachine machine_;
    WorkQueue queue_{"kivo.test-taps", 1};
    EventTapThread taps_;
};

TEST_F(TwoTaps, AddedAndRemovedInAnyOrderDoNotDisturbEachOther) {
    auto& runLoop = taps_.runLoop();
    // Every order of the four steps "add A", "add B", "remove A", "remove B" in which a tap is added
    // before it is removed.
    const std::vector<std::vector<std::string>> orders = {
        {"+A", "+B", "-A", "-B"}, {"+A", "+B", "-B", "-A"}, {"+B", "+A", "-A", "-B"},
        {"+B", "+A", "-B", "-A"}, {"+A", "-A", "+B", "-B"}, {"+B", "-B", "+A", "-A"},
    };
    // Codes keep rising across all orders, so each press is unique and a late event from an
    // earlier order cannot match.
    std::int64_t code = 0;
    for (const auto& order : orders) {
        Seen seenA, seenB;
        auto a = makeTap(seenA);
        auto b = makeTap(seenB);
        ASSERT_TRUE(a && b);
        std::vector<std::int64_t> expectA, expectB;
        bool onA = false, onB = false;
        for (const auto& step : order) {
            auto& tap = step[1] == 'A' ? a : b;
            bool& on = step[1] == 'A' ? onA : onB;
            if (step[0] == '+')
                tap->addToRunLoop(runLoop);
            else
                tap->removeFromRunLoop();
            // The flag changes before the press, so each expectation lists exactly the keys
            // pressed while its tap was in place. For "+A", "-A", "+B", "-B" with codes 1 to 4, A
            // expects {1} and B expects {3}.
            on = step[0] == '+';
            press(++code);
            if (onA) expectA.push_back(code);
            if (onB) expectB.push_back(code);
        }
        EXPECT_EQ(codes(seenA), expectA) << order[0] << order[1] << order[2] << order[3];
        EXPECT_EQ(codes(seenB), expectB) << order[0] << order[1] << order[2] << order[3];
    }
    // With no tap left the thread is idle but alive.
    std::promise<void> alive;
    auto aliveFuture = alive.get_future();
    runLoop.post([&] { alive.set_value(); });
    EXPECT_EQ(aliveFuture.wait_for(test::scaled(test::hangBound)), std::future_status::ready);
}

TEST_F(TwoTaps, ATapAddedFromTheMainThreadRunsOnTheTapThread) {
    Seen seen;
    auto tap = makeTap(seen);
    ASSERT_TRUE(tap);
    tap->addToRunLoop(taps_.runLoop());
    press(42);
    // The tap thread writes seen under this mutex, so it is held while reading.
    std::lock_guard lock(seen.mutex);
    EXPECT_EQ(seen.codes, std::vector<std::int64_t>{42});
    EXPECT_EQ(seen.threads, std::vector<std::string>{"kivo.event-taps"});
    // The test thread is not the tap thread, so the recorded name shows the callback ran
    // elsewhere.
    EXPECT_NE(currentThreadName(), "kivo.event-taps");
}

} // namespace
} // namespace kivo

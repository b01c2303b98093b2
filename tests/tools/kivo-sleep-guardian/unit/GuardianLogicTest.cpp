/*
 * Tests the guardian's argument parsing, its message classification and its main loop. The loop
 * tests call runGuardian against FakeSystem, a System whose clock, parent, input, READY write and
 * restore command are all scripted on virtual time. A test sets fields before run: when the parent
 * dies, what input arrives and when, a system sleep, and failures of READY, the clock, the wait or
 * the restore. Afterwards it checks the exit code together with readyWritten, the times in
 * restoreAttempts and failureReports. Time moves only in waitForInput and sleepFor, so runs that
 * span hours of virtual time finish at once.
 */
#include "GuardianLogic.h"

#include "common/VirtualTime.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <deque>
#include <stdexcept>

namespace kivo::guardian {
namespace {

// The guardian's world on virtual time. Times are seconds of the continuous clock after the start.
class FakeSystem final : public System {
  public:
    struct Chunk {
        // Virtual time in seconds at which this chunk becomes readable; chunks are consumed in
        // order from the front of input.
        double at;
        std::vector<unsigned char> bytes; // empty: end of input
    };

    VirtualClock clock;
    // Captured when the fake is built, so now() reads 0 when a test begins.
    double start = clock.continuous().count();
    std::optional<double> parentDiesAt;
    std::deque<Chunk> input;
    std::optional<std::pair<double, double>> systemSleep; // at, duration
    bool readyFails = false;
    std::optional<double> clockBreaksAt;
    std::optional<double> waitFailsAt;
    // How many restore attempts fail, counting down, before one succeeds.
    int restoreFailures = 0;

    bool readyWritten = false;
    // The time of every restore attempt, in seconds after the start.
    std::vector<double> restoreAttempts;
    int failureReports = 0;

    double now() const { return clock.continuous().count() - start; }

    // Only bytes [from, to) of the value are queued, so one message can be split over chunks: 0..4
    // at 1 s and 4..8 at 2 s deliver one 8-byte value.
    void send(double at, std::int64_t value, std::size_t from = 0, std::size_t to = 8) {
        unsigned char bytes[8];
        std::memcpy(bytes, &value, 8);
        input.push_back({at, std::vector<unsigned char>(bytes + from, bytes + to)});
    }
    void endInput(double at) { input.push_back({at, {}}); }

    // The parent counts as gone from parentDiesAt onward and never before.
    bool parentGone(pid_t) override { return parentDiesAt && now() >= *parentDiesAt; }
    std::optional<std::int64_t> continuousNanoseconds() override {
        if (clockBreaksAt && now() >= *clockBreaksAt) return std::nullopt;
        // Returns the absolute virtual continuous clock, not now(), converted to rounded
        // nanoseconds.
        return static_cast<std::int64_t>(std::llround(clock.continuous().count() * 1e9));
    }
    bool writeReady() override {
        // Set even when the write is made to fail, so tests can tell that a write was attempted.
        readyWritten = true;
        return !readyFails;
    }
    WaitResult waitForInput(int milliseconds) override {
        // Past 1e6 virtual seconds the guardian's loop has not ended; throwing fails the test
        // instead of looping forever.
        if (now() > 1e6) throw std::runtime_error("the guardian never ended");
        if (waitFailsAt && now() >= *waitFailsAt) return WaitResult::failed;
        // The end of this wait: at now 3.0 with 1000 ms, until is 4.0.
        double until = now() + milliseconds / 1000.0;
        if (systemSleep && systemSleep->first >= now() && systemSleep->first < until) {
            // Asleep in the middle of the wait: the continuous clock jumps, the wait's own time does not.
            clock.advance(Seconds(systemSleep->first - now()));
            clock.sleepFor(Seconds(systemSleep->second));
            // until moves out by the sleep's length so the wait still lasts its own full time
            // after waking; the reset makes the sleep happen only once.
            until += systemSleep->second;
            systemSleep.reset();
        }
        // A chunk due by until ends the wait early; the clock advances to its arrival, or stays
        // put when the chunk is already due.
        if (!input.empty() && input.front().at <= until) {
            if (input.front().at > now()) clock.advance(Seconds(input.front().at - now()));
            return WaitResult::readable;
        }
        // Nothing arrives in time: the clock advances to until and the wait times out.
        clock.advance(Seconds(until - now()));
        return WaitResult::timedOut;
    }
    // Expects input to be non-empty, which a readable result from waitForInput ensures.
    ReadResult readInput(unsigned char* buffer, std::size_t count) override {
        auto& chunk = input.front();
        // An end-of-input chunk is left in the queue, so every later read reports end of input
        // again.
        if (chunk.bytes.empty()) return {ReadResult::Kind::endOfInput, 0};
        // Copies at most count bytes and drops them from the chunk; for example, count 8 with 4
        // bytes left returns 4 and pops the drained chunk.
        std::size_t n = std::min(count, chunk.bytes.size());
        std::memcpy(buffer, chunk.bytes.data(), n);
        chunk.bytes.erase(chunk.bytes.begin(), chunk.bytes.begin() + static_cast<std::ptrdiff_t>(n));
        if (chunk.bytes.empty()) input.pop_front();
        return {ReadResult::Kind::bytes, n};
    }
    bool runRestoreCommand() override {
        // Every attempt's time is recorded, the failing ones included.
        restoreAttempts.push_back(now());
        if (restoreFailures > 0) {
            --restoreFailures;
            return false;
        }
        return true;
    }
    void reportRestoreFailure() override { ++failureReports; }
    // The guardian's waits between retries advance virtual time only, so they cost no real time.
    void sleepFor(Seconds delay) override { clock.advance(delay); }
};

// The parent pid 4242 is never looked at; parentGone uses parentDiesAt alone.
int run(FakeSystem& system, std::int64_t seconds) { return runGuardian(Arguments{4242, seconds}, system); }

TEST(GuardianArguments, AcceptsWholeIntegersInRange) {
    struct Case {
        std::vector<std::string> arguments;
        std::optional<std::pair<pid_t, std::int64_t>> expected;
    };
    // Accepted ranges shown here: pid 2..2147483647 and seconds 0..7200, with leading whitespace
    // and a plus sign allowed. A trailing space, other trailing text, an empty or blank field,
    // overflow and a wrong argument count are all rejected.
    const std::vector<Case> cases = {
        {{"42", "0"}, std::make_pair(42, 0)},
        {{" 42", "+42"}, std::make_pair(42, 42)},
        {{"2", "7200"}, std::make_pair(2, 7200)},
        {{"2147483647", "900"}, std::make_pair(2147483647, 900)},
        {{"0", "10"}, std::nullopt},
        {{"1", "10"}, std::nullopt},
        {{"2147483648", "10"}, std::nullopt},
        {{"42", "-1"}, std::nullopt},
        {{"42", "7201"}, std::nullopt},
        {{"42", "5x"}, std::nullopt},
        {{"42", "5 "}, std::nullopt},
        {{"42", ""}, std::nullopt},
        {{" ", "10"}, std::nullopt},
        {{"99999999999999999999999", "10"}, std::nullopt},
        {{"42"}, std::nullopt},
        {{"42", "10", "1"}, std::nullopt},
    };
    for (const auto& c : cases) {
        auto parsed = parseArguments(c.arguments);
        // The trace joins the first two arguments; cases with fewer than two arguments test the
        // count, so they are labelled "count".
        SCOPED_TRACE(c.arguments.size() > 1 ? c.arguments[0] + "|" + c.arguments[1] : "count");
        ASSERT_EQ(parsed.has_value(), c.expected.has_value());
        if (parsed) {
            EXPECT_EQ(parsed->parent, c.expected->first);
            EXPECT_EQ(parsed->seconds, c.expected->second);
        }
    }
}

TEST(GuardianMessages, ValuesMapToTheirActions) {
    // -1 stops, 0 clears the limit, 1..7200 set a limit, and any other value restores at once.
    const std::vector<std::pair<std::int64_t, MessageAction>> cases = {
        {-1, MessageAction::stop},
        {0, MessageAction::clearLimit},
        {1, MessageAction::setLimit},
        {7200, MessageAction::setLimit},
        {7201, MessageAction::restoreNow},
        {-2, MessageAction::restoreNow},
        {INT64_MIN, MessageAction::restoreNow},
    };
    // Each value is passed as its two's-complement uint64 bit pattern, as its bytes arrive on the
    // pipe; for example, -1 has all bits set.
    for (auto [value, action] : cases) EXPECT_EQ(classifyMessage(static_cast<std::uint64_t>(value)), action) << value;
}

TEST(Guardian, RestoresExactlyAtTheDeadline) {
    FakeSystem system;
    EXPECT_EQ(run(system, 10), 0);
    EXPECT_TRUE(system.readyWritten);
    ASSERT_EQ(system.restoreAttempts.size(), 1u);
    // With no input, the single restore lands at 10.0 s, within 1 ms.
    EXPECT_NEAR(system.restoreAttempts[0], 10.0, 0.001);
}

TEST(Guardian, ParentAlreadyGoneRestoresWithoutReady) {
    FakeSystem system;
    // With the parent gone at time 0, the guardian restores once and never writes READY.
    system.parentDiesAt = 0;
    EXPECT_EQ(run(system, 0), 0);
    EXPECT_FALSE(system.readyWritten);
    EXPECT_EQ(system.restoreAttempts.size(), 1u);
}

TEST(Guardian, NoticesAVanishedParentWithinOneCycle) {
    FakeSystem system;
    system.parentDiesAt = 3.5;
    EXPECT_EQ(run(system, 0), 0);
    ASSERT_EQ(system.restoreAttempts.size(), 1u);
    // The parent dies at 3.5 s, and the restore must come no later than one second after.
    EXPECT_GE(system.restoreAttempts[0], 3.5);
    EXPECT_LE(system.restoreAttempts[0], 4.5);
}

TEST(Guardian, ShortReadyWriteRestoresAndExitsOne) {
    FakeSystem system;
    system.readyFails = true;
    // A failed READY write still restores once, then exits 1.
    EXPECT_EQ(run(system, 60), 1);
    EXPECT_EQ(system.restoreAttempts.size(), 1u);
}

TEST(Guardian, TimerMessagesMoveOrClearTheDeadline) {
    {
        // 0 removes the limit; the parent's end is what finally restores.
        FakeSystem system;
        // Message 0 at 2 s cancels the 10 s limit, so nothing happens at 10 s; the restore follows
        // the parent's death at 100 s within one second.
        system.send(2, 0);
        system.parentDiesAt = 100;
        EXPECT_EQ(run(system, 10), 0);
        ASSERT_EQ(system.restoreAttempts.size(), 1u);
        EXPECT_GE(system.restoreAttempts[0], 100.0);
        EXPECT_LE(system.restoreAttempts[0], 101.0);
    }
    {
        // A new limit counts from the message's arrival, not from the start.
        FakeSystem system;
        // 7200 arriving at 60 s replaces the 100 s limit: 60 + 7200 = 7260.
        system.send(60, 7200);
        EXPECT_EQ(run(system, 100), 0);
        ASSERT_EQ(system.restoreAttempts.size(), 1u);
        EXPECT_NEAR(system.restoreAttempts[0], 7260.0, 0.001);
    }
    {
        // Delivered as 4 + 4 bytes it is still one message of 20 s.
        FakeSystem system;
        // Half the message arrives at 1 s and has no effect; it completes at 2 s, before the 5 s
        // limit, so the restore comes at 2 + 20 = 22.
        system.send(1, 20, 0, 4);
        system.send(2, 20, 4, 8);
        EXPECT_EQ(run(system, 5), 0);
        ASSERT_EQ(system.restoreAttempts.size(), 1u);
        EXPECT_NEAR(system.restoreAttempts[0], 22.0, 0.001);
    }
}

TEST(Guardian, StopMessageExitsWithoutRestoring) {
    FakeSystem system;
    system.send(3, -1);
    EXPECT_EQ(run(system, 0), 0);
    EXPECT_TRUE(system.restoreAttempts.empty());
    // The guardian exits as soon as the stop message is read, at 3.0 s.
    EXPECT_NEAR(system.now(), 3.0, 0.001);
}

TEST(Guardian, EndingMessagesAndEndOfInputRestoreAtOnce) {
    struct Case {
        const char* name;
        std::function<void(FakeSystem&)> script;
    };
    // Every case acts at 3 s, and the restore must come within one second; a 3-byte partial
    // message followed by end of input still counts as end of input.
    const std::vector<Case> cases = {
        {"7201", [](FakeSystem& s) { s.send(3, 7201); }},
        {"-2", [](FakeSystem& s) { s.send(3, -2); }},
        {"end of input", [](FakeSystem& s) { s.endInput(3); }},
        {"3 bytes then end of input",
         [](FakeSystem& s) {
             s.send(2, 900, 0, 3);
             s.endInput(3);
         }},
        {"poll error", [](FakeSystem& s) { s.waitFailsAt = 3; }},
        {"clock failure", [](FakeSystem& s) { s.clockBreaksAt = 3; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FakeSystem system;
        c.script(system);
        EXPECT_EQ(run(system, 0), 0);
        ASSERT_EQ(system.restoreAttempts.size(), 1u);
        EXPECT_GE(system.restoreAttempts[0], 3.0);
        EXPECT_LE(system.restoreAttempts[0], 4.0);
    }
}

TEST(Guardian, UnreadableClockAtStartDoesNothing) {
    FakeSystem system;
    system.clockBreaksAt = 0;
    // The clock cannot be read at the start, so the guardian exits 2 before READY and before any
    // restore.
    EXPECT_EQ(run(system, 60), 2);
    EXPECT_FALSE(system.readyWritten);
    EXPECT_TRUE(system.restoreAttempts.empty());
}

TEST(Guardian, FailingRestoreIsRetriedEveryFiveSecondsUntilItWorks) {
    FakeSystem system;
    system.restoreFailures = 2;
    // End of input at 1 s and two failures give three attempts and two reports, five seconds
    // apart: 1, 6 and 11.
    system.endInput(1);
    EXPECT_EQ(run(system, 0), 0);
    ASSERT_EQ(system.restoreAttempts.size(), 3u);
    EXPECT_EQ(system.failureReports, 2);
    EXPECT_NEAR(system.restoreAttempts[1] - system.restoreAttempts[0], 5.0, 1e-9);
    EXPECT_NEAR(system.restoreAttempts[2] - system.restoreAttempts[1], 5.0, 1e-9);
}

TEST(Guardian, TimeAsleepCountsTowardTheDeadline) {
    FakeSystem system;
    // A one-hour sleep begins at 30.2 s, inside the 60 s limit, so the continuous clock passes the
    // deadline while asleep.
    system.systemSleep = std::make_pair(30.2, 3600.0);
    EXPECT_EQ(run(system, 60), 0);
    ASSERT_EQ(system.restoreAttempts.size(), 1u);
    // Restored on the first cycle after waking, not 60 s of awake time later.
    EXPECT_LE(system.restoreAttempts[0], 30.2 + 3600.0 + 1.0);
    EXPECT_LE(system.clock.uptime().count() - 1000.0, 32.0);
}

} // namespace
} // namespace kivo::guardian

/*
 * Tests event taps, the input hooks that see posted input events before they reach the journal,
 * and the InputEvent JSON form they travel in. Taps form a chain: an active tap's callback, run on
 * the run loop it was added to, may pass, change or swallow an event; listen-only taps see the
 * result without affecting it, and only what survives is recorded as an input. journal event. The
 * helpers give tests run loop threads, a locked log of what taps saw, and a journal follower to
 * wait on, because taps run on other threads. Later tests drive taps from kivo-sim in another
 * process and check permissions, switched-on failures and the simulator's argument checks.
 */
#include "platform/services/EventTaps.h"
#include "platform/services/InputState.h"

#include "common/Queues.h"
#include "platform/core/Journal.h"
#include "platform/core/RunLoop.h"
#include "platform/core/StateStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace kivo::platform {
namespace {

// A run loop on a thread of its own, as a tool or the tap thread has it.
class LoopThread {
  public:
    // The thread starts running the loop as soon as the object is built; loop_ is declared before
    // thread_, so the loop exists before the thread touches it.
    LoopThread() : thread_([this] { loop_.run(); }) {}
    // stop comes first so that run returns and join does not wait forever.
    ~LoopThread() {
        loop_.stop();
        thread_.join();
    }
    RunLoop& loop() { return loop_; }
    // Compared with the thread each tap callback ran on.
    std::thread::id id() const { return thread_.get_id(); }

  private:
    RunLoop loop_;
    std::thread thread_;
};

// A bare key-down carrying only a key code, the value Recorder and JournalFollower match on.
InputEvent keyDown(std::int64_t keyCode) {
    InputEvent event;
    event.type = InputEventType::keyDown;
    event.setIntegerField(inputField::keyboardKeycode, keyCode);
    return event;
}

// What the taps saw, and what reached the journal, by key code.
class Recorder {
  public:
    // Entries are "tap:code" strings; the lock is needed because taps on different run loop
    // threads call this at the same time.
    void saw(const std::string& tap, const InputEvent& event) {
        std::lock_guard lock(mutex_);
        seen_.push_back(tap + ":" + std::to_string(event.integerField(inputField::keyboardKeycode)));
    }
    // Returns a copy taken under the lock, so the caller can read it while taps keep recording.
    std::vector<std::string> seen() {
        std::lock_guard lock(mutex_);
        return seen_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        seen_.clear();
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> seen_;
};

// Follows the journal's posted input events so a test knows when an event has been through every tap.
class JournalFollower {
  public:
    // Callbacks arrive on queue_ rather than the test thread, so events_ is guarded by the mutex
    // that waitForKey also takes; the "input." prefix takes in every posted input event type, such
    // as input.key and input.mouse.
    JournalFollower()
        : subscription_(subscribeJournal("input.", queue_, [this](const JournalEvent& event) {
              std::lock_guard lock(mutex_);
              events_.push_back(event);
          })) {}
    // Scans every collected event on each poll and keeps the last one with the key code; it
    // returns nullopt when none came within limit, so a short limit checks that an event never
    // arrived.
    std::optional<JournalEvent> waitForKey(std::int64_t keyCode, std::chrono::milliseconds limit = test::hangBound) {
        std::optional<JournalEvent> found;
        test::waitUntil(
            [&] {
                std::lock_guard lock(mutex_);
                for (const auto& event : events_)
                    if (InputEvent::fromJSON(event.data).integerField(inputField::keyboardKeycode) == keyCode)
                        found = event;
                return found.has_value();
            },
            limit);
        return found;
    }

  private:
    WorkQueue queue_{"kivo.test-journal", 1};
    std::mutex mutex_;
    std::vector<JournalEvent> events_;
    // Declared last so it is built after the queue, mutex and list its callback uses, and
    // destroyed before them.
    JournalSubscription subscription_;
};

TEST(InputEvent, RoundTripsItsJSONAndRejectsMalformedOnes) {
    InputEvent event;
    event.type = InputEventType::otherMouseDown;
    event.flags = 0x180000;
    event.x = 12.5;
    event.y = -3;
    event.senderID = 0x100000ABCull;
    event.characters = "é";
    event.setIntegerField(inputField::mouseButtonNumber, 3);
    event.setIntegerField(inputField::sourceUserData, -7);
    event.setDoubleField(93, 0.25);
    // Every member set above, including a raw numeric field and a non-ASCII string, must survive
    // toJSON then fromJSON unchanged.
    EXPECT_EQ(InputEvent::fromJSON(event.toJSON()), event);
    // otherMouseDown is journalled under the input.mouse type.
    EXPECT_EQ(event.journalType(), "input.mouse");

    // Each document is refused with std::invalid_argument: not an object, no type, a type out of
    // range or not a number, negative flags, a short location, and members of the wrong kind.
    for (const char* bad :
         {R"([])", R"({})", R"({"type": -1})", R"({"type": 4294967296})", R"({"type": "keyDown"})",
          R"({"type": 10, "flags": -1})", R"({"type": 10, "location": [1]})", R"({"type": 10, "fields": {"x": 1}})",
          R"({"type": 10, "fields": {"9": 1.5}})", R"({"type": 10, "characters": 5})"})
        EXPECT_THROW(InputEvent::fromJSON(nlohmann::json::parse(bad)), std::invalid_argument) << bad;
    // Unknown members such as extra are ignored; type 14 reads as systemDefined and is journalled
    // as input.system.
    auto minimal = InputEvent::fromJSON(nlohmann::json::parse(R"({"type": 14, "extra": true})"));
    EXPECT_EQ(minimal.type, InputEventType::systemDefined);
    EXPECT_EQ(minimal.journalType(), "input.system");
}

TEST(EventTaps, ChainRunsInOrderAndATapMayPassChangeOrSwallow) {
    test::TempMachine machine;
    LoopThread first, second;
    Recorder recorder;
    JournalFollower journal;
    auto tail = EventTap::create(eventMaskBit(InputEventType::keyDown), [&](const InputEvent& event) {
        recorder.saw("tail", event);
        return std::optional<InputEvent>(event);
    });
    // Placed at the head although created later: it sees events first, changes key 1 into 2 and swallows 3.
    auto head = EventTap::create(
        eventMaskBit(InputEventType::keyDown),
        [&](const InputEvent& event) -> std::optional<InputEvent> {
            recorder.saw("head", event);
            auto code = event.integerField(inputField::keyboardKeycode);
            if (code == 3) return std::nullopt;
            if (code != 1) return event;
            auto changed = event;
            changed.setIntegerField(inputField::keyboardKeycode, 2);
            return changed;
        },
        TapPlacement::head);
    // Listen-only: its answer, even a swallow, changes nothing.
    auto listener = EventTap::create(
        eventMaskBit(InputEventType::keyDown),
        [&](const InputEvent& event) -> std::optional<InputEvent> {
            recorder.saw("listener", event);
            return std::nullopt;
        },
        TapPlacement::tail, TapMode::listenOnly);
    // create returns null when a tap cannot be made, so all three are checked before use.
    ASSERT_TRUE(tail && head && listener);
    tail->addToRunLoop(first.loop());
    // head runs on a different thread from tail and listener, so each event crosses threads
    // partway through the chain.
    head->addToRunLoop(second.loop());
    listener->addToRunLoop(first.loop());

    // Key 1 becomes 2 at the head, key 3 is swallowed there, key 4 passes unchanged.
    postInputEvent(keyDown(1));
    postInputEvent(keyDown(3));
    postInputEvent(keyDown(4));
    // Waiting for 4, the last posted, and then for 2 makes sure both surviving events have been
    // through all taps before the recorder is read.
    auto delivered = journal.waitForKey(4);
    ASSERT_TRUE(delivered);
    ASSERT_TRUE(journal.waitForKey(2));
    // Each tap sees the events in the order they were posted (the taps run on two threads).
    auto seenBy = [&](const std::string& tap) {
        std::vector<std::string> events;
        for (const auto& entry : recorder.seen())
            if (entry.rfind(tap + ":", 0) == 0) events.push_back(entry.substr(tap.size() + 1));
        return events;
    };
    EXPECT_EQ(seenBy("head"), (std::vector<std::string>{"1", "3", "4"}));
    // Tail and listener never see 3, which the head swallowed, and see 1 only as the changed 2.
    EXPECT_EQ(seenBy("tail"), (std::vector<std::string>{"2", "4"}));
    EXPECT_EQ(seenBy("listener"), (std::vector<std::string>{"2", "4"}));
    // Swallowed events never reach the journal; posted ones carry the own-event marker there.
    EXPECT_FALSE(journal.waitForKey(3, std::chrono::milliseconds(100)));
    EXPECT_FALSE(journal.waitForKey(1, std::chrono::milliseconds(0)));
    // Events posted by this process carry the own-event marker in their journal form.
    EXPECT_TRUE(InputEvent::fromJSON(delivered->data).isOwnEvent());
    EXPECT_EQ(delivered->type, "input.key");
}

TEST(EventTaps, CallbacksRunOnTheirRunLoopAndOnlyForTheirMask) {
    test::TempMachine machine;
    LoopThread loop;
    JournalFollower journal;
    std::mutex mutex;
    std::vector<std::pair<InputEventType, std::thread::id>> calls;
    // The mask is the OR of one bit per event type; the left click is outside it and must not
    // reach the callback.
    auto tap = EventTap::create(eventMaskBit(InputEventType::scrollWheel) | eventMaskBit(InputEventType::keyDown),
                                [&](const InputEvent& event) {
                                    std::lock_guard lock(mutex);
                                    calls.emplace_back(event.type, std::this_thread::get_id());
                                    return std::optional<InputEvent>(event);
                                });
    ASSERT_TRUE(tap);
    tap->addToRunLoop(loop.loop());
    InputEvent click;
    click.type = InputEventType::leftMouseDown;
    postInputEvent(click);
    InputEvent scroll;
    scroll.type = InputEventType::scrollWheel;
    postInputEvent(scroll);
    postInputEvent(keyDown(9));
    // Key 9 is posted last, so once it is in the journal the click and scroll before it have been
    // through the tap.
    ASSERT_TRUE(journal.waitForKey(9));
    std::lock_guard lock(mutex);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].first, InputEventType::scrollWheel);
    EXPECT_EQ(calls[1].first, InputEventType::keyDown);
    // Every call ran on the thread of the loop the tap was added to, not on the posting thread.
    for (const auto& call : calls) EXPECT_EQ(call.second, loop.id());
}

TEST(EventTaps, DisabledRemovedAndInvalidTapsAreSkipped) {
    test::TempMachine machine;
    LoopThread loop;
    Recorder recorder;
    JournalFollower journal;
    std::atomic<int> notices{0};
    // The timeout notice comes through the same callback as a tapDisabledByTimeout event, so it is
    // counted apart from key events.
    auto tap = EventTap::create(eventMaskBit(InputEventType::keyDown), [&](const InputEvent& event) {
        if (event.type == InputEventType::tapDisabledByTimeout)
            ++notices;
        else
            recorder.saw("tap", event);
        return std::optional<InputEvent>(event);
    });
    ASSERT_TRUE(tap);
    tap->addToRunLoop(loop.loop());

    // Codes start at 101 and rise by one per post, so the expected list shows exactly which posts
    // were seen.
    std::int64_t code = 100;
    auto post = [&] {
        postInputEvent(keyDown(++code));
        // Waiting for the journal after each post lets the tap have its chance at the event before
        // the next state change.
        EXPECT_TRUE(journal.waitForKey(code));
    };
    post(); // seen
    // disableByTimeout both disables the tap and delivers one notice to its callback.
    tap->disableByTimeout();
    EXPECT_TRUE(test::waitUntil([&] { return notices == 1; }));
    EXPECT_FALSE(tap->isEnabled());
    post(); // skipped while disabled
    tap->setEnabled(true);
    post(); // seen
    tap->removeFromRunLoop();
    post(); // skipped off its run loop
    tap->addToRunLoop(loop.loop());
    post(); // seen
    // After invalidate, setEnabled and addToRunLoop have no effect: the tap stays disabled and on
    // no run loop.
    tap->invalidate();
    tap->setEnabled(true);
    tap->addToRunLoop(loop.loop());
    EXPECT_FALSE(tap->isEnabled());
    EXPECT_FALSE(tap->isOnRunLoop());
    post(); // an invalid tap never comes back
    // Only 101, 103 and 105 were seen: 102 came while disabled, 104 while off the loop, 106 after
    // invalidation.
    EXPECT_EQ(recorder.seen(), (std::vector<std::string>{"tap:101", "tap:103", "tap:105"}));
}

TEST(EventTaps, EventsOfOtherProcessesReachTheTapsWithoutTheMarker) {
    test::TempMachine machine;
    LoopThread loop;
    std::mutex mutex;
    std::vector<InputEvent> seen;
    auto tap = EventTap::create(eventMaskBit(InputEventType::keyDown) | eventMaskBit(InputEventType::otherMouseDown),
                                [&](const InputEvent& event) {
                                    std::lock_guard lock(mutex);
                                    seen.push_back(event);
                                    return std::optional<InputEvent>(event);
                                });
    ASSERT_TRUE(tap);
    tap->addToRunLoop(loop.loop());
    // kivo-sim runs as a separate process, so these events arrive from outside and carry no
    // own-event marker.
    auto key = test::runSim({"input", "key", "36", "--down", "--flags", "0x100000", "--chars", "\r"});
    ASSERT_EQ(key.status, 0) << key.err;
    auto click = test::runSim({"input", "click", "3", "--down", "--at", "10,20", "--sender", "4294968000"});
    ASSERT_EQ(click.status, 0) << click.err;
    // Without a journal follower, the test waits on the tap's own list, under the same lock the
    // callback takes.
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(mutex);
        return seen.size() == 2;
    }));
    std::lock_guard lock(mutex);
    EXPECT_EQ(seen[0].type, InputEventType::keyDown);
    EXPECT_EQ(seen[0].integerField(inputField::keyboardKeycode), 36);
    EXPECT_EQ(seen[0].flags, 0x100000u);
    EXPECT_EQ(seen[0].characters, "\r");
    EXPECT_FALSE(seen[0].isOwnEvent());
    EXPECT_EQ(seen[1].type, InputEventType::otherMouseDown);
    EXPECT_EQ(seen[1].integerField(inputField::mouseButtonNumber), 3);
    EXPECT_EQ(seen[1].senderID, 4294968000u);
    EXPECT_EQ(seen[1].x, 10);
    EXPECT_EQ(seen[1].y, 20);
}

TEST(EventTaps, CreationNeedsThePermissionOfItsMode) {
    struct Case {
        bool accessibility;
        bool inputMonitoring;
        bool active;
        bool listenOnly;
    };
    test::TempMachine machine;
    // Each row is accessibility, input monitoring, then whether an active tap and a listen-only
    // tap can be made: active taps need accessibility, listen-only taps need either permission.
    for (const Case& c : std::vector<Case>{{true, true, true, true},
                                           {true, false, true, true},
                                           {false, true, false, true},
                                           {false, false, false, false}}) {
        // The permissions are written before each pair of creations, so each row starts from its
        // own settings.
        updateState("permissions", [&](nlohmann::json& state) {
            state["accessibility"] = c.accessibility;
            state["inputMonitoring"] = c.inputMonitoring;
        });
        auto pass = [](const InputEvent& event) { return std::optional<InputEvent>(event); };
        EXPECT_EQ(EventTap::create(1, pass) != nullptr, c.active) << c.accessibility << c.inputMonitoring;
        EXPECT_EQ(EventTap::create(1, pass, TapPlacement::tail, TapMode::listenOnly) != nullptr, c.listenOnly)
            << c.accessibility << c.inputMonitoring;
    }
}

TEST(EventTaps, WhatAnActiveTapDidToAnEventFromElsewhereIsRecorded) {
    test::TempMachine machine;
    LoopThread loop;
    // Doubles key 1, swallows key 2, passes the others as they are.
    auto tap = EventTap::create(eventMaskBit(InputEventType::keyDown), [](const InputEvent& event) {
        auto code = event.integerField(inputField::keyboardKeycode);
        if (code == 2) return std::optional<InputEvent>();
        auto changed = event;
        if (code == 1) changed.setIntegerField(inputField::keyboardKeycode, 11);
        return std::optional<InputEvent>(changed);
    });
    ASSERT_TRUE(tap);
    tap->addToRunLoop(loop.loop());
    // Only tap records written after this point are read, filtered by the tap. prefix.
    auto position = journalEnd();
    // Key 3 passes unchanged and leaves no tap record; 1 changed to 11 and 2 swallowed give
    // exactly two records, in posting order.
    for (const char* code : {"3", "1", "2"}) ASSERT_EQ(test::runSim({"input", "key", code, "--down"}).status, 0);
    std::vector<JournalEvent> records;
    ASSERT_TRUE(test::waitUntil([&] {
        records = readJournal(position, "tap.");
        return records.size() == 2;
    }));
    EXPECT_EQ(records[0].type, tapDeliveredEvent);
    // A delivered record keeps both the original event and what the tap turned it into.
    EXPECT_EQ(InputEvent::fromJSON(records[0].data["original"]).integerField(inputField::keyboardKeycode), 1);
    EXPECT_EQ(InputEvent::fromJSON(records[0].data["event"]).integerField(inputField::keyboardKeycode), 11);
    EXPECT_EQ(records[1].type, tapSwallowedEvent);
    EXPECT_EQ(InputEvent::fromJSON(records[1].data["original"]).integerField(inputField::keyboardKeycode), 2);
    // The swallow record names the pid of the process that owns the tap, here the test itself.
    EXPECT_EQ(records[1].data["pid"], static_cast<int>(getpid()));
}

TEST(EventTaps, KivoSimDisablesAProcesssTapsAndSwitchesTapFaults) {
    test::TempMachine machine;
    LoopThread loop;
    std::atomic<int> notices{0};
    auto tap = EventTap::create(eventMaskBit(InputEventType::keyDown), [&](const InputEvent& event) {
        if (event.type == InputEventType::tapDisabledByTimeout) ++notices;
        return std::optional<InputEvent>(event);
    });
    ASSERT_TRUE(tap);
    tap->addToRunLoop(loop.loop());
    // disable-taps for another pid must leave this tap alone; only the second call, with this
    // process's pid, gives the single notice.
    ASSERT_EQ(test::runSim({"input", "disable-taps", std::to_string(getpid() + 1)}).status, 0);
    ASSERT_EQ(test::runSim({"input", "disable-taps", std::to_string(getpid())}).status, 0);
    ASSERT_TRUE(test::waitUntil([&] { return notices == 1; }));
    EXPECT_FALSE(tap->isEnabled());

    // createRunLoopSource succeeds until the tapSource failure is switched on.
    EXPECT_TRUE(tap->createRunLoopSource());
    ASSERT_EQ(test::runSim({"input", "fault", "tapSource", "on"}).status, 0);
    EXPECT_FALSE(tap->createRunLoopSource());
    // While tapCreate is on, EventTap::create returns null; switching it off restores creation.
    ASSERT_EQ(test::runSim({"input", "fault", "tapCreate", "on"}).status, 0);
    auto pass = [](const InputEvent& event) { return std::optional<InputEvent>(event); };
    EXPECT_FALSE(EventTap::create(1, pass));
    ASSERT_EQ(test::runSim({"input", "fault", "tapCreate", "off"}).status, 0);
    EXPECT_TRUE(EventTap::create(1, pass));
}

TEST(InputSim, ClicksHoldTheirButtonUntilReleasedAndWheelStepsFillEveryField) {
    test::TempMachine machine;
    // buttons holds bit n for held button n: holding 0 and 4 gives 0b10001, releasing 0 leaves
    // 0b10000, a full click of 4 (no --down or --up) ends released, and pressing 1 sets 0b10.
    for (const auto& [arguments, held] :
         std::vector<std::pair<std::vector<std::string>, std::uint32_t>>{{{"input", "click", "0", "--down"}, 0b1},
                                                                         {{"input", "click", "4", "--down"}, 0b10001},
                                                                         {{"input", "click", "0", "--up"}, 0b10000},
                                                                         {{"input", "click", "4"}, 0},
                                                                         {{"input", "click", "1", "--down"}, 0b10}}) {
        ASSERT_EQ(test::runSim(arguments).status, 0);
        EXPECT_EQ(readInputState().buttons, held) << arguments[2] << " " << arguments.back();
    }
    auto position = journalEnd();
    // The scroll becomes one event and the move with count 3 becomes three, so four input events
    // follow the position.
    ASSERT_EQ(test::runSim({"input", "scroll", "-2", "1", "--phase", "1", "--field", "300=7"}).status, 0);
    ASSERT_EQ(test::runSim({"input", "move", "5,6", "--count", "3"}).status, 0);
    auto events = readJournal(position, "input.");
    ASSERT_EQ(events.size(), 4u);
    auto wheel = InputEvent::fromJSON(events[0].data);
    // Each listed field carries the -2 or 1 argument, either as given or times ten, the phase 1,
    // or the raw 300=7 field as passed.
    for (auto [field, value] :
         {std::pair{11u, -2}, {178u, -2}, {176u, -20}, {96u, -20}, {12u, 1}, {97u, 10}, {99u, 1}, {300u, 7}})
        EXPECT_EQ(wheel.integerField(field), value) << field;
    EXPECT_EQ(wheel.doubleField(0x60001), -2.0);
    // A field the scroll did not set reads as 0.
    EXPECT_EQ(wheel.integerField(88), 0);
    for (std::size_t i = 1; i < 4; ++i)
        EXPECT_EQ(InputEvent::fromJSON(events[i].data).type, InputEventType::mouseMoved);
}

TEST(InputSim, BadArgumentsAreUsageErrors) {
    test::TempMachine machine;
    for (const std::vector<std::string>& arguments :
         std::vector<std::vector<std::string>>{{"input"},
                                               {"input", "key"},
                                               {"input", "key", "x"},
                                               {"input", "key", "1", "--flags"},
                                               {"input", "key", "1", "--bogus"},
                                               {"input", "click", "1", "--at", "3"},
                                               {"input", "scroll", "1", "--field", "93"},
                                               {"input", "move", "1,2", "--count", "0"},
                                               {"input", "move", "1,2", "--rate", "fast"},
                                               {"input", "disable-taps"},
                                               {"input", "disable-taps", "-3"},
                                               {"input", "fault", "tapCreate"},
                                               {"input", "fault", "bogus", "on"},
                                               {"input", "jump"}}) {
        auto result = test::runSim(arguments);
        // Each case has a missing, malformed or unknown argument; status 2 with the kivo-sim input
        // usage text marks a usage error, and the argument count streamed on failure tells the
        // cases apart.
        EXPECT_EQ(result.status, 2) << arguments.size();
        EXPECT_NE(result.err.find("kivo-sim input"), std::string::npos) << result.err;
    }
}

} // namespace
} // namespace kivo::platform

/*
 * Drives a BrightnessKeyTap end to end on a live tap thread. Synthetic brightness key events are
 * posted, and each press captured while capture is on must reach the onStep callback through the
 * main work queue. Once capture is switched off, the journal must show the down-key press and its
 * release passing through untouched. The callback runs off the test thread, so the steps vector is
 * guarded by a mutex and polled with waitUntil.
 */
#include "displays/BrightnessKeyTap.h"

#include "common/Queues.h"
#include "core/input/EventTapThread.h"
#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <mutex>

namespace kivo {
namespace {

using namespace brightnessKeyEvent;

// Builds a system-defined event with the auxiliary-control subtype and the packed key and state
// word, which is the shape the tap inspects.
platform::InputEvent brightnessKey(std::int64_t key, std::int64_t state) {
    platform::InputEvent event;
    event.type = platform::InputEventType::systemDefined;
    event.setIntegerField(subtypeField, auxiliaryControlButtons);
    event.setIntegerField(dataField, data(key, state));
    return event;
}

TEST(BrightnessKeyTap, SwallowsCapturedKeysOnTheTapThreadAndHandsEachPressToTheMainQueue) {
    test::TempMachine machine;
    EventTapThread taps;
    WorkQueue main("kivo.test-main", 1);
    std::mutex mutex;
    std::vector<std::pair<bool, bool>> steps;
    test::JournalReader journal;
    // Ignore journal entries written before this test, so only the events posted below are
    // counted.
    journal.skipToEnd();
    {
        BrightnessKeyTap tap(main, [&]() -> Scheduler& { return taps.runLoop(); });
        tap.setOnStep([&](bool up, bool fine) {
            std::lock_guard lock(mutex);
            steps.emplace_back(up, fine);
        });
        tap.setCaptureState(true);
        ASSERT_TRUE(tap.start());
        // A second start while already running still reports success.
        EXPECT_TRUE(tap.start()) << "running already";

        platform::postInputEvent(brightnessKey(brightnessUpKey, keyDownState));
        platform::postInputEvent(brightnessKey(brightnessUpKey, 0x0B));
        ASSERT_TRUE(test::waitUntil([&] {
            std::lock_guard lock(mutex);
            return !steps.empty();
        }));
        // Switched off while the key is up: its next press passes, and so does that press's release.
        tap.setCaptureState(false);
        platform::postInputEvent(brightnessKey(brightnessDownKey, keyDownState));
        platform::postInputEvent(brightnessKey(brightnessDownKey, 0x0B));
        // Events keep their order through the taps: once the last has passed, all have been decided.
        ASSERT_TRUE(journal.waitFor("input.system", [](const test::JournalReader::Event& event) {
            return platform::InputEvent::fromJSON(event.data).integerField(dataField) == data(brightnessDownKey, 0x0B);
        }));
        // Collects the data word of every journaled input.system event; the captured up-key press
        // and its release must be absent.
        std::vector<std::int64_t> passed;
        for (const auto& event : journal.events("input.system"))
            passed.push_back(platform::InputEvent::fromJSON(event.data).integerField(dataField));
        EXPECT_EQ(passed,
                  (std::vector<std::int64_t>{data(brightnessDownKey, keyDownState), data(brightnessDownKey, 0x0B)}));
        tap.stop();
        EXPECT_FALSE(tap.isRunning());
    }
    // The tap has been destroyed by now, so no more steps can arrive; the single entry is the
    // captured press, and its release produced no step.
    std::lock_guard lock(mutex);
    EXPECT_EQ(steps, (std::vector<std::pair<bool, bool>>{{true, false}}));
}

} // namespace
} // namespace kivo

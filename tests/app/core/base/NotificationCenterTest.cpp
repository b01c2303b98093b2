/*
 * Tests that a NotificationCenter delivers each post only to the observers of that name, on the
 * scheduler each observer gave, and on a later turn of that scheduler rather than inside post. It
 * also tests that releasing an observation or destroying the centre stops delivery, including
 * deliveries already queued. A VirtualScheduler is drained explicitly with runUntilIdle, so each
 * test decides when queued deliveries run. The gate and retiring schedulers from test support hold
 * one delivery midway, so an observation can be reset while a post from another thread is still
 * under way.
 */
#include "core/base/NotificationCenter.h"

#include "common/VirtualTime.h"
#include "support/TestSchedulers.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace kivo {
namespace {

TEST(NotificationCenter, APostFromAnyThreadReachesTheObserversOfItsNameOnTheirScheduler) {
    NotificationCenter center;
    VirtualScheduler main;
    std::vector<std::pair<std::string, std::thread::id>> calls;
    auto observe = [&](const char* name) {
        return center.addObserver(name, main, [&calls, name] { calls.emplace_back(name, std::this_thread::get_id()); });
    };
    auto recording = observe(kivoShortcutRecordingChanged);
    auto windows = observe(showWindowsNotification);

    // The other thread's post is joined before the main-thread post, so both are queued before
    // draining. Only the recording observer should run, twice, and on this thread, because
    // runUntilIdle runs the scheduler here.
    std::thread([&] { center.post(kivoShortcutRecordingChanged); }).join();
    center.post(kivoShortcutRecordingChanged);
    EXPECT_TRUE(calls.empty()) << "observers run on a later turn of their scheduler, never inside post";
    main.runUntilIdle();
    ASSERT_EQ(calls.size(), 2u);
    for (const auto& [name, thread] : calls) {
        EXPECT_EQ(name, kivoShortcutRecordingChanged);
        EXPECT_EQ(thread, std::this_thread::get_id());
    }
}

TEST(NotificationCenter, ARemovedObserverGetsNothingMoreNotEvenWhatWasOnItsWay) {
    VirtualScheduler main;
    int calls = 0;
    NotificationCenter::Observation kept;
    {
        NotificationCenter center;
        auto observation = center.addObserver(showSoundNotification, main, [&] { ++calls; });
        center.post(showSoundNotification);
        // Reset after the post but before the drain: the delivery already queued on main must be
        // dropped, so calls stays 0.
        observation.reset();
        main.runUntilIdle();
        EXPECT_EQ(calls, 0);

        kept = center.addObserver(showSoundNotification, main, [&] { ++calls; });
        center.post(showSoundNotification);
        main.runUntilIdle();
        EXPECT_EQ(calls, 1);
        // Posted just before the centre is destroyed; draining after the scope must not run it, so
        // calls stays 1.
        center.post(showSoundNotification);
    }
    // The centre is gone: what it posted is dropped, and the observation can still be released.
    main.runUntilIdle();
    EXPECT_EQ(calls, 1);
    kept.reset();
    EXPECT_FALSE(kept.isActive());
}

TEST(NotificationCenter, OnceAnObservationIsResetNothingMoreIsPostedToItsScheduler) {
    NotificationCenter center;
    test::GateScheduler gate;
    test::RetiringScheduler retiring;
    auto held = center.addObserver(showSoundNotification, gate, [] {});
    auto leaving = center.addObserver(showSoundNotification, retiring, [] {});
    std::thread poster([&] { center.post(showSoundNotification); });
    ASSERT_TRUE(gate.waitUntilEntered());

    // The post is under way and has yet to reach the second observer when its owner lets go and
    // destroys the scheduler.
    test::leaveWhileDeliveryIsHeld(gate, retiring, [&] { leaving.reset(); });
    poster.join();
    EXPECT_FALSE(retiring.postedAfterRetiring);
}

} // namespace
} // namespace kivo

#include "core/input/ShortcutRecordingFlag.h"

#include "common/VirtualTime.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(ShortcutRecordingFlag, StaysSetUntilTheLastRecorderStopsAndPostsOnlyWhenItTurns) {
    NotificationCenter center;
    VirtualScheduler main;
    int posted = 0;
    auto observation = center.addObserver(kivoShortcutRecordingChanged, main, [&] { ++posted; });
    ShortcutRecordingFlag flag(center);
    auto postedNow = [&] {
        main.runUntilIdle();
        return std::exchange(posted, 0);
    };

    auto a = flag.hold(); // A starts
    EXPECT_TRUE(flag.isSet());
    EXPECT_EQ(postedNow(), 1);
    auto b = flag.hold(); // B starts
    EXPECT_EQ(postedNow(), 0);
    a.release(); // A stops: B still records, so global shortcuts stay off
    EXPECT_TRUE(flag.isSet());
    EXPECT_EQ(postedNow(), 0);
    a.release(); // a second stop of A counts once
    EXPECT_EQ(flag.recorders(), 1);
    {
        auto moved = std::move(b);
        EXPECT_FALSE(b.isHeld());
    } // B stops (its hold destroyed)
    EXPECT_FALSE(flag.isSet());
    EXPECT_EQ(postedNow(), 1);
}

} // namespace
} // namespace kivo

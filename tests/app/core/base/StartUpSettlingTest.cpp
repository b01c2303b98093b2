#include "core/base/StartUpSettling.h"

#include "common/VirtualTimeEnvironment.h"

#include <gtest/gtest.h>

#include <set>

namespace kivo {
namespace {

// The word comes once nothing has been at work for the quiet period, counted from the first quiet look
// after the last busy one, and only once.
TEST(StartUpSettling, GivesTheWordOnceAQuietPeriodFollowsTheLastBusyLook) {
    VirtualTimeEnvironment time;
    // Busy at the first ten looks (up to 1.0 s) and once more at the fifteenth (1.5 s).
    const std::set<int> busyLooks = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 15};
    int looks = 0;
    int words = 0;
    StartUpSettling settling(
        time.main(), [&] { return busyLooks.contains(++looks); }, [&] { ++words; });
    settling.start();

    // Quiet from the look at 1.6 s on, so the word comes at the look at 3.6 s.
    time.advance(Seconds(3.55));
    EXPECT_EQ(words, 0);
    EXPECT_FALSE(settling.hasSettled());
    time.advance(Seconds(0.1));
    EXPECT_EQ(words, 1);
    EXPECT_TRUE(settling.hasSettled());
    EXPECT_EQ(looks, 36);

    // Then it stops looking, and a second start changes nothing.
    settling.start();
    time.advance(Seconds(10));
    EXPECT_EQ(looks, 36);
    EXPECT_EQ(words, 1);
}

// A debounce the main loop started at the last busy look runs before the word when it is due within the
// quiet period.
TEST(StartUpSettling, ADebounceDueWithinTheQuietPeriodRunsBeforeTheWord) {
    VirtualTimeEnvironment time;
    std::vector<std::string> order;
    bool first = true;
    StartUpSettling settling(
        time.main(),
        [&] {
            if (!first) return false;
            first = false;
            time.main().postAfter(StartUpSettling::quietPeriod + StartUpSettling::sampleInterval * 0.5,
                                  [&] { order.push_back("debounce"); });
            return true;
        },
        [&] { order.push_back("settled"); });
    settling.start();
    time.advance(Seconds(10));
    EXPECT_EQ(order, (std::vector<std::string>{"debounce", "settled"}));
}

} // namespace
} // namespace kivo

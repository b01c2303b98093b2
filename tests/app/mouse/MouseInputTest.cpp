/*
 * Checks that synthetic events posted through the platform mouse input are placed correctly: a
 * scroll-wheel event, which carries no coordinates, is recorded at the pointer location set
 * beforehand, while a button event keeps its own x and y. Both results are read back from the
 * journal's "input.scroll" and "input.mouse" entries.
 */
#include "mouse/MouseInput.h"

#include "platform/control/WindowControl.h"
#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(PlatformMouseInput, PostedScrollsAndClicksTakeThePointersLocation) {
    test::TempMachine machine;
    platform::setPointerLocation(640, 410);
    test::JournalReader journal;
    // Skipping to the end makes the single-entry counts below see only what these two posts write.
    journal.skipToEnd();
    // The scroll sets no x or y, so any location it reports can only come from the pointer placed
    // at 640, 410.
    SyntheticEvent scroll{.type = platform::InputEventType::scrollWheel, .wheelCount = 2, .wheel1 = -3};
    ASSERT_TRUE(platformMouseInput().post(scroll, TapPoint::session));
    SyntheticEvent click{.type = platform::InputEventType::leftMouseUp, .x = 12, .y = 34, .button = 0};
    ASSERT_TRUE(platformMouseInput().post(click, TapPoint::hid));

    auto scrolls = journal.events("input.scroll");
    ASSERT_EQ(scrolls.size(), 1u);
    // Locations are journaled as floating-point pairs, so the expected values are doubles.
    EXPECT_EQ(scrolls[0].data.at("location"), nlohmann::json({640.0, 410.0})) << "a scroll is made at the pointer";
    auto clicks = journal.events("input.mouse");
    ASSERT_EQ(clicks.size(), 1u);
    EXPECT_EQ(clicks[0].data.at("location"), nlohmann::json({12.0, 34.0})) << "a click keeps where it was made";
}

} // namespace
} // namespace kivo

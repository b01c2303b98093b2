#include "DisplayHelperRun.h"

#include "support/DisplayCalls.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace kivo::test::display {
namespace {

// The tool's changes keep the fields of a display entry that other areas of the machine own.
TEST(DisplayServer, OtherAreasFieldsSurviveChanges) {
    TempMachine machine;
    editDisplay(2, [](nlohmann::json& e) { e["maxEDR"] = 2.5; });
    ASSERT_EQ(runHelper({"origin", "2", "10", "10"}).status, 0);
    ASSERT_EQ(runHelper({"off", "2"}).status, 0);
    auto display = platform::findDisplay(2);
    EXPECT_EQ(display->entry["maxEDR"], 2.5);
    EXPECT_EQ(display->toJSON()["maxEDR"], 2.5);
}

} // namespace
} // namespace kivo::test::display

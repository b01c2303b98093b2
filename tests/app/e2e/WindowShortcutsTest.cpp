#include "RunningKivo.h"

#include "platform/control/WindowControl.h"
#include "platform/services/HotKeys.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using test::runSim;

// kivo with window management on, driven by kivo-sim alone.
class WindowShortcuts : public ::testing::Test {
  protected:
    void sim(const std::vector<std::string>& arguments) {
        auto result = runSim(arguments);
        ASSERT_EQ(result.status, 0) << arguments[0] << ": " << result.err;
    }
    std::vector<platform::HotKeyHolder> heldBy(pid_t pid) {
        std::vector<platform::HotKeyHolder> held;
        for (const auto& holder : platform::hotKeyHolders())
            if (holder.pid == pid) held.push_back(holder);
        return held;
    }
    static nlohmann::json frameOf(std::uint32_t number) {
        auto entry = *platform::windowEntry(number);
        return {entry["x"], entry["y"], entry["width"], entry["height"]};
    }

    test::TempMachine machine;
};

TEST_F(WindowShortcuts, ControlOptionLeftHalvesTheFocusedWindowAndControlOptionDeleteRestoresIt) {
    sim({"defaults", "write", "com.kivokit.app", "windowManagementEnabled", "-bool", "true"});
    sim({"hotkey", "reserve", "36", "--flags", "0xC0000"});
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    ASSERT_TRUE(test::waitUntil([&] { return heldBy(kivo.pid()).size() == 17; }));
    for (const auto& holder : heldBy(kivo.pid())) EXPECT_EQ(platform::fourCharText(holder.id.signature), "somW");

    sim({"window", "focus", "201"});
    const auto before = frameOf(201);
    sim({"input", "key", "123", "--flags", "0xC0000"});
    // The left half of the main screen's visible frame (top-left 0, 24, 1512 × 894).
    const nlohmann::json leftHalf = {0.0, 24.0, 756.0, 894.0};
    ASSERT_TRUE(test::waitUntil([&] { return frameOf(201) == leftHalf; })) << frameOf(201).dump();
    sim({"input", "key", "51", "--flags", "0xC0000"});
    ASSERT_TRUE(test::waitUntil([&] { return frameOf(201) == before; })) << frameOf(201).dump();

    // Without Accessibility every window hot key goes; with it again they come back once kivo is active.
    sim({"permissions", "revoke", "accessibility"});
    sim({"activate-app", "com.example.notes"});
    sim({"activate-app", "com.kivokit.app"});
    EXPECT_TRUE(test::waitUntil([&] { return heldBy(kivo.pid()).empty(); }));
    sim({"permissions", "grant", "accessibility"});
    sim({"activate-app", "com.example.notes"});
    sim({"activate-app", "com.kivokit.app"});
    EXPECT_TRUE(test::waitUntil([&] { return heldBy(kivo.pid()).size() == 17; }));
    EXPECT_TRUE(kivo.quit());
}

} // namespace
} // namespace kivo

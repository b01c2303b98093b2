// The whole product on one machine, driven only from outside as a person would with kivo-sim: the
// brightness keys, a window shortcut, a keyboard unplugged, the menu-bar panel's switches, and the quit.
#include "RunningKivo.h"

#include "common/Text.h"
#include "platform/control/WindowControl.h"
#include "platform/core/Machine.h"
#include "platform/services/BrightnessService.h"
#include "platform/services/DisplayServer.h"
#include "platform/services/HotKeys.h"
#include "platform/services/InputSources.h"
#include "platform/services/Power.h"
#include "platform/services/UserDefaults.h"
#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

namespace kivo {
namespace {

using namespace std::chrono_literals;

class WholeProduct : public ::testing::Test {
  protected:
    void sim(const std::vector<std::string>& arguments) {
        auto result = test::runSim(arguments);
        ASSERT_EQ(result.status, 0) << arguments[0] << ": " << result.err;
    }
    static std::string layout() {
        auto source = platform::currentKeyboardInputSource();
        return source && source->id ? *source->id : "";
    }
    static int ownHotKeys(pid_t pid) {
        int held = 0;
        for (const auto& holder : platform::hotKeyHolders()) held += holder.pid == pid;
        return held;
    }
    static nlohmann::json frameOf(std::uint32_t number) {
        auto entry = *platform::windowEntry(number);
        return {entry["x"], entry["y"], entry["width"], entry["height"]};
    }
    static double builtInLevel() {
        return platform::brightnessServiceDisplay(platform::machineRoot(), 1).level.value_or(-1);
    }
    static bool online(std::uint32_t id) {
        auto live = platform::findDisplay(id);
        return live && live->online;
    }
    // The panel as kivo last described it, once it shows what `shown` accepts.
    bool panelShows(const std::function<bool(const nlohmann::json&)>& shown) {
        return panel.waitFor("ui.menuBarPanel", [&](const auto& event) { return shown(event.data); }).has_value();
    }

    test::TempMachine machine;
    test::JournalReader panel;
};

TEST_F(WholeProduct, KeysShortcutsKeyboardsAndThePanelWorkAndQuittingLeavesTheMachineAsItWas) {
    // Window management and the keyboard layout automation (German with the external keyboard, U.S.
    // without it) are on from an earlier session.
    sim({"defaults", "write", "com.kivokit.app", "windowManagementEnabled", "-bool", "true"});
    sim({"defaults", "write", "com.kivokit.app", "keyboardAutomationEnabled", "-bool", "true"});
    sim({"defaults", "write", "com.kivokit.app", "keyboardAutomationSelectedDevice", "serial:9176:4097:CK2041-7731"});
    sim({"defaults", "write", "com.kivokit.app", "keyboardAutomationConnectedSource", "kivo.keylayout.German"});
    sim({"defaults", "write", "com.kivokit.app", "keyboardAutomationDisconnectedSource", "kivo.keylayout.US"});
    sim({"defaults", "write", "com.kivokit.app", "keyboardAutomationSwitchMode", "connection"});

    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());

    // Every feature came on at start-up.
    ASSERT_TRUE(test::waitUntil([&] { return ownHotKeys(kivo.pid()) == 18; }));
    ASSERT_TRUE(test::waitUntil([&] { return layout() == "kivo.keylayout.German"; }));

    // A brightness key brightens the built-in display.
    ASSERT_TRUE(test::waitUntil([] { return builtInLevel() == 0.75; }));
    ASSERT_TRUE(test::waitUntil([&] {
        sim({"input", "brightness", "up"});
        return test::waitUntil([] { return builtInLevel() > 0.76; }, 1s);
    }));

    // Control-Option-Left moves the focused window to the left half of the screen.
    sim({"window", "focus", "201"});
    sim({"input", "key", "123", "--flags", "0xC0000"});
    const nlohmann::json leftHalf = {0.0, 24.0, 756.0, 894.0};
    EXPECT_TRUE(test::waitUntil([&] { return frameOf(201) == leftHalf; })) << frameOf(201).dump();

    // Unplugging the external keyboard switches to the built-in keyboard's layout.
    sim({"hid", "unplug", "4294968202"});
    EXPECT_TRUE(test::waitUntil([&] { return layout() == "kivo.keylayout.US"; }));

    // The panel: Keep Awake starts caffeinate for kivo, and the built-in display goes off.
    panel.skipToEnd();
    sim({"menu-bar", "click", "com.kivokit.app"});
    ASSERT_TRUE(panelShows([](const auto& shown) { return shown["displays"].size() == 2; }));
    sim({"menu-bar", "press", "com.kivokit.app", "Keep Awake"});
    ASSERT_TRUE(test::waitUntil([&] {
        for (const auto& [pid, arguments] : platform::powerAssertions())
            if (!arguments.empty() && arguments.back() == std::to_string(kivo.pid())) return true;
        return false;
    }));
    EXPECT_TRUE(panelShows([](const auto& shown) { return shown["keepAwake"]["on"] == true; }));
    sim({"menu-bar", "press", "com.kivokit.app", "Built-in Panel"});
    ASSERT_TRUE(test::waitUntil([] { return !online(1); })) << "the watchdog turned it off";
    const auto children = childrenOf(kivo.pid());
    EXPECT_FALSE(children.empty());

    // Quitting ends every helper, gives sleep back and every display's picture.
    ASSERT_TRUE(kivo.quit());
    for (auto child : children) EXPECT_TRUE(test::waitUntil([&] { return !alive(child); })) << child;
    EXPECT_TRUE(test::waitUntil([] { return platform::powerAssertions().empty(); }));
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);
    EXPECT_TRUE(online(1));
    EXPECT_TRUE(online(2));
}

} // namespace
} // namespace kivo

// kivo-sim's presses and choices as a script sees them: kivo answers each one, and kivo-sim says when
// nothing the user can reach matched, so a script never reads a press that did nothing as done.
#include "RunningKivo.h"

#include "platform/services/DisplayServer.h"
#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

// kivo launched and settled, then the built-in display taken offline: the monitor is the only display that
// shows a picture, so its power switch is disabled.
void leaveTheMonitorAlone(RunningKivo& kivo) {
    ASSERT_TRUE(kivo.waitUntilLaunched());
    ASSERT_TRUE(kivo.waitUntilSettled());
    ASSERT_EQ(test::runSim({"display", "set", "1", "online", "false"}).status, 0);
}

TEST(SimControlAnswers, APressOrChoiceThatMatchesNothingTheUserCanReachFailsWithASentence) {
    test::TempMachine machine;
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    ASSERT_TRUE(kivo.waitUntilSettled());
    const std::string app = "com.kivokit.app";
    const std::string details = "Resolution, mirroring and device controls";
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string says; // on standard error when it fails, on standard output when it did it
    };
    // In order: the panel is closed at first, the Displays page's details fold "Input source" away until
    // they are opened.
    const std::vector<Case> cases = {
        {{"menu-bar", "press", app, "Keep Awake"}, 1, "the menu-bar panel is not open"},
        {{"menu-bar", "click", app}, 0, "Clicked"},
        {{"menu-bar", "press", app, "Keep Awak"},
         1,
         "nothing the user can press in the menu-bar panel is labelled "
         "\"Keep Awak\""},
        {{"control", "press", app, "No such button"},
         1,
         "no button the user can reach in kivo's windows is labelled "
         "\"No such button\""},
        {{"control", "choose", app, "Input source", "HDMI 1"}, 1, "in a folded group is out of reach"},
        {{"control", "set", app, "No such slider", "1"}, 1, "no slider the user can reach"},
        {{"control", "choose", app, "Sidebar", "No such page"}, 1, "\"Sidebar\" has no row \"No such page\""},
        {{"control", "press", app, details, "2"}, 1, "only 2 buttons"},
        {{"control", "press", app, details, "1"}, 0, "Pressed \"" + details + "\""},
        {{"control", "choose", app, "Input source", "HDMI 9"}, 1, "\"Input source\" has no option \"HDMI 9\""},
        {{"control", "choose", app, "Input source", "HDMI 1"}, 0, "Chose \"HDMI 1\""},
    };
    bool unfolded = false;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments[0] + " " + c.arguments[1] + " " + c.arguments.back());
        test::ProcessResult run;
        // The group opens on the page's next turn: until then what it holds is rightly out of reach.
        test::waitUntil([&] {
            run = test::runSim(c.arguments);
            return !unfolded || run.err.find("out of reach") == std::string::npos;
        });
        if (c.arguments[1] == "press" && c.arguments.back() == "1") unfolded = true;
        EXPECT_EQ(run.status, c.status) << run.out << run.err;
        EXPECT_NE((c.status == 0 ? run.out : run.err).find(c.says), std::string::npos) << run.out << run.err;
    }
    ASSERT_TRUE(kivo.quit());
}

// A control that is there but disabled is said to be disabled, with the reason the user is shown: the
// power switch of the only display that shows a picture.
TEST(SimControlAnswers, APressOfAControlThatIsThereButDisabledSaysItIsDisabled) {
    test::TempMachine machine;
    RunningKivo kivo;
    ASSERT_NO_FATAL_FAILURE(leaveTheMonitorAlone(kivo));
    test::ProcessResult run;
    // The display cards follow the display list on kivo's next look.
    EXPECT_TRUE(test::waitUntil([&] {
        run = test::runSim({"control", "press", "com.kivokit.app", "Studio Monitor 27"});
        return run.err.find("disabled") != std::string::npos;
    })) << run.out
        << run.err;
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.err.find("\"Studio Monitor 27\" in kivo's windows is disabled"), std::string::npos) << run.err;
    EXPECT_TRUE(platform::findDisplay(2)->online) << "nothing was pressed";
    ASSERT_TRUE(kivo.quit());
}

// Every disabled control says why, in the windows and in the panel alike: the Dock-click switches with
// window management off, the Dock's timings with automatic hiding off, and the panel's power switch of the
// only display that shows a picture.
TEST(SimControlAnswers, APressOfADisabledControlSaysWhyInTheWindowsAndInThePanel) {
    test::TempMachine machine;
    RunningKivo kivo;
    ASSERT_NO_FATAL_FAILURE(leaveTheMonitorAlone(kivo));
    const std::string app = "com.kivokit.app";
    const std::string windowManagementOff = "is disabled (Turn on window management to use Dock clicks.)";
    const std::string autohideOff = "is disabled (Turn on Hide the Dock automatically to tune it.)";
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"control", "choose", app, "Sidebar", "Windows"}, ""},
        {{"control", "press", app, "Minimize from the Dock"}, windowManagementOff},
        {{"control", "press", app, "Hide from the Dock"}, windowManagementOff},
        {{"control", "set", app, "Delay", "0.5"}, autohideOff},
        {{"control", "set", app, "Animation", "0.5"}, autohideOff},
        {{"menu-bar", "click", app}, ""},
        {{"menu-bar", "press", app, "Studio Monitor 27"},
         "the button labelled \"Studio Monitor 27\" in the menu-bar panel is disabled ("},
    };
    for (const auto& [arguments, says] : cases) {
        SCOPED_TRACE(arguments[0] + " " + arguments[1] + " " + arguments.back());
        test::ProcessResult run;
        // A page or the panel shows on the next turn, and the display cards follow the display list on
        // kivo's next look: until then a control is rightly out of reach, or not yet disabled.
        test::waitUntil([&] {
            run = test::runSim(arguments);
            return says.empty() ? run.status == 0 : run.err.find(says) != std::string::npos;
        });
        EXPECT_EQ(run.status, says.empty() ? 0 : 1) << run.out << run.err;
        EXPECT_NE(run.err.find(says), std::string::npos) << run.err;
    }
    ASSERT_TRUE(kivo.quit());
}

} // namespace
} // namespace kivo

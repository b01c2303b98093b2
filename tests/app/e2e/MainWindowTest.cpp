/*
 * Launches kivo on a temporary machine and checks, through the events it writes to the machine's
 * journal, what its main window and appearance report. The first test launches once per stored
 * theme, quitting each time, and compares the reported layout, selected page and sidebar. The
 * second test switches the simulated system to dark and waits for a dark appearance event. Each
 * journal reader skips to the end before kivo starts, so only events from that launch are read.
 */
#include "RunningKivo.h"

#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kivo {
namespace {

using nlohmann::json;

// kivo's main window as a watcher outside sees it, through the machine's journal.
TEST(MainWindow, OpensOnDisplaysWithTheSidebarInTheLayoutOfTheStoredTheme) {
    test::TempMachine machine;
    const json sidebar = json::parse(R"([
        {"title": "Displays"}, {"title": "Windows"}, {"title": "Mouse"}, {"title": "Keyboard"}, {"title": "Power"},
        {"divider": true},
        {"title": "Notch", "badge": "Pro"}, {"title": "Menu Bar", "badge": "Pro"}, {"title": "Sound", "badge": "Pro"},
        {"title": "Transcribe", "badge": "Pro"}, {"title": "Capture", "badge": "Pro"},
        {"title": "Clean", "badge": "Pro"}, {"title": "Activity", "badge": "Pro"}])");
    struct Case {
        std::optional<std::string> theme;
        std::string layout;
    };
    // With no stored theme the layout is "split", "liquidGlass" gives "glass", and "glass" gives
    // "split".
    for (const auto& c : std::vector<Case>{{std::nullopt, "split"}, {"liquidGlass", "glass"}, {"glass", "split"}}) {
        SCOPED_TRACE(c.theme.value_or("(none)"));
        // The cases share one machine, and a written theme stays in place. The no-theme case comes
        // first, before anything has been written.
        if (c.theme) {
            auto written = test::runSim({"defaults", "write", "com.kivokit.app", "theme", *c.theme});
            ASSERT_EQ(written.status, 0) << written.err;
        }
        test::JournalReader journal;
        // Skipping here makes the waitFor below find this launch's window event, not one from an
        // earlier case.
        journal.skipToEnd();
        RunningKivo kivo;
        ASSERT_TRUE(kivo.waitUntilLaunched());
        auto shown = journal.waitFor("ui.mainWindow");
        ASSERT_TRUE(shown);
        EXPECT_EQ(shown->data["layout"], c.layout);
        EXPECT_EQ(shown->data["selected"], "Displays");
        EXPECT_EQ(shown->data["sidebar"], sidebar);
        ASSERT_TRUE(kivo.quit());
    }
}

// With "automatic", a person switching the system to dark turns kivo's palette and Dock icon dark.
TEST(MainWindow, FollowsTheSystemIntoDarkUnderAutomaticDockIconIncluded) {
    test::TempMachine machine;
    test::JournalReader journal;
    journal.skipToEnd();
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    auto light = journal.waitFor("ui.appearance");
    ASSERT_TRUE(light);
    EXPECT_EQ(light->data, json({{"dark", false}, {"dockIcon", "AppIcon"}}));
    auto switched = test::runSim({"appearance", "dark"});
    ASSERT_EQ(switched.status, 0) << switched.err;
    // The predicate passes over light events still in the journal, so only an event after the
    // switch ends the wait.
    auto dark = journal.waitFor("ui.appearance", [](const auto& event) { return event.data["dark"] == true; });
    ASSERT_TRUE(dark);
    EXPECT_EQ(dark->data["dockIcon"], "AppIconDark");
    ASSERT_TRUE(kivo.quit());
}

} // namespace
} // namespace kivo

/*
 * Tests the desktop-facing platform services against a temporary machine: visible screen frames
 * and how dock preferences shrink them, sleep, wake and lock state with the journal events each
 * change posts, URL opening, and the system version. Each test builds a test::TempMachine before
 * any other call. The journal checks take journalEnd() before acting, so only the events the test
 * caused are compared.
 */
#include "platform/control/SessionControl.h"
#include "platform/control/SystemVersionControl.h"
#include "platform/core/Journal.h"
#include "platform/services/ScreenLayout.h"
#include "platform/services/UserDefaults.h"
#include "platform/services/Workspace.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace kivo::platform {
namespace {

// Reduces the journal after a position to its event types, in journal order, so a test can compare
// the whole sequence it caused with one vector.
std::vector<std::string> typesSince(JournalPosition from) {
    std::vector<std::string> types;
    for (const auto& event : readJournal(from)) types.push_back(event.type);
    return types;
}

TEST(Screens, TheMenuBarTopsEveryScreenAndTheDockReservesAnEdgeOfTheMainOne) {
    test::TempMachine machine;
    // The default machine: the built-in panel (1512 x 982) at the origin, a monitor beside it.
    auto screens = readVisibleScreens();
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_TRUE(screens[0].main);
    EXPECT_EQ(screens[0].frame, (ScreenRect{0, 0, 1512, 982}));
    // The main screen loses 24 at the top for the menu bar and, with the default dock at the
    // bottom, 64 more: height 982 - 24 - 64 = 894, starting at y 24.
    EXPECT_EQ(screens[0].visibleFrame, (ScreenRect{0, 24, 1512, 982 - 24 - 64}));
    EXPECT_FALSE(screens[1].main);
    const auto& other = screens[1].frame;
    // A screen that is not main loses only the menu bar strip; its frame is read back because the
    // monitor's position is not fixed by this test.
    EXPECT_EQ(screens[1].visibleFrame, (ScreenRect{other.x, other.y + 24, other.width, other.height - 24}));
    EXPECT_EQ(mainDisplayID(), screens[0].screen.number);

    struct Case {
        const char* orientation;
        std::optional<double> tileSize;
        bool autohide;
        ScreenRect visible;
    };
    UserDefaults dock("com.apple.dock");
    // Left with tile size 32 reserves 48 at the left (x 48, width 1464) and keeps the full 958
    // below the menu bar; right with no tile size reserves 64; bottom with autohide keeps only a
    // 4-point strip, 958 - 4 = 954.
    for (const auto& c : std::vector<Case>{{"left", 32, false, {48, 24, 1512 - 48, 958}},
                                           {"right", std::nullopt, false, {0, 24, 1512 - 64, 958}},
                                           {"bottom", 64, true, {0, 24, 1512, 958 - 4}}}) {
        dock.set("orientation", DefaultValue::string(c.orientation));
        // Removing the key, rather than storing a value, exercises the reservation used when no
        // tile size is stored.
        if (c.tileSize)
            dock.set("tilesize", DefaultValue::integer(static_cast<std::int64_t>(*c.tileSize)));
        else
            dock.remove("tilesize");
        // All three keys are written on every pass, so no setting leaks from the previous case
        // into the next.
        dock.set("autohide", DefaultValue::boolean(c.autohide));
        EXPECT_EQ(readVisibleScreens()[0].visibleFrame, c.visible) << c.orientation;
    }
}

TEST(Screens, WithoutAnImageThereIsNoMainDisplay) {
    test::TempMachine machine(test::TempMachine::Kind::empty);
    EXPECT_TRUE(readVisibleScreens().empty());
    // An empty machine has no screens, so mainDisplayID answers nullopt instead of a number.
    EXPECT_EQ(mainDisplayID(), std::nullopt);
}

TEST(Session, SleepWakeAndLockChangeTheStateAndPostTheirEvents) {
    test::TempMachine machine;
    // Taking the end first limits the comparison to events posted by the calls below.
    auto start = journalEnd();
    sleepMachine(machine.root());
    EXPECT_TRUE(machineAsleep());
    wakeMachine(machine.root());
    wakeScreens(machine.root());
    EXPECT_FALSE(machineAsleep());
    activateSession(machine.root());
    setScreenLocked(machine.root(), true);
    EXPECT_TRUE(screenLocked());
    setScreenLocked(machine.root(), false);
    EXPECT_FALSE(screenLocked());
    // Six state changes give six events in call order, and the query calls in between post none.
    EXPECT_EQ(typesSince(start),
              (std::vector<std::string>{systemWillSleepEvent, systemDidWakeEvent, screensDidWakeEvent,
                                        sessionDidBecomeActiveEvent, screenLockedEvent, screenUnlockedEvent}));
}

TEST(Workspace, OpeningAnAddressIsRecordedAndAnAddressWithoutASchemeIsRefused) {
    test::TempMachine machine;
    auto start = journalEnd();
    const std::string pane = "x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility";
    EXPECT_TRUE(workspace::openURL(pane));
    // Each refused string breaks the scheme differently: empty, no colon, an empty scheme, a
    // scheme starting with a digit, a space in the scheme. Refused opens post nothing, which is
    // why exactly one event follows the start position.
    for (const std::string bad : {"", "no scheme", ":nothing", "1x:y", "a b:c"})
        EXPECT_FALSE(workspace::openURL(bad)) << bad;
    auto events = readJournal(start);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, workspace::openURLEvent);
    EXPECT_EQ(events[0].data["url"], pane);
}

TEST(SystemVersion, TheMachineRunsTheDefaultUntilAnotherIsSet) {
    test::TempMachine machine;
    EXPECT_EQ(systemVersion(), "26.0");
    EXPECT_EQ(systemMajorVersion(), 26);
    setSystemVersion(machine.root(), "27.1");
    // The major version is 26 for 26.0 and 27 for 27.1.
    EXPECT_EQ(systemMajorVersion(), 27);
    // A string that is not a version throws std::invalid_argument and leaves the stored version as
    // it was, as the next check shows.
    EXPECT_THROW(setSystemVersion(machine.root(), "Tahoe"), std::invalid_argument);
    EXPECT_EQ(systemVersion(), "27.1");
}

} // namespace
} // namespace kivo::platform

/*
 * Tests DisplayServer, the display query and configuration object bound to a temporary machine's
 * root, together with the control helpers that change display state under it. Reconfiguration
 * callbacks are fed from the journal, so a change made by another process reaches a callback only
 * after pollJournal picks it up and the VirtualScheduler the callback was registered on runs.
 * After a direct edit of display state the tests call refresh() before querying again.
 * Configurations go begin, configure, then complete or cancel, and a cancelled one refuses any
 * further use.
 */
#include "common/VirtualTime.h"
#include "platform/control/DisplayServerControl.h"
#include "platform/core/Journal.h"
#include "support/DisplayCalls.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace kivo::test::display {
namespace {
using platform::ConfigureScope;
using platform::DisplayConfigurationRef;
using platform::DisplayServer;

TEST(DisplayServer, ReconfigurationEventsOfOtherProcessesReachTheCallback) {
    TempMachine machine;
    DisplayServer server(machine.root());
    VirtualScheduler scheduler;
    std::vector<std::pair<DisplayID, std::uint32_t>> events;
    platform::JournalSubscription subscription;
    // Registration returns 0 and activates the subscription that keeps the callback connected; the
    // lambda only appends, so the checks read events on the test thread.
    ASSERT_EQ(server.registerReconfigurationCallback(
                  scheduler, [&](DisplayID id, std::uint32_t flags) { events.emplace_back(id, flags); }, subscription),
              0);
    // Two outside changes to display 2: the helper tool turns it off, then kivo-sim unplugs it;
    // each is expected to produce one callback.
    ASSERT_EQ(runProcess(toolPath("kivo-display-helper"), {"off", "2"}).status, 0);
    ASSERT_EQ(runSim({"display", "unplug", "2"}).status, 0);
    // Both steps are needed on every try: pollJournal picks up entries written by the other
    // processes, and the callbacks run only when the scheduler runs; waitUntil repeats this until
    // two events arrived.
    auto delivered = [&] {
        platform::pollJournal();
        scheduler.runUntilIdle();
        return events.size() >= 2;
    };
    ASSERT_TRUE(waitUntil(delivered));
    // Turning the display off reports the disabled and remove flags together; the later unplug
    // reports remove alone.
    EXPECT_EQ(events[0], std::make_pair(DisplayID{2}, platform::displayDisabledFlag | platform::displayRemoveFlag));
    EXPECT_EQ(events[1], std::make_pair(DisplayID{2}, platform::displayRemoveFlag));

    // The next registration is made to fail with -1, and a refused registration must leave its
    // subscription inactive.
    platform::setDisplayFault(machine.root(), "registerCallback", 0, -1);
    platform::JournalSubscription refused;
    EXPECT_EQ(server.registerReconfigurationCallback(
                  scheduler, [](DisplayID, std::uint32_t) {}, refused),
              -1);
    EXPECT_FALSE(refused.isActive());
}

TEST(DisplayServer, QueriesFollowTheStateAndUnknownDisplaysAnswerNothing) {
    TempMachine machine;
    DisplayServer server(machine.root());
    EXPECT_TRUE(server.isBuiltin(1));
    // The built-in display lists exactly two more modes when the flag is true than when it is
    // false.
    EXPECT_EQ(server.allModes(1, false).size() + 2, server.allModes(1, true).size());
    EXPECT_EQ(server.bounds(2).width, 2560);
    // Display 99 does not exist: every query answers with its empty value (false, 0, no mode, no
    // modes) rather than failing.
    EXPECT_FALSE(server.isOnline(99));
    EXPECT_EQ(server.vendorNumber(99), 0u);
    EXPECT_FALSE(server.currentMode(99));
    EXPECT_TRUE(server.allModes(99, true).empty());

    editDisplay(2, [](nlohmann::json& e) { e["online"] = e["active"] = false; });
    // The edit goes straight to the machine state, so the server is refreshed before the queries
    // below.
    server.refresh();
    EXPECT_FALSE(server.currentMode(2)); // an offline display has no current mode and no modes
    EXPECT_TRUE(server.allModes(2, true).empty());
    // vendorNumber still matches the stored vendor while the display is offline, unlike the mode
    // queries.
    EXPECT_EQ(server.vendorNumber(2), platform::findDisplay(2)->vendor);
}

TEST(DisplayServer, ScreensBelongToOnlineActiveDisplaysThatMirrorNone) {
    TempMachine machine;
    auto root = machine.root();
    // The display at the global origin is the main screen and comes first (moved there before the built-in
    // one moves away: the main display stays at the origin, so moved first it would take the others along).
    editDisplay(2, [](nlohmann::json& e) { e["originX"] = 0, e["originY"] = 0; });
    editDisplay(1, [](nlohmann::json& e) { e["originX"] = -1512; });
    // With display 2 at the origin, readScreens lists it first even though its number is higher
    // than the built-in one's.
    auto screens = platform::readScreens(root);
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].number, 2u);
    EXPECT_EQ(screens[0].localizedName, "Studio Monitor 27");
    EXPECT_EQ(screens[0].width, 2560);
    EXPECT_EQ(screens[1].number, 1u);

    // Three twins of display 2 are added: one set to mirror display 2, one made inactive, and one
    // plugged with false; none of them adds a screen, so the count stays at two.
    auto mirror = *platform::plugTwin(root, 2, true);
    editDisplay(mirror, [](nlohmann::json& e) { e["mirrorOf"] = 2; });
    auto inactive = *platform::plugTwin(root, 2, true);
    editDisplay(inactive, [](nlohmann::json& e) { e["active"] = false; });
    platform::plugTwin(root, 2, false);
    EXPECT_EQ(platform::readScreens(root).size(), 2u);

    // Turning the mirror source off gives the mirroring display its own image back.
    DisplayServer server(root);
    DisplayConfigurationRef configuration;
    // A configuration works as a transaction: begin fills the reference, configure calls stage
    // changes, and complete applies them with the chosen scope.
    ASSERT_EQ(server.beginConfiguration(configuration), 0);
    ASSERT_EQ(server.configureEnabled(configuration, 2, false), 0);
    ASSERT_EQ(server.completeConfiguration(configuration, ConfigureScope::permanent), 0);
    // Disabling display 2 clears mirrorOf on the twin that mirrored it, so the twin becomes a
    // screen of its own.
    EXPECT_EQ(platform::findDisplay(mirror)->mirrorOf, 0u);
    std::vector<DisplayID> numbers;
    for (const auto& screen : platform::readScreens(root)) numbers.push_back(screen.number);
    EXPECT_EQ(numbers, (std::vector<DisplayID>{mirror, 1})); // the twin sits at the origin it copied
}

TEST(DisplayServer, ACancelledOrClosedConfigurationChangesNothing) {
    TempMachine machine;
    DisplayServer server(machine.root());
    DisplayConfigurationRef configuration;
    ASSERT_EQ(server.beginConfiguration(configuration), 0);
    ASSERT_EQ(server.configureOrigin(configuration, 2, 5, 5), 0);
    // Cancelling drops the staged origin change and closes the configuration.
    ASSERT_EQ(server.cancelConfiguration(configuration), 0);
    // A closed configuration is refused by complete and by configure alike, both with
    // displayIllegalArgument.
    EXPECT_EQ(server.completeConfiguration(configuration, ConfigureScope::permanent), platform::displayIllegalArgument);
    EXPECT_EQ(server.configureOrigin(configuration, 2, 5, 5), platform::displayIllegalArgument);
    // Display 2 keeps its default origin x of 1512, just right of the 1512-wide built-in panel.
    EXPECT_EQ(platform::findDisplay(2)->originX, 1512);
}

} // namespace
} // namespace kivo::test::display

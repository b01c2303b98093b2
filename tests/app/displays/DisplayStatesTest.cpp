// The lifetimes of what kivo holds per listed display: a spell online ends whole when the ID no longer
// names the same online display, extended range outlasts an offline spell of a shown panel, and a gone
// display's queue goes only once its work is done.
#include "displays/DisplayStates.h"

#include "DisplayFixtures.h"
#include "common/VirtualTime.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using test::display;

const auto builtIn = display({.id = 1, .builtin = true});
const auto builtInOff = display({.id = 1, .builtin = true, .online = false});
const auto monitor = display({.id = 2, .serial = 77, .x = 1920});

TEST(DisplayStates, ASpellEndsWholeWhenItsIDNoLongerNamesTheSameOnlineDisplay) {
    struct Case {
        const char* name;
        std::vector<DisplayRecord> next;
        bool ended;
    };
    for (const auto& c : {
             Case{"listed online again", {builtIn, monitor}, false},
             Case{"offline", {builtIn, display({.id = 2, .serial = 77, .x = 1920, .online = false})}, true},
             Case{"unplugged", {builtIn}, true},
             Case{"another monitor under the ID", {builtIn, display({.id = 2, .serial = 78, .x = 1920})}, true},
         }) {
        SCOPED_TRACE(c.name);
        DisplayStates states;
        states.applyList({builtIn, monitor}, {builtIn, monitor});
        auto& spell = *states.spell(2);
        spell.level = 0.4;
        spell.ddcReport = DDCControlsReport{true, {}};
        spell.powerRead = true;
        spell.input = 15;
        spell.revision = states.nextRevision();

        auto ended = states.applyList(c.next, c.next);
        EXPECT_EQ(ended, c.ended ? std::vector<std::uint32_t>{2} : std::vector<std::uint32_t>{});
        const auto* after = states.spell(2);
        if (c.ended) {
            // Back online, nothing of the spell before is there.
            states.applyList({builtIn, monitor}, {builtIn, monitor});
            after = states.spell(2);
            ASSERT_NE(after, nullptr);
            EXPECT_FALSE(after->level || after->ddcReport || after->powerRead || after->input);
            EXPECT_EQ(after->revision, 0u);
        } else {
            ASSERT_NE(after, nullptr);
            EXPECT_EQ(after->level, 0.4);
            EXPECT_EQ(after->input, 15);
        }
        EXPECT_TRUE(states.spell(1)) << "the other display's spell goes on";
        EXPECT_EQ(states.levels(),
                  c.ended ? (std::map<std::uint32_t, double>{}) : (std::map<std::uint32_t, double>{{2, 0.4}}));
    }
}

TEST(DisplayStates, ExtendedRangeLastsThroughAnOfflineSpellOfAShownPanelAndGoesWithItsRecord) {
    DisplayStates states;
    states.applyList({builtIn}, {builtIn});
    states.find(1)->extendedCapable = true;

    states.applyList({builtInOff}, {builtInOff});
    EXPECT_EQ(states.spell(1), nullptr);
    EXPECT_EQ(states.extendedCapableIDs(), (std::set<std::uint32_t>{1})) << "the badge stays while off";
    states.applyList({builtIn}, {builtIn});
    EXPECT_EQ(states.extendedCapableIDs(), (std::set<std::uint32_t>{1}));

    // Off and not shown, or unplugged: gone.
    states.applyList({builtInOff}, {});
    EXPECT_TRUE(states.extendedCapableIDs().empty());
    states.find(1)->extendedCapable = true;
    states.applyList({}, {});
    EXPECT_EQ(states.find(1), nullptr);
    EXPECT_TRUE(states.extendedCapableIDs().empty());
}

// A probe's answer speaks for the panels on screen when it started: one that came on screen later, or
// is off, keeps what it had, and its held level waits for a probe of its own.
TEST(DisplayStates, AHeadroomAnswerSpeaksOnlyForThePanelsOnScreenWhenItsProbeStarted) {
    DisplayStates states;
    states.applyList({builtIn, monitor}, {builtIn, monitor});
    const auto first = states.startProbe();
    EXPECT_TRUE(states.extendedRangeUnknown(1));
    EXPECT_FALSE(states.extendedRangeUnknown(2)) << "only built-in panels wait for it";
    auto answer = states.applyProbe({1}, first);
    EXPECT_EQ(answer.answered, (std::set<std::uint32_t>{1}));
    EXPECT_TRUE(answer.capabilityChanged);
    EXPECT_EQ(states.extendedCapableIDs(), (std::set<std::uint32_t>{1}));

    // Off, a probe starts; the panel is back on and sets a level before that probe answers.
    states.applyList({builtInOff, monitor}, {builtInOff, monitor});
    const auto whileOff = states.startProbe();
    EXPECT_TRUE(states.applyProbe({}, whileOff).answered.empty());
    EXPECT_EQ(states.extendedCapableIDs(), (std::set<std::uint32_t>{1})) << "the probe sees only screens";
    const auto lateOff = states.startProbe();
    states.applyList({builtIn, monitor}, {builtIn, monitor});
    const auto backOn = states.startProbe();
    states.spell(1)->held = true;

    answer = states.applyProbe({}, lateOff);
    EXPECT_FALSE(answer.capabilityChanged);
    EXPECT_TRUE(answer.answered.empty());
    EXPECT_EQ(states.extendedCapableIDs(), (std::set<std::uint32_t>{1}));
    EXPECT_TRUE(states.extendedRangeUnknown(1));
    EXPECT_FALSE(states.probeSpeaksFor(1, lateOff));

    answer = states.applyProbe({1}, backOn);
    EXPECT_EQ(answer.answered, (std::set<std::uint32_t>{1}));
    EXPECT_EQ(answer.held, (std::set<std::uint32_t>{1}));
    EXPECT_FALSE(states.extendedRangeUnknown(1));
    // An answer with no probe named speaks for every display on screen.
    EXPECT_TRUE(states.applyProbe({}, std::nullopt).capabilityChanged);
    EXPECT_TRUE(states.extendedCapableIDs().empty());
}

TEST(DisplayStates, AGoneDisplaysQueueGoesOnceItsWorkIsDoneAndServesItAgainMeanwhile) {
    VirtualScheduler pool;
    auto queueOf = [&](DisplayStates& states, std::uint32_t id) -> Scheduler& {
        auto& slot = states.queueSlot(id);
        if (!slot) slot = std::make_unique<PooledSerialQueue>("com.kivokit.app.display." + std::to_string(id), pool);
        return *slot;
    };
    DisplayStates states;
    states.applyList({builtIn, monitor}, {builtIn, monitor});
    auto& queue = queueOf(states, 2);
    queueOf(states, 1);
    queue.post([] {});

    states.applyList({builtIn}, {builtIn});
    EXPECT_EQ(states.queueIDs(), (std::set<std::uint32_t>{1, 2})) << "busy: it waits for a later list";
    // Back while its work still waits: the same queue, so the new work runs after the old.
    states.applyList({builtIn, monitor}, {builtIn, monitor});
    EXPECT_EQ(&queueOf(states, 2), &queue);

    states.applyList({builtIn}, {builtIn});
    EXPECT_EQ(states.queueIDs(), (std::set<std::uint32_t>{1, 2}));
    pool.runUntilIdle();
    states.applyList({builtIn}, {builtIn});
    EXPECT_EQ(states.queueIDs(), (std::set<std::uint32_t>{1}));

    // A queue asked for by an ID no list names, and one of a display that is off, go at the next list once idle.
    queueOf(states, 9);
    states.applyList({builtInOff}, {builtInOff});
    EXPECT_EQ(states.queueIDs(), (std::set<std::uint32_t>{}));
}

} // namespace
} // namespace kivo

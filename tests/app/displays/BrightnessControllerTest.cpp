#include "displays/DisplayController.h"

#include "DisplayTestBase.h"
#include "core/base/AppSupport.h"
#include "core/process/CommandRunner.h"
#include "platform/control/DdcMonitorControl.h"
#include "platform/control/DisplayServerControl.h"
#include "platform/services/DdcMonitor.h"
#include "platform/services/UserFiles.h"
#include "support/app/ControllerTest.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <deque>
#include <limits>

namespace kivo {
namespace {

using test::display;
using test::FakeBrightnessService;
const std::string builtInKey = "built-in-1552-41234";
const std::string externalKey = "external-7789-23306-77";

// A controller on virtual time with the built-in display 1 on the fake service and the external display
// 2 behind the brightness tool, whose answers each test scripts.
class BrightnessControllerTest : public test::FakeServiceDisplaysTest {
  protected:
    BrightnessControllerTest() {
        list({builtIn, external});
        runner.answer(xdrTool, {"--probe"}, "[]");
        runner.fail(brightnessTool, {"controls", "2"}, "The display does not answer DDC/CI.");
        runner.answer(brightnessTool, {"probe", "2"}, R"({"hardware":false,"value":null,"max":null})");
        service.levels[1] = 0.5f;
    }
    ~BrightnessControllerTest() override { controller.reset(); }

    void start() {
        FakeServiceDisplaysTest::start([this](std::uint32_t id, double level) { shown.emplace_back(id, level); });
    }
    // The external display as a DDC monitor whose brightness reads `value` of a maximum of 100.
    void externalOverDDC(double value) {
        runner.answer(brightnessTool, {"probe", "2"},
                      R"({"hardware":true,"value":)" + std::to_string(value) + R"(,"max":100})");
    }
    // Scripts "set 2 LEVEL 100" for every level the tool can be sent.
    void answerEverySet() {
        for (int thousandths = 0; thousandths <= 1000; ++thousandths)
            runner.answer(brightnessTool, {"set", "2", hardwareLevelArgument(thousandths / 1000.0), "100"}, "ok");
    }
    double level(std::uint32_t id) const { return controller->brightness().at(id); }
    // kivo started with the extended-range panel and a monitor, the panel one key step up from 0.75: its
    // level 0.6875; returns the hardware level that stands for it.
    float startWithThePanelOneStepUp() {
        service.levels[1] = 0.75f;
        list({builtIn, external});
        start();
        controller->stepBrightness(true, false);
        time.advance(Seconds(1));
        EXPECT_EQ(level(1), 0.6875);
        return service.levels[1];
    }
    // The level lines a helper got on its standard input.
    static std::vector<std::string> lines(const test::FakeChild& child) {
        std::vector<std::string> result;
        std::string line;
        for (char c : child.input) {
            if (c == '\n') {
                result.push_back(line);
                line.clear();
            } else {
                line += c;
            }
        }
        return result;
    }

    std::vector<std::pair<std::uint32_t, double>> shown;
};

TEST_F(BrightnessControllerTest, AKeyStepMovesTheBuiltInDisplayShowsTheIndicatorAndSavesOnceAfterABurst) {
    start();
    ASSERT_EQ(level(1), 0.5) << "the service's level is published";
    EXPECT_TRUE(controller->brightnessKeyCaptureState());

    controller->stepBrightness(true, false);
    EXPECT_EQ(level(1), 0.5625) << "published at once";
    EXPECT_EQ(shown, (std::vector<std::pair<std::uint32_t, double>>{{1, 0.5625}}));
    time.advance(Seconds(0.1));
    EXPECT_EQ(service.sets, (std::vector<float>{0.56f})) << "within 0.003 of the target counts as arrived";
    EXPECT_EQ(service.changes, 1);
    EXPECT_TRUE(controller->brightnessPending().empty());

    controller->stepBrightness(true, true);
    controller->stepBrightness(false, false);
    EXPECT_EQ(level(1), 0.5625);
    EXPECT_EQ(controller->profileDocument().lastKnown.at(builtInKey).brightness, 0.5625);
    auto profiles = appSupportDirectory() / displayProfilesFileName;
    time.advance(Seconds(0.45));
    EXPECT_FALSE(std::filesystem::exists(profiles)) << "no write per key";
    time.advance(Seconds(0.1));
    EXPECT_EQ(loadDisplayProfiles(profiles).lastKnown.at(builtInKey).brightness, 0.5625);
}

TEST_F(BrightnessControllerTest, KeysDoNothingWithoutAnEligibleBuiltInDisplay) {
    struct Case {
        const char* name;
        std::function<void()> arrange;
    };
    const Case cases[] = {
        {"opted out",
         [&] {
             defaults.set(brightnessDisabledDisplaysKey,
                          platform::DefaultValue::array({platform::DefaultValue::string(builtInKey)}));
         }},
        {"no known brightness", [&] { service.levels.erase(1); }},
        {"offline",
         [&] {
             auto offline = display({.id = 1, .builtin = true, .online = false});
             runner.answer(displayTool, {"list"}, encodeDisplayList({offline, external}));
             system.show({offline, external});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.arrange();
        start();
        EXPECT_FALSE(controller->brightnessKeyCaptureState());
        controller->stepBrightness(true, false);
        time.runUntilIdle();
        EXPECT_TRUE(shown.empty());
        EXPECT_TRUE(service.sets.empty());
        controller.reset();
        defaults.remove(brightnessDisabledDisplaysKey);
        service.levels[1] = 0.5f;
        runner.answer(displayTool, {"list"}, encodeDisplayList({builtIn, external}));
        system.show({builtIn, external});
    }
}

TEST_F(BrightnessControllerTest, LevelsAreClampedAndDisplaysThatAreNotListedAreLeftAlone) {
    start();
    const std::pair<double, double> cases[] = {
        {-0.2, 0.0}, {1.7, 1.0}, {std::numeric_limits<double>::quiet_NaN(), 0.0}, {0.25, 0.25}};
    for (auto [asked, published] : cases) {
        controller->setBrightness(builtIn, false, asked);
        EXPECT_EQ(level(1), published) << asked;
    }
    auto other = display({.id = 9, .serial = 5});
    controller->setBrightness(other, true, 0.3);
    auto renamed = display({.id = 2, .serial = 78});
    controller->setBrightness(renamed, true, 0.3);
    EXPECT_FALSE(controller->brightness().count(9));
    EXPECT_EQ(level(2), 1.0) << "a different display now under ID 2";
}

TEST_F(BrightnessControllerTest, ANewerEditTakesOverASweepAtItsNextStep) {
    service.levels[1] = 0.2f;
    start();
    controller->setBrightness(builtIn, true, 0.9);
    time.runUntilIdle();
    ASSERT_EQ(service.sets.size(), 1u);
    controller->setBrightness(builtIn, true, 0.3);
    time.advance(Seconds(1));
    EXPECT_EQ(service.sets, (std::vector<float>{0.26f, 0.3f})) << "the second sweep starts where the first stopped";
    EXPECT_TRUE(controller->brightnessPending().empty());
    EXPECT_EQ(level(1), 0.3);

    service.refuse = true;
    controller->setBrightness(builtIn, true, 0.7);
    time.advance(Seconds(1));
    EXPECT_EQ(controller->message(), "Unable to change display brightness.");
    EXPECT_EQ(level(1), 0.7) << "the published level stays where the user put it";
}

// A key whose level the panel refused, and whose read-back failed too, leaves the panel where it was:
// once the service answers again the next key steps from there, up or down, on a plain panel and on one
// with extended range.
TEST_F(BrightnessControllerTest, AfterAChangeAndItsReadBackFailedTheNextKeyStepsFromTheRealLevel) {
    struct Case {
        const char* name;
        bool extended;
        bool up;
    };
    for (const auto& c : {Case{"plain, down", false, false}, Case{"plain, up", false, true},
                          Case{"extended range, down", true, false}, Case{"extended range, up", true, true}}) {
        SCOPED_TRACE(c.name);
        runner.answer(xdrTool, {"--probe"}, c.extended ? R"([{"displayId":1,"maxEDR":16.0}])" : "[]");
        // The slider level 0.5 either way.
        service.levels[1] = c.extended ? 0.52f : 0.5f;
        start();
        const double real = level(1);
        ASSERT_NEAR(real, 0.5, 1e-6);
        const auto overlay = controller->overlayLevels();
        const double expected = brightnessStep(c.up, false, real);

        service.refuse = service.refuseReads = true;
        controller->stepBrightness(!c.up, false);
        time.advance(Seconds(1));
        ASSERT_EQ(controller->message(), "Unable to change display brightness.");
        service.refuse = service.refuseReads = false;

        controller->stepBrightness(c.up, false);
        time.advance(Seconds(1));
        EXPECT_EQ(level(1), expected);
        auto hardware = c.extended ? combinedXDRLevels(expected).hardware : expected;
        EXPECT_NEAR(service.levels[1], hardware, 0.003);
        EXPECT_EQ(controller->overlayLevels(), overlay);
        controller.reset();
        service.sets.clear();
        children.children.clear();
    }
}

TEST_F(BrightnessControllerTest, ABuiltInSweepStepsFromTheObservedLevelAndStopsWithinThreeThousandths) {
    struct Case {
        const char* name;
        std::optional<float> observed;
        double target;
        std::vector<double> writes;
    };
    const Case cases[] = {
        {"up", 0.2f, 0.9, {0.26, 0.32, 0.38, 0.44, 0.5, 0.56, 0.62, 0.68, 0.74, 0.8, 0.86, 0.9}},
        {"nothing observed: one write at the target", std::nullopt, 0.3, {0.3}},
        {"already there", 0.5015f, 0.5, {}},
        {"the whole range",
         0.0f,
         1.0,
         {0.06, 0.12, 0.18, 0.24, 0.3, 0.36, 0.42, 0.48, 0.54, 0.6, 0.66, 0.72, 0.78, 0.84, 0.9, 0.96, 1.0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.observed)
            service.levels[1] = *c.observed;
        else
            service.levels.erase(1);
        start();
        controller->setBrightness(builtIn, false, c.target);
        time.advance(hardwareStepInterval * 0.5);
        EXPECT_LE(service.sets.size(), 1u) << "one write a frame";
        time.advance(Seconds(1));
        ASSERT_EQ(service.sets.size(), c.writes.size());
        for (std::size_t i = 0; i < c.writes.size(); ++i) EXPECT_NEAR(service.sets[i], c.writes[i], 1e-6) << i;
        EXPECT_TRUE(controller->brightnessPending().empty());
        controller.reset();
        service.sets.clear();
    }
}

TEST_F(BrightnessControllerTest, AnExternalMonitorIsSweptThroughTheToolWithItsMaximum) {
    externalOverDDC(1.0);
    start();
    ASSERT_TRUE(controller->softwareBrightnessIDs().empty());
    EXPECT_EQ(controller->ddcBrightnessMaximum().at(2), 100);
    answerEverySet();
    auto before = runner.calls().size();
    controller->setBrightness(external, true, 0.05);
    time.advance(Seconds(1));
    Commands sets;
    for (std::size_t i = before; i < runner.calls().size(); ++i) sets.push_back(runner.calls()[i].arguments);
    Commands expected;
    for (const char* level : {"0.900", "0.800", "0.700", "0.600", "0.500", "0.400", "0.300", "0.200", "0.100", "0.050"})
        expected.push_back({"set", "2", level, "100"});
    EXPECT_EQ(sets, expected);
    EXPECT_EQ(runner.calls()[before].timeout, Seconds(10));
    EXPECT_EQ(controller->observedHardwareBrightness().at(2), 0.05);
    EXPECT_EQ(controller->message(), "");
}

TEST_F(BrightnessControllerTest, AFailedOrMissingToolEndsTheChangeWithAMessageAndAFreshProbe) {
    struct Case {
        const char* name;
        std::function<void()> breakTool;
        const char* message;
    };
    const Case cases[] = {
        {"fails",
         [&] {
             runner.fail(brightnessTool, {"set", "2", "0.900", "100"}, "The display rejected the DDC command.");
         },
         "The display rejected the DDC command."},
        {"missing", [&] { runner.removeTool("kivo-brightness-helper"); },
         "Executable not found: kivo-brightness-helper"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        externalOverDDC(1.0);
        start();
        c.breakTool();
        auto probes = callsOf("probe").size();
        controller->setBrightness(external, true, 0.5);
        time.advance(Seconds(1));
        EXPECT_EQ(controller->message(), c.message);
        EXPECT_EQ(controller->observedHardwareBrightness().at(2), 1.0) << "nothing was recorded as written";
        EXPECT_TRUE(controller->brightnessPending().empty());
        if (std::string(c.name) == "fails") {
            EXPECT_EQ(callsOf("probe").size(), probes + 1);
        }
        controller.reset();
        runner.clear();
        runner.answer(displayTool, {"list"}, encodeDisplayList({builtIn, external}));
        runner.answer(xdrTool, {"--probe"}, "[]");
        runner.fail(brightnessTool, {"controls", "2"}, "The display does not answer DDC/CI.");
    }
}

TEST_F(BrightnessControllerTest, ProbeResultsChooseTheBackEndAndFollowChangesMadeElsewhere) {
    start();
    ASSERT_EQ(controller->softwareBrightnessIDs(), (std::set<std::uint32_t>{2})) << "neither value nor hardware";
    EXPECT_EQ(level(2), 1.0);

    controller->applyBrightnessProbe(external, std::nullopt, true, std::nullopt);
    EXPECT_TRUE(controller->softwareBrightnessIDs().empty());
    EXPECT_EQ(controller->ddcBrightnessMaximum().at(2), 0);
    EXPECT_EQ(level(2), 1.0);

    controller->applyBrightnessProbe(external, 100, false, 0.4);
    EXPECT_EQ(level(2), 0.4) << "never edited: the reading is published";
    EXPECT_EQ(controller->ddcBrightnessMaximum().at(2), 100);

    runner.answer(brightnessTool, {"set", "2", "0.300", "100"}, "ok");
    controller->setBrightness(external, false, 0.3);
    controller->applyBrightnessProbe(external, 100, false, 0.8);
    EXPECT_EQ(level(2), 0.3) << "the application's own change is pending";
    time.advance(Seconds(0.5));
    controller->applyBrightnessProbe(external, 100, false, 0.8);
    EXPECT_EQ(level(2), 0.3) << "within 1.5 s of the edit";
    EXPECT_EQ(controller->observedHardwareBrightness().at(2), 0.8);
    time.advance(Seconds(1.1));
    controller->applyBrightnessProbe(external, 100, false, 0.8);
    EXPECT_EQ(level(2), 0.8);

    controller->applyBrightnessProbe(builtIn, std::nullopt, false, std::nullopt);
    EXPECT_EQ(level(1), 0.5) << "a built-in display is never made a software display";
}

TEST_F(BrightnessControllerTest, TheHoldAfterAnEditCountsUptimeFromTheNewestEditOnly) {
    start();
    controller->applyBrightnessProbe(external, 100, false, 0.4);
    ASSERT_EQ(level(2), 0.4);
    answerEverySet();
    controller->setBrightness(external, false, 0.3);
    time.advance(Seconds(1));
    controller->setBrightness(external, false, 0.35);
    time.advance(Seconds(1));
    ASSERT_TRUE(controller->brightnessPending().empty());

    controller->applyBrightnessProbe(external, 100, false, 0.8);
    EXPECT_EQ(level(2), 0.35) << "2 s after the first edit, but the newer one holds";
    time.sleepFor(Seconds(600));
    controller->applyBrightnessProbe(external, 100, false, 0.8);
    EXPECT_EQ(level(2), 0.35) << "a sleep moves the wall and continuous clocks, not the hold";
    time.advance(Seconds(0.5));
    controller->applyBrightnessProbe(external, 100, false, 0.8);
    EXPECT_EQ(level(2), 0.35) << "exactly 1.5 s is not more than 1.5 s";
    time.advance(Seconds(0.001));
    controller->applyBrightnessProbe(external, 100, false, 0.8);
    EXPECT_EQ(level(2), 0.8);
}

TEST_F(BrightnessControllerTest, ADimmedSoftwareDisplayFoundToHaveHardwareMovesItsLevelToTheHardware) {
    start();
    controller->setBrightness(external, true, 0.4);
    time.advance(Seconds(1));
    ASSERT_EQ(controller->overlayLevels().at(2), 0.4);
    answerEverySet();
    controller->applyBrightnessProbe(external, 100, false, 0.8);
    time.advance(Seconds(1));
    EXPECT_EQ(callsOf("set").back(), (std::vector<std::string>{"set", "2", "0.400", "100"}));
    EXPECT_EQ(callsOf("set").size(), 4u);
    EXPECT_EQ(level(2), 0.4);
    EXPECT_EQ(controller->overlayLevels().at(2), 1.0) << "neutral once the hardware is there";
    time.advance(Seconds(2));
    EXPECT_FALSE(controller->hasOverlayHelper(2));
}

// A monitor whose DDC stops answering (a twin makes it ambiguous) falls back to the overlay: its picture
// stays at the hardware level it had, with the overlay neutral, so the slider starts from there and
// moving it up never darkens the picture.
TEST_F(BrightnessControllerTest, AMonitorFallingBackToSoftwareStartsFromItsNeutralOverlay) {
    externalOverDDC(0.3);
    start();
    ASSERT_EQ(level(2), 0.3);
    controller->applyBrightnessProbe(external, std::nullopt, false, std::nullopt);
    ASSERT_EQ(controller->softwareBrightnessIDs(), (std::set<std::uint32_t>{2}));
    EXPECT_EQ(level(2), 1.0) << "what the overlay does now: nothing";
    controller->setBrightness(external, true, level(2) - 0.1);
    controller->setBrightness(external, true, level(2) + 0.05);
    time.advance(Seconds(1));
    EXPECT_NEAR(controller->overlayLevels().at(2), 0.95, 1e-9) << "up from 0.9 is brighter than 0.9";
}

TEST_F(BrightnessControllerTest, ExtendedDynamicRangeDimsWithTheOverlayAtOnceAndBrightensItLast) {
    runner.answer(xdrTool, {"--probe"}, R"([{"displayId":1,"maxEDR":16.0},{"displayId":2,"maxEDR":1.0}])");
    start();
    ASSERT_EQ(controller->extendedCapableIDs(), (std::set<std::uint32_t>{1}));
    ASSERT_EQ(children.children.size(), 1u);
    auto& helper = *children.children[0];
    EXPECT_EQ(helper.options.path, test::FakeCommandRunner::toolPath("kivo-color-helper"));
    EXPECT_EQ(helper.options.arguments, (std::vector<std::string>{"1", "1.0"}));
    EXPECT_NEAR(level(1), extendedLevelFromHardware(0.5), 1e-12) << "the reading, mapped back";

    controller->setBrightness(builtIn, true, 0.5);
    time.advance(Seconds(1));
    controller->setBrightness(builtIn, true, 0.1);
    EXPECT_EQ(controller->overlayLevels().at(1), 0.95) << "dimming starts before the hardware moves";
    time.advance(Seconds(1));
    EXPECT_NEAR(controller->overlayLevels().at(1), 0.1 / 0.15, 1e-12);
    EXPECT_FLOAT_EQ(service.levels[1], 0.04f);

    controller->setBrightness(builtIn, true, 0.5);
    time.advance(Seconds(1.0 / 60));
    EXPECT_NEAR(controller->overlayLevels().at(1), 0.1 / 0.15, 1e-12) << "held until the hardware arrives";
    time.advance(Seconds(1));
    EXPECT_FLOAT_EQ(service.levels[1], 0.52f);
    EXPECT_EQ(controller->overlayLevels().at(1), 1.0);
    EXPECT_EQ(lines(helper).back(), "1.0");
    EXPECT_EQ(helper.terminateCalls, 0) << "stays at neutral on an extended-range display";
}

// Mirroring on and off: the panel that mirrors has no screen of its own, so the headroom probe does not
// list it; it is still the same panel at the same level, so its back-end, badges and slider stay.
TEST_F(BrightnessControllerTest, MirroringLeavesTheBuiltInPanelsExtendedRangeAndLevelAsTheyWere) {
    bool mirroring = false;
    runner.respond(xdrTool, {"--probe"},
                   [&] { return std::string(mirroring ? "[]" : R"([{"displayId":1,"maxEDR":16.0}])"); });
    start();
    ASSERT_EQ(controller->extendedCapableIDs(), (std::set<std::uint32_t>{1}));
    const auto before = level(1);
    for (bool on : {true, false, true}) {
        SCOPED_TRACE(on ? "mirroring on" : "mirroring off");
        mirroring = on;
        auto panel = display({.id = 1, .builtin = true, .mirrorOf = on ? 2u : 0u});
        list({panel, external});
        if (on) system.screens = {2};
        controller->refreshDisplays(true);
        time.advance(Seconds(31));
        EXPECT_EQ(controller->extendedCapableIDs(), (std::set<std::uint32_t>{1}));
        EXPECT_EQ(level(1), before);
        EXPECT_FALSE(controller->softwareBrightnessIDs().count(1));
    }
}

// The extended-range built-in panel turned off and on again comes back at the level it had, cycle after
// cycle and across a restart while it is off, whether the headroom probe answers before its remembered
// level is put back or only after; while it is off it keeps its back-end.
TEST_F(BrightnessControllerTest, ABuiltInPanelTurnedOffAndOnComesBackExactlyWhicheverAnswersFirst) {
    const auto offline = display({.id = 1, .builtin = true, .online = false});
    for (bool probeLate : {false, true}) {
        SCOPED_TRACE(probeLate ? "the probe answers after the level is put back" : "the probe answers first");
        bool panelOn = true;
        runner.respond(xdrTool, {"--probe"}, [&] {
            // Everything else the new list started runs first, the remembered level included.
            if (panelOn && probeLate) time.background().runUntilIdle();
            return std::string(panelOn ? R"([{"displayId":1,"maxEDR":16.0}])" : "[]");
        });
        const float hardware = startWithThePanelOneStepUp();
        ASSERT_NEAR(hardware, combinedXDRLevels(0.6875).hardware, 1e-6);

        for (int cycle = 0; cycle < 3; ++cycle) {
            SCOPED_TRACE(cycle);
            panelOn = false;
            list({offline, external});
            controller->refreshDisplays(true);
            time.advance(Seconds(1));
            EXPECT_EQ(controller->extendedCapableIDs(), (std::set<std::uint32_t>{1})) << "the badge stays while off";
            if (cycle == 2) {
                // A new run that never saw the panel on.
                controller.reset();
                start();
            }
            panelOn = true;
            list({builtIn, external});
            controller->refreshDisplays(true);
            // Past the hold after the layout and through two timer refreshes, which read the panel back.
            time.advance(Seconds(61));
            EXPECT_NEAR(service.levels[1], hardware, 1e-6);
            EXPECT_NEAR(level(1), 0.6875, 1e-6);
            EXPECT_EQ(controller->profileDocument().lastKnown.at(builtInKey).brightness, 0.6875);
            EXPECT_EQ(controller->extendedCapableIDs(), (std::set<std::uint32_t>{1}));
        }
        controller.reset();
        std::filesystem::remove(appSupportDirectory() / displayProfilesFileName);
        service.sets.clear();
    }
}

// No level of the extended-range built-in panel drifts: below the hardware's bottom (the overlay dims),
// within its range, or above its top (the overlay boosts), the panel keeps its level, the hardware and
// overlay halves of it and its remembered level across a relaunch, mirroring on and off, and turning it
// off and on, whether the headroom probe or the panel's reading is taken in first.
TEST_F(BrightnessControllerTest, NoLevelOfTheBuiltInPanelDriftsAcrossARelaunchMirroringOrTurningItOffAndOn) {
    const auto offline = display({.id = 1, .builtin = true, .online = false});
    bool panelOn = true;
    bool mirroring = false;
    bool readingFirst = false;
    runner.respond(xdrTool, {"--probe"}, [&] {
        if (readingFirst) {
            auto& panelQueue = time.serial(DisplayController::builtInDisplaysQueueLabel);
            for (int pass = 0; pass < 3; ++pass) {
                panelQueue.runUntilIdle();
                time.main().runUntilIdle();
            }
        }
        return std::string(panelOn && !mirroring ? R"([{"displayId":1,"maxEDR":16.0}])" : "[]");
    });
    const std::vector<std::pair<std::string, std::function<void()>>> events = {
        {"a relaunch",
         [&] {
             controller.reset();
             start();
         }},
        {"mirroring on and off",
         [&] {
             for (bool on : {true, false}) {
                 mirroring = on;
                 list({display({.id = 1, .builtin = true, .mirrorOf = on ? 2u : 0u}), external});
                 if (on) system.screens = {2};
                 controller->refreshDisplays(true);
                 time.advance(Seconds(31));
             }
         }},
        {"turning it off and on",
         [&] {
             panelOn = false;
             list({offline, external});
             controller->refreshDisplays(true);
             time.advance(Seconds(1));
             panelOn = true;
             list({builtIn, external});
             controller->refreshDisplays(true);
         }},
    };
    for (double chosen : {0.0625, 0.5, 0.875, 0.9375, 1.0}) {
        for (bool first : {false, true}) {
            for (const auto& [name, event] : events) {
                SCOPED_TRACE(std::to_string(chosen) + " " + name + (first ? ", its reading first" : ""));
                service.levels[1] = 0.75f;
                list({builtIn, external});
                start();
                controller->setBrightness(builtIn, true, chosen);
                time.advance(Seconds(2));
                const auto split = combinedXDRLevels(chosen);
                auto holds = [&](const char* when) {
                    SCOPED_TRACE(when);
                    EXPECT_NEAR(level(1), chosen, 1e-6);
                    EXPECT_EQ(controller->profileDocument().lastKnown.at(builtInKey).brightness, chosen);
                    EXPECT_NEAR(service.levels[1], split.hardware, 1e-6);
                    auto overlay = controller->overlayLevels().find(1);
                    EXPECT_NEAR(overlay != controller->overlayLevels().end() ? overlay->second : 1.0, split.overlay,
                                1e-9);
                };
                holds("before");
                readingFirst = first;
                event();
                // Past the hold after the layout and through two timer refreshes, which read the panel back.
                time.advance(Seconds(61));
                holds("after");
                readingFirst = false;
                controller.reset();
                std::filesystem::remove(appSupportDirectory() / displayProfilesFileName);
            }
        }
    }
}

// A headroom probe that started while the panel was off and answers only once it is back on (and a newer
// probe has started) saw no panel: it neither takes the panel's extended range away nor moves its level.
TEST_F(BrightnessControllerTest, AProbeStartedWhileTheBuiltInPanelWasOffSaysNothingOfItOnceItIsBackOn) {
    const auto offline = display({.id = 1, .builtin = true, .online = false});
    bool panelOn = true;
    bool answerLate = false;
    runner.respond(xdrTool, {"--probe"}, [&] {
        if (!std::exchange(answerLate, false))
            return std::string(panelOn ? R"([{"displayId":1,"maxEDR":16.0}])" : "[]");
        // The panel comes back on and its list is applied (a newer probe starts) before this answer arrives.
        panelOn = true;
        list({builtIn, external});
        time.main().post([&] { controller->refreshDisplays(true); });
        time.main().runUntilIdle();
        time.background().runUntilIdle();
        // The new list is applied and the panel read back while the newer probe waits its turn.
        auto& panelQueue = time.serial(DisplayController::builtInDisplaysQueueLabel);
        for (int pass = 0; pass < 5; ++pass) {
            time.main().runUntilIdle();
            panelQueue.runUntilIdle();
        }
        // The remembered level is put back while the panel's range is not known yet: held for the newer probe.
        controller->setBrightness(builtIn, true, 0.6875);
        time.main().runUntilIdle();
        return std::string("[]");
    });
    const float hardware = startWithThePanelOneStepUp();

    panelOn = false;
    list({offline, external});
    controller->refreshDisplays(true);
    time.advance(Seconds(1));
    answerLate = true;
    service.sets.clear();
    std::vector<double> published;
    QObject::connect(controller.get(), &DisplayController::changed, [&] {
        if (controller->brightness().count(1)) published.push_back(controller->brightness().at(1));
    });
    controller->refreshDisplays(true);
    time.advance(Seconds(61));
    ASSERT_FALSE(answerLate) << "the late probe ran";
    for (double shown : published) EXPECT_NEAR(shown, 0.6875, 1e-6) << "the slider never showed another level";
    for (float set : service.sets) EXPECT_NEAR(set, hardware, 1e-6) << "the panel was never driven elsewhere";
    EXPECT_NEAR(service.levels[1], hardware, 1e-6);
    EXPECT_NEAR(level(1), 0.6875, 1e-6);
    EXPECT_EQ(controller->profileDocument().lastKnown.at(builtInKey).brightness, 0.6875);
    EXPECT_EQ(controller->extendedCapableIDs(), (std::set<std::uint32_t>{1}));
}

TEST_F(BrightnessControllerTest, ASoftwareDisplayIsDimmedStepByStepAndItsHelperEndsTwoSecondsAfterNeutral) {
    start();
    controller->setBrightness(external, true, 0.4);
    ASSERT_EQ(children.children.size(), 1u);
    auto& helper = *children.children[0];
    EXPECT_EQ(helper.options.path, xdrTool);
    EXPECT_EQ(helper.options.arguments, (std::vector<std::string>{"2", "0.95"}));
    EXPECT_EQ(helper.options.input, ChildStream::pipe);
    time.advance(Seconds(1));
    auto written = lines(helper);
    ASSERT_EQ(written.size(), 11u);
    EXPECT_EQ(written.front(), "0.8999999999999999");
    EXPECT_EQ(written.back(), "0.4");

    // The neutral line goes out 11 steps after the change, and the helper ends 2 s after it.
    controller->setBrightness(external, true, 1.0);
    time.advance(Seconds(0.5));
    EXPECT_EQ(lines(helper).back(), "1.0");
    time.advance(Seconds(1.5));
    EXPECT_EQ(helper.terminateCalls, 0);
    controller->setBrightness(external, true, 0.9);
    time.advance(Seconds(2.5));
    EXPECT_EQ(helper.terminateCalls, 0) << "a new level within 2 s keeps the helper";
    controller->setBrightness(external, true, 1.0);
    time.advance(Seconds(1.95));
    EXPECT_EQ(helper.terminateCalls, 0);
    time.advance(Seconds(0.1));
    EXPECT_EQ(helper.terminateCalls, 1);
    EXPECT_TRUE(helper.inputClosed);
    EXPECT_EQ(children.children.size(), 1u);
    EXPECT_EQ(controller->message(), "");
}

TEST_F(BrightnessControllerTest, AHelperThatStopsByItselfIsReportedButOneThatWasRemovedIsNot) {
    start();
    controller->setBrightness(external, true, 0.8);
    time.advance(Seconds(1));
    controller->setBrightnessControlEnabled(false, external);
    time.runUntilIdle();
    auto& removed = *children.children[0];
    EXPECT_EQ(removed.terminateCalls, 1);
    EXPECT_TRUE(removed.inputClosed);
    removed.exit(143);
    time.runUntilIdle();
    EXPECT_EQ(controller->message(), "");
    EXPECT_FALSE(controller->brightness().count(2)) << "the slider disappears";

    controller->setBrightnessControlEnabled(true, external);
    time.runUntilIdle();
    controller->setBrightness(external, true, 0.5);
    time.advance(Seconds(1));
    ASSERT_EQ(children.children.size(), 2u);
    auto probes = callsOf("probe").size();
    children.children[1]->exit(1);
    time.runUntilIdle();
    EXPECT_EQ(controller->message(), "Brightness control stopped unexpectedly.");
    EXPECT_EQ(callsOf("probe").size(), probes + 1);
    EXPECT_FALSE(controller->hasOverlayHelper(2));

    runner.removeTool("kivo-xdr-helper");
    controller->setBrightness(external, true, 0.3);
    time.runUntilIdle();
    EXPECT_EQ(controller->message(), "Software brightness is unavailable.");
}

TEST_F(BrightnessControllerTest, OptingOutStopsAChangeInFlightAndSurvivesARestart) {
    externalOverDDC(1.0);
    start();
    answerEverySet();
    controller->setBrightness(external, true, 0.2);
    time.advance(Seconds(1.0 / 60));
    controller->setBrightnessControlEnabled(false, builtIn);
    controller->setBrightnessControlEnabled(false, external);
    time.advance(Seconds(1));
    EXPECT_LE(callsOf("set").size(), 2u) << "stopped at its next step";
    EXPECT_TRUE(controller->brightness().empty());
    EXPECT_FALSE(controller->brightnessKeyCaptureState());
    auto stored = defaults.object(brightnessDisabledDisplaysKey);
    ASSERT_TRUE(stored);
    EXPECT_EQ(readTextSet(stored), (std::set<std::string>{builtInKey, externalKey}));
    EXPECT_EQ(stored->asArray().front().asString(), builtInKey) << "sorted";

    controller.reset();
    start();
    EXPECT_TRUE(controller->brightness().empty());
    auto probes = callsOf("probe").size();
    controller->setBrightnessControlEnabled(true, external);
    time.runUntilIdle();
    EXPECT_EQ(callsOf("probe").size(), probes + 1);
    EXPECT_EQ(level(2), 1.0);
}

// Another display listed under an identifier that a display had before starts afresh: nothing that was
// learnt about the old one (its level, what its probe found, its overlay) carries over.
TEST_F(BrightnessControllerTest, ADisplayUnderAReusedIdentifierStartsWithoutTheOldDisplaysState) {
    auto other = display({.id = 2, .serial = 78, .x = 1920});
    struct Case {
        const char* name;
        std::function<void()> beforeStart, afterStart;
    };
    const Case cases[] = {
        {"over DDC, probed", [&] { externalOverDDC(0.6); }, [] {}},
        {"dimmed by its overlay", [] {}, [&] { controller->setBrightness(external, true, 0.4); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        runner.answer(brightnessTool, {"probe", "2"}, R"({"hardware":false,"value":null,"max":null})");
        list({builtIn, external});
        c.beforeStart();
        start();
        c.afterStart();
        time.advance(Seconds(1));
        ASSERT_NE(level(2), 1.0);

        // The other display's probe finds nothing, so whatever it shows is what it started with.
        runner.answer(brightnessTool, {"probe", "2"}, R"({"hardware":false,"value":null,"max":null})");
        list({builtIn, other});
        controller->refreshDisplays(true);
        time.runUntilIdle();
        EXPECT_EQ(level(2), 1.0);
        EXPECT_FALSE(controller->observedHardwareBrightness().count(2));
        EXPECT_FALSE(controller->ddcBrightnessMaximum().count(2));
        EXPECT_FALSE(controller->overlayLevels().count(2));
        EXPECT_FALSE(controller->hasOverlayHelper(2));
        for (const auto& child : children.children) EXPECT_EQ(child->terminateCalls, 1) << "the old overlay ended";
        controller.reset();
        children.children.clear();
    }
}

// The threads the displays' queues share, all busy: nothing posted there runs until the test says so.
class BusyPool final : public Scheduler {
  public:
    explicit BusyPool(const Clock& clock) : clock_(clock) {}
    void post(Task task) override { tasks_.push_back(std::move(task)); }
    TaskHandle postAfter(Seconds, Task task) override {
        TaskHandle handle(std::make_shared<std::atomic<bool>>(false));
        post(cancellable(handle, std::move(task)));
        return handle;
    }
    const Clock& clock() const override { return clock_; }
    bool runOne() {
        if (tasks_.empty()) return false;
        auto task = std::move(tasks_.front());
        tasks_.pop_front();
        task();
        return true;
    }
    std::size_t waiting() const { return tasks_.size(); }

  private:
    const Clock& clock_;
    std::deque<Task> tasks_;
};

// A burst of plugged monitors fills the displays' shared threads with tool runs (probes, control reads,
// each of which can take seconds): a brightness key on the built-in panel reaches the panel without
// waiting for any of them. Counted: the pool's tasks that had to run before the key's level arrived.
TEST_F(BrightnessControllerTest, ABrightnessKeyOnTheBuiltInPanelNeverWaitsBehindWorkOnMonitors) {
    BusyPool pool(time.clock());
    auto environment = displayEnvironment({
        .defaults = defaults,
        .notifications = notifications,
        .system = system,
        .displayServices = [this]() -> const platform::BrightnessServiceEntryPoints& { return service.entryPoints; },
    });
    environment.displayQueuePool = &pool;
    controller = std::make_unique<DisplayController>(std::move(environment));
    time.runUntilIdle();
    while (pool.runOne()) time.runUntilIdle();
    ASSERT_EQ(level(1), 0.5);

    std::vector<DisplayRecord> plugged{builtIn};
    for (std::uint32_t id = 2; id <= 41; ++id) {
        plugged.push_back(display({.id = id, .serial = id, .x = 1920 * static_cast<std::int64_t>(id)}));
        runner.answer(brightnessTool, {"probe", std::to_string(id)}, R"({"hardware":true,"value":0.5,"max":100})");
        runner.fail(brightnessTool, {"controls", std::to_string(id)}, "The display does not answer DDC/CI.");
        list(plugged);
        controller->refreshDisplays(false);
        time.runUntilIdle();
    }
    ASSERT_EQ(pool.waiting(), 40u) << "every monitor's queue waits for the pool";

    controller->stepBrightness(true, false);
    std::size_t ranBefore = 0;
    time.advance(Seconds(0.1));
    while (service.sets.empty() && pool.runOne()) {
        ++ranBefore;
        time.advance(Seconds(0.1));
    }
    RecordProperty("poolTasksRunBeforeTheKeysLevelArrived", static_cast<int>(ranBefore));
    EXPECT_EQ(ranBefore, 0u);
    EXPECT_EQ(service.sets, (std::vector<float>{0.56f}));
    controller.reset();
}

// A burst of plugs and unplugs while the monitors' queues are busy: each refresh asks every monitor for
// its controls, but a read still waiting answers the requests made after it, and one for a display gone
// meanwhile is dropped before its tool run. Counted: the controls runs once the burst has drained, at most
// one per monitor still connected. A brightness key then still needs none of the pool's tasks.
TEST_F(BrightnessControllerTest, APlugBurstLeavesOneControlsReadPerConnectedMonitorAndNoneForGoneOnes) {
    BusyPool pool(time.clock());
    auto environment = displayEnvironment({
        .defaults = defaults,
        .notifications = notifications,
        .system = system,
        .displayServices = [this]() -> const platform::BrightnessServiceEntryPoints& { return service.entryPoints; },
    });
    environment.displayQueuePool = &pool;
    controller = std::make_unique<DisplayController>(std::move(environment));
    time.runUntilIdle();
    while (pool.runOne()) time.runUntilIdle();
    ASSERT_EQ(level(1), 0.5);

    auto monitor = [](std::uint32_t id) { return display({.id = id, .serial = id, .x = 1920}); };
    for (std::uint32_t id = 2; id <= 61; ++id) {
        runner.answer(brightnessTool, {"probe", std::to_string(id)}, R"({"hardware":false,"value":null,"max":null})");
        runner.answer(brightnessTool, {"controls", std::to_string(id)}, R"({"available":false,"controls":{}})");
    }
    const auto before = callsOf("controls").size();
    // Monitor 2 stays; 3 to 61 are plugged and unplugged one after another: 120 lists.
    for (std::uint32_t id = 3; id <= 61; ++id) {
        for (bool plugged : {true, false}) {
            std::vector<DisplayRecord> shown{builtIn, monitor(2)};
            if (plugged) shown.push_back(monitor(id));
            list(shown);
            controller->refreshDisplays(true);
            time.runUntilIdle();
        }
    }
    controller->stepBrightness(true, false);
    time.advance(Seconds(0.1));
    EXPECT_EQ(service.sets, (std::vector<float>{0.56f})) << "without running any of the monitors' work";

    while (pool.runOne()) time.runUntilIdle();
    std::map<std::string, int> reads;
    const auto calls = callsOf("controls");
    for (auto read = calls.begin() + static_cast<std::ptrdiff_t>(before); read != calls.end(); ++read)
        ++reads[read->at(1)];
    EXPECT_EQ(reads, (std::map<std::string, int>{{"2", 1}}));
    controller.reset();
}

// Work on another queue that comes back reaches the controller only after finding it alive: the jobs run
// to their end after it has gone and touch nothing of it (the address sanitizer build reads this).
TEST_F(BrightnessControllerTest, JobsInFlightWhenTheControllerGoesEndWithoutTouchingIt) {
    runner.answer(displayTool, {"mode", "1", "22"}, "");
    struct Case {
        const char* name;
        std::function<void()> begin;
    };
    const Case cases[] = {
        {"a refresh", [&] { controller->refreshDisplays(true); }},
        {"a layout",
         [&] {
             controller->applyLayout({{builtInKey, {.modeID = 22}}});
         }},
        {"a mode change", [&] { controller->setDisplayMode(builtIn, 22); }},
        {"a brightness step", [&] { controller->stepBrightness(true, false); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        start();
        auto calls = runner.calls().size();
        auto sets = service.sets.size();
        c.begin();
        controller.reset();
        time.runUntilIdle();
        EXPECT_EQ(service.sets.size(), sets) << "no step after the controller went";
        if (std::string(c.name) != "a brightness step") {
            EXPECT_GT(runner.calls().size(), calls) << "the job was under way";
        }
    }
}

class DeviceControlsTest : public BrightnessControllerTest {
  protected:
    // The monitor's controls, its power reading `power` (1 is on, 4 standby).
    void loadControls(int power = 1) {
        runner.answer(brightnessTool, {"controls", "2"},
                      R"({"available":true,"controls":{"contrast":{"code":18,"current":50,"max":100},)"
                      R"("volume":{"code":98,"current":10,"max":100},"input":{"code":96,"current":15,"max":0},)"
                      R"("power":{"code":214,"current":)" +
                          std::to_string(power) + R"(,"max":5},"brightness":{"code":16,"current":80,"max":100}}})");
        start();
        ASSERT_TRUE(controller->ddcReports().count(2));
        ASSERT_FALSE(controller->ddcReports().count(1)) << "a built-in display has no DDC controls";
    }
    std::int64_t current(const std::string& name) const {
        return controller->ddcReports().at(2).controls.at(name).current;
    }
    // A monitor whose controls report the power it has now: set by its own button (the test) or by a
    // power write, which it takes once the write has been sent.
    void liveMonitor(std::uint32_t id) {
        monitorPower[id] = 1;
        monitorInput[id] = 15;
        runner.respond(brightnessTool, {"controls", std::to_string(id)},
                       [this, id] { return controlsReport(monitorPower[id], monitorInput[id]); });
        // The timer's read: the power, and the input of a monitor kivo switched away.
        runner.respond(brightnessTool, {"controls", std::to_string(id), "power"}, [this, id] {
            return R"({"available":true,"controls":{"power":{"code":214,"current":)" +
                   std::to_string(monitorPower[id]) + R"(,"max":5}}})";
        });
        runner.respond(brightnessTool, {"controls", std::to_string(id), "power", "input"}, [this, id] {
            return R"({"available":true,"controls":{"input":{"code":96,"current":)" + std::to_string(monitorInput[id]) +
                   R"(,"max":0},"power":{"code":214,"current":)" + std::to_string(monitorPower[id]) + R"(,"max":5}}})";
        });
        for (int value : {1, 4})
            runner.respond(brightnessTool, {"set-vcp", std::to_string(id), "214", std::to_string(value)},
                           [this, id, value] {
                               if (whileWriting[id]) std::exchange(whileWriting[id], {})();
                               monitorPower[id] = value;
                               return std::string("ok");
                           });
        for (int value : {15, 17})
            runner.respond(brightnessTool, {"set-vcp", std::to_string(id), "96", std::to_string(value)},
                           [this, id, value] {
                               monitorInput[id] = value;
                               return std::string("ok");
                           });
    }
    static std::string controlsReport(int power, int input = 15) {
        return R"({"available":true,"controls":{"contrast":{"code":18,"current":50,"max":100},)"
               R"("volume":{"code":98,"current":10,"max":100},"input":{"code":96,"current":)" +
               std::to_string(input) + R"(,"max":0},"power":{"code":214,"current":)" + std::to_string(power) +
               R"(,"max":5},"brightness":{"code":16,"current":80,"max":100}}})";
    }

    std::map<std::uint32_t, int> monitorPower;
    std::map<std::uint32_t, int> monitorInput;
    int monitorContrast = 50;
    // Runs inside the display's next power write, while the monitor has not taken it yet.
    std::map<std::uint32_t, std::function<void()>> whileWriting;
};

TEST_F(DeviceControlsTest, SliderFractionsAreWrittenAsValuesOfTheControlsMaximum) {
    loadControls();
    runner.answer(brightnessTool, {"set-vcp", "2", "18", "51"}, "ok");
    controller->setDeviceControlLevel(external, "contrast", 0.505);
    EXPECT_EQ(current("contrast"), 51);
    time.runUntilIdle();
    EXPECT_EQ(callsOf("set-vcp"), (Commands{{"set-vcp", "2", "18", "51"}}));
    EXPECT_EQ(runner.calls().back().timeout, Seconds(15));
    controller->setDeviceControlLevel(external, "input", 0.5);
    time.runUntilIdle();
    EXPECT_EQ(callsOf("set-vcp").size(), 1u) << "a control with maximum 0 ignores the slider";
}

TEST_F(DeviceControlsTest, MovesDuringAWriteCostOneMoreWriteOfTheNewestValue) {
    loadControls();
    runner.respond(brightnessTool, {"set-vcp", "2", "98", "10"}, [&] {
        for (int step = 1; step <= 200; ++step)
            controller->setDeviceControlLevel(external, "volume", 0.1 + step * 0.004);
        return std::string("ok");
    });
    runner.answer(brightnessTool, {"set-vcp", "2", "98", "90"}, "ok");
    controller->setDeviceControlLevel(external, "volume", 0.1);
    time.runUntilIdle();
    EXPECT_EQ(callsOf("set-vcp"), (Commands{{"set-vcp", "2", "98", "10"}, {"set-vcp", "2", "98", "90"}}));
    EXPECT_TRUE(controller->pendingDDCValues().empty());
}

TEST_F(DeviceControlsTest, InputAndPowerChangesNeverLeaveNoPicture) {
    loadControls();
    system.screens = {2};
    controller->setDeviceControl(external, "power", 4);
    time.runUntilIdle();
    EXPECT_EQ(controller->message(), "Keep another display enabled before changing this display's input or power.");
    EXPECT_EQ(current("power"), 1);
    runner.answer(brightnessTool, {"set-vcp", "2", "214", "1"}, "ok");
    controller->setDeviceControl(external, "power", 1);
    time.runUntilIdle();
    EXPECT_EQ(callsOf("set-vcp"), (Commands{{"set-vcp", "2", "214", "1"}})) << "power on is never guarded";

    // Allowed when asked for; the built-in display's screen goes before the write takes its turn.
    system.screens = {1, 2};
    controller->setDeviceControl(external, "input", 17);
    time.background().runUntilIdle();
    time.main().runUntilIdle();
    EXPECT_EQ(current("input"), 17);
    auto loads = callsOf("controls").size();
    system.screens = {2};
    time.runUntilIdle();
    EXPECT_EQ(controller->message(), "The display configuration changed; command cancelled to keep an image visible.");
    EXPECT_EQ(callsOf("set-vcp").size(), 1u);
    EXPECT_EQ(callsOf("controls").size(), loads + 1) << "the real values are read again";
    EXPECT_EQ(current("input"), 15);

    // Power on and then off: the off is guarded by the state when its write takes its turn.
    system.screens = {1, 2};
    controller->setDeviceControl(external, "power", 1);
    controller->setDeviceControl(external, "power", 4);
    time.background().runUntilIdle();
    time.main().runUntilIdle();
    system.screens = {2};
    time.runUntilIdle();
    EXPECT_EQ(callsOf("set-vcp"), (Commands{{"set-vcp", "2", "214", "1"}, {"set-vcp", "2", "214", "1"}}));

    // A power-off still being decided gives way to the power-on chosen after it: the last choice is written.
    system.screens = {1, 2};
    runner.answer(brightnessTool, {"set-vcp", "2", "214", "4"}, "ok");
    controller->setDeviceControl(external, "power", 4);
    controller->setDeviceControl(external, "power", 1);
    time.runUntilIdle();
    EXPECT_EQ(callsOf("set-vcp").back(), (std::vector<std::string>{"set-vcp", "2", "214", "1"}));
    EXPECT_EQ(current("power"), 1);
}

TEST_F(DeviceControlsTest, AMonitorInStandbyIsNotTheDisplayThatStaysVisible) {
    loadControls(4);
    auto launches = children.children.size();
    controller->setDisplayEnabled(builtIn, false);
    time.runUntilIdle();
    EXPECT_EQ(controller->message(), "Keep another visible display enabled before turning this one off.");
    EXPECT_EQ(children.children.size(), launches) << "no watchdog: nothing else would show a picture";
    controller->setDeviceControl(external, "input", 17);
    time.runUntilIdle();
    EXPECT_EQ(controller->message(), "Keep another display enabled before changing this display's input or power.");

    // Waking it through its own power control makes it count again; the switch's value alone does not.
    runner.answer(brightnessTool, {"set-vcp", "2", "214", "1"}, "ok");
    controller->setDeviceControl(external, "power", 1);
    EXPECT_FALSE(controller->hasAnotherVisibleDisplay(builtIn)) << "not before the monitor took the command";
    time.runUntilIdle();
    EXPECT_TRUE(controller->hasAnotherVisibleDisplay(builtIn));
    EXPECT_TRUE(controller->hasAnotherVisibleDisplay(external));
}

TEST_F(DeviceControlsTest, EverySafetyDecisionAndEveryRefreshReadTheMonitorsPowerAsItIsNow) {
    liveMonitor(2);
    start();
    ASSERT_EQ(current("power"), 1);

    // Put into standby with its own button: the built-in display may not go off.
    monitorPower[2] = 4;
    auto launches = children.children.size();
    controller->setDisplayEnabled(builtIn, false);
    time.runUntilIdle();
    EXPECT_EQ(controller->message(), "Keep another visible display enabled before turning this one off.");
    EXPECT_EQ(children.children.size(), launches);
    EXPECT_TRUE(controller->isDisplayOn(builtIn));
    EXPECT_EQ(current("power"), 4) << "the page shows what was read";

    // Woken with its button: the next refresh shows it, and its input can change again.
    monitorPower[2] = 1;
    controller->refreshDisplays(true);
    time.runUntilIdle();
    EXPECT_EQ(current("power"), 1);
    EXPECT_TRUE(controller->hasAnotherVisibleDisplay(external));

    // Into standby once more, and a change of the built-in display's only companion is refused too.
    monitorPower[2] = 4;
    controller->setDeviceControl(external, "input", 17);
    time.runUntilIdle();
    EXPECT_EQ(controller->message(), "Keep another display enabled before changing this display's input or power.");
    EXPECT_TRUE(callsOf("set-vcp").empty());

    // Woken, and the press that follows at once turns the built-in display off.
    monitorPower[2] = 1;
    controller->setDisplayEnabled(builtIn, false);
    time.advance(Seconds(1));
    EXPECT_EQ(controller->disabledByKIVO(), (std::set<std::uint32_t>{1}));
}

// kivo's own input picker moved the only monitor to another computer: it shows no picture of this one
// until it reads the input it showed before again, whether kivo or the monitor's own buttons put it back.
TEST_F(DeviceControlsTest, AMonitorKivoSwitchedToAnotherInputShowsNoPictureUntilItShowsItsInputAgain) {
    for (bool backThroughKivo : {true, false}) {
        SCOPED_TRACE(backThroughKivo ? "back through kivo's picker" : "back with the monitor's own buttons");
        controller.reset();
        defaults.remove(disabledDisplayIDsKey);
        liveMonitor(2);
        start();
        controller->setDeviceControl(external, "input", 17);
        time.runUntilIdle();
        ASSERT_EQ(monitorInput[2], 17);
        EXPECT_FALSE(controller->hasAnotherVisibleDisplay(builtIn));

        auto launches = children.children.size();
        controller->setDisplayEnabled(builtIn, false);
        time.runUntilIdle();
        EXPECT_EQ(controller->message(), "Keep another visible display enabled before turning this one off.");
        EXPECT_EQ(children.children.size(), launches) << "no watchdog: nothing else shows this computer";

        if (backThroughKivo) {
            // Giving the picture back takes no picture away: never refused.
            controller->setDeviceControl(external, "input", 15);
            time.runUntilIdle();
            ASSERT_EQ(monitorInput[2], 15);
        } else {
            monitorInput[2] = 15;
        }
        controller->setDisplayEnabled(builtIn, false);
        time.advance(Seconds(1));
        EXPECT_EQ(controller->disabledByKIVO(), (std::set<std::uint32_t>{1}));
    }
}

TEST_F(DeviceControlsTest, AChangeThatTakesAPictureAwayIsRefusedWhileAnotherOneIsStillUnderWay) {
    auto third = display({.id = 3, .serial = 78, .x = 3840});
    struct Case {
        const char* name;
        std::vector<DisplayRecord> displays;
        // Starts taking a picture away and runs `during` while that is still under way.
        std::function<void(std::function<void()> during)> first;
        // The display whose power-off `during` asks for.
        DisplayRecord other;
    };
    const std::vector<Case> cases = {
        {"monitor 2 powered off over DDC",
         {external, third},
         [&](auto during) {
             whileWriting[2] = during;
             controller->setDeviceControl(external, "power", 4);
         },
         third},
        {"monitor 2 turned off by the display tool",
         {external, third},
         [&](auto during) {
             runner.respond(displayTool, {"off", "2"}, [&, during] {
                 during();
                 list({display({.id = 2, .serial = 77, .x = 1920, .online = false}), third});
                 return std::string();
             });
             controller->setDisplayEnabled(external, false);
         },
         third},
        {"the built-in display handed to the watchdog",
         {builtIn, external},
         [&](auto during) {
             controller->setDisplayEnabled(builtIn, false);
             time.runUntilIdle();
             ASSERT_TRUE(controller->displayWatchdogRunning());
             during();
         },
         external},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        controller.reset();
        runner.clear();
        monitorPower.clear();
        whileWriting.clear();
        runner.answer(xdrTool, {"--probe"}, "[]");
        for (const auto& shown : c.displays) {
            auto id = std::to_string(shown.id);
            runner.answer(brightnessTool, {"probe", id}, R"({"hardware":false,"value":null,"max":null})");
            if (!shown.builtin) liveMonitor(shown.id);
        }
        list(c.displays);
        start();
        ASSERT_TRUE(controller->ddcReports().count(c.other.id));

        c.first([&] { controller->setDeviceControl(c.other, "power", 4); });
        time.runUntilIdle();
        EXPECT_EQ(controller->message(), "Keep another display enabled before changing this display's input or power.");
        EXPECT_EQ(monitorPower[c.other.id], 1) << "it still shows a picture";
        for (const auto& arguments : callsOf("set-vcp")) EXPECT_NE(arguments[1], std::to_string(c.other.id));
    }
}

TEST_F(DeviceControlsTest, TheGuardIsCheckedJustBeforeTheWriteWithNothingForTheDisplayInBetween) {
    loadControls();
    std::vector<std::set<std::uint32_t>> screensAtWrite;
    runner.respond(brightnessTool, {"set-vcp", "2", "96", "17"}, [&] {
        screensAtWrite.push_back(system.screens);
        return std::string("ok");
    });
    auto& queue = time.serial("com.kivokit.app.display.2");
    controller->setDeviceControl(external, "input", 17);
    // Allowed, the queue reaches the write; meanwhile other work for the display is queued that ends with
    // the built-in display's screen gone (a probe that takes seconds while the configuration changes).
    time.background().runUntilIdle();
    time.main().runUntilIdle();
    queue.post([&] { system.screens = {2}; });
    time.runUntilIdle();
    EXPECT_EQ(screensAtWrite, (std::vector<std::set<std::uint32_t>>{{1, 2}}))
        << "a write runs only while the guard that was checked still stands";
}

// A monitor that answers only some of its controls at a time: its input came in with a reading that lacked its
// power, so the picker shows it while kivo holds no reading of the input the monitor shows. A switch then reads
// that input first and keeps it on record before the write, as a crash would otherwise leave the monitor on
// another input with nothing to tell where it was; one whose input cannot be read is not switched, and the
// picker springs back.
TEST_F(DeviceControlsTest, AnInputSwitchWithTheShownInputUnknownIsRecordedFromAFreshReadingOrRefused) {
    for (const bool readable : {true, false}) {
        SCOPED_TRACE(readable ? "the input reads" : "the input cannot be read");
        controller.reset();
        defaults.remove(inputsBeforeKivoKey);
        liveMonitor(2);
        runner.answer(brightnessTool, {"controls", "2"},
                      R"({"available":true,"controls":{"contrast":{"code":18,"current":50,"max":100}}})");
        if (readable)
            runner.respond(brightnessTool, {"controls", "2", "input"}, [this] {
                return R"({"available":true,"controls":{"input":{"code":96,"current":)" +
                       std::to_string(monitorInput[2]) + R"(,"max":0}}})";
            });
        else
            runner.fail(brightnessTool, {"controls", "2", "input"}, "The display does not answer DDC/CI.");
        start();
        runner.answer(brightnessTool, {"controls", "2"},
                      R"({"available":true,"controls":{"input":{"code":96,"current":15,"max":0}}})");
        controller->refreshDisplays(true);
        time.runUntilIdle();
        ASSERT_EQ(current("input"), 15);

        controller->setDeviceControl(external, "input", 17);
        time.runUntilIdle();
        const auto record = defaults.object(inputsBeforeKivoKey);
        const bool onRecord = record && std::ranges::any_of(record->asDictionary(), [](const auto& entry) {
                                  return entry.second == platform::DefaultValue::integer(15);
                              });
        EXPECT_EQ(monitorInput[2], readable ? 17 : 15);
        EXPECT_EQ(onRecord, readable) << "switched away only with the input it showed on record";
        if (!readable) {
            EXPECT_EQ(controller->message(), DisplayController::inputUnreadableMessage)
                << "the monitor did not answer: the settings are not at fault";
            EXPECT_EQ(current("input"), 15) << "the picker springs back";
        }
    }
}

TEST_F(DeviceControlsTest, AFailedWriteShowsTheToolsErrorAndReloads) {
    loadControls();
    runner.fail(brightnessTool, {"set-vcp", "2", "98", "30"}, "The display rejected the DDC command.");
    auto loads = callsOf("controls").size();
    controller->setDeviceControlLevel(external, "volume", 0.3);
    time.runUntilIdle();
    EXPECT_EQ(controller->message(), "The display rejected the DDC command.");
    EXPECT_EQ(callsOf("controls").size(), loads + 1);
    EXPECT_EQ(current("volume"), 10);
}

// A monitor that stops answering (a transfer failure) prints a report without controls, or none: what
// the page knew of it stays, so its controls (the power switch that can wake it among them) stay too. A
// connection without a DDC channel is not silence: the report goes with that read, and the page shows no
// DDC controls that would fail when used.
TEST_F(DeviceControlsTest, AReadThatFailsNeverReplacesAGoodReportButNoChannelDropsIt) {
    struct Case {
        const char* name;
        std::function<void()> stopAnswering;
        bool channelGone;
    };
    const Case cases[] = {
        {"empty report",
         [&] {
             runner.answer(brightnessTool, {"controls", "2"}, R"({"available":true,"controls":{}})");
         },
         false},
        {"the read fails",
         [&] {
             runner.fail(brightnessTool, {"controls", "2"}, "The display does not answer DDC/CI.");
         },
         false},
        {"without service",
         [&] {
             runner.answer(brightnessTool, {"controls", "2"}, R"({"available":false,"controls":{}})");
         },
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        loadControls();
        const auto good = controller->ddcReports().at(2);
        c.stopAnswering();
        runner.fail(brightnessTool, {"set-vcp", "2", "98", "30"}, "The display does not answer DDC/CI.");
        controller->setDeviceControlLevel(external, "volume", 0.3);
        time.runUntilIdle();
        EXPECT_EQ(controller->message(), "The display does not answer DDC/CI.");
        controller->refreshDisplays(true);
        time.runUntilIdle();
        ASSERT_TRUE(controller->ddcReports().count(2));
        EXPECT_EQ(controller->ddcReports().at(2).available, !c.channelGone);
        if (c.channelGone) {
            EXPECT_TRUE(controller->ddcReports().at(2).controls.empty());
        } else {
            EXPECT_EQ(controller->ddcReports().at(2).controls.size(), good.controls.size());
            EXPECT_EQ(current("power"), 1);
            EXPECT_EQ(current("volume"), 10) << "what the monitor said last, not the value it never took";
        }
        controller.reset();
    }
}

// The monitor's own buttons change its controls: a forced refresh reads every control and the page
// follows; choosing the input the monitor really shows then works, also as its only picture.
TEST_F(DeviceControlsTest, AForcedRefreshFollowsTheMonitorsOwnButtonsAndItsRealInputCanBeChosen) {
    liveMonitor(2);
    runner.respond(brightnessTool, {"controls", "2"}, [&] {
        return R"({"available":true,"controls":{"contrast":{"code":18,"current":)" + std::to_string(monitorContrast) +
               R"(,"max":100},"input":{"code":96,"current":)" + std::to_string(monitorInput[2]) +
               R"(,"max":0},"power":{"code":214,"current":)" + std::to_string(monitorPower[2]) + R"(,"max":5}}})";
    });
    start();
    ASSERT_EQ(current("input"), 15);
    system.screens = {2};

    monitorContrast = 80;
    monitorInput[2] = 17;
    controller->refreshDisplays(true);
    time.runUntilIdle();
    EXPECT_EQ(current("contrast"), 80);
    EXPECT_EQ(current("input"), 17);

    // With the buttons again, and the page not yet told: choosing what it shows takes no picture away.
    monitorInput[2] = 15;
    ASSERT_EQ(current("input"), 17);
    controller->setDeviceControl(external, "input", 15);
    time.runUntilIdle();
    EXPECT_EQ(controller->message(), "");
    EXPECT_EQ(current("input"), 15);
    EXPECT_EQ(monitorInput[2], 15);
    // Another input is still refused while the monitor is the only picture.
    controller->setDeviceControl(external, "input", 17);
    time.runUntilIdle();
    EXPECT_EQ(controller->message(), "Keep another display enabled before changing this display's input or power.");
    EXPECT_EQ(monitorInput[2], 15);
}

} // namespace
} // namespace kivo

namespace kivo {
namespace {

// The real display and brightness tools on the test's machine (built-in display 1, DDC monitor 2 with
// brightness 50/100, contrast 75/100, volume 30/100, input 15, power 1), the controller on virtual time.
class BrightnessOnTheMachine : public test::DisplayTestBase {
  protected:
    ~BrightnessOnTheMachine() override { controller.reset(); }
    void start() {
        controller = std::make_unique<DisplayController>(displayEnvironment({
            .defaults = defaults,
            .notifications = notifications,
            .system = system,
            .displayServices = [this]() -> const platform::BrightnessServiceEntryPoints& { return service; },
            .tools = HelperToolRunner{[](const std::string& name) -> std::optional<std::filesystem::path> {
                                          if (name == "kivo-xdr-helper") return std::nullopt;
                                          return test::toolPath(name);
                                      },
                                      [](const std::string& path, const std::vector<std::string>& arguments,
                                         Seconds timeout) { return runCommandChecked(path, arguments, timeout); }},
        }));
        time.runUntilIdle();
    }
    std::uint16_t vcp(std::uint8_t code) const {
        for (const auto& [found, value] : platform::ddcMonitor(machine.root(), 2).vcp)
            if (found == code) return value.current;
        return 0;
    }
    const DisplayRecord& monitor() const { return controller->displays().back(); }

    PlatformDisplaySystem system;
    platform::BrightnessServiceEntryPoints service = platform::loadBrightnessService(machine.root());
    platform::UserDefaults defaults{"com.kivokit.app"};
    NotificationCenter notifications;
    std::unique_ptr<DisplayController> controller;
};

TEST_F(BrightnessOnTheMachine, BrightnessAndDeviceControlsReachTheMonitorAndNeverTakeTheLastPicture) {
    start();
    ASSERT_EQ(monitor().id, 2u);
    ASSERT_TRUE(controller->ddcReports().count(2));
    EXPECT_EQ(controller->brightness().at(2), 0.5);
    EXPECT_EQ(controller->brightness().at(1), 0.75);

    controller->setBrightness(monitor(), true, 0.3);
    controller->setDeviceControlLevel(monitor(), "contrast", 0.6);
    controller->setDeviceControlLevel(monitor(), "volume", 0.2);
    controller->setDeviceControl(monitor(), "input", 17);
    time.advance(Seconds(1));
    EXPECT_EQ(vcp(0x10), 30);
    EXPECT_EQ(vcp(0x12), 60);
    EXPECT_EQ(vcp(0x62), 20);
    EXPECT_EQ(vcp(0x60), 17);
    EXPECT_EQ(controller->message(), "");

    ASSERT_TRUE(platform::unplugDisplay(machine.root(), 1));
    controller->refreshDisplays(true);
    time.runUntilIdle();
    ASSERT_EQ(controller->displays().size(), 1u);
    controller->setDeviceControl(monitor(), "power", 4);
    time.runUntilIdle();
    EXPECT_EQ(controller->message(), "Keep another display enabled before changing this display's input or power.");
    EXPECT_EQ(vcp(0xD6), 1);
}

// A key while the machine's brightness or display file cannot be read is lost with the panel's
// answers; once the file is repaired the next key steps from the level the panel really has.
TEST_F(BrightnessOnTheMachine, AfterAnUnreadableMachineFileIsRepairedTheNextKeyStepsFromTheRealLevel) {
    for (const char* name : {"brightness.json", "displays.json"}) {
        SCOPED_TRACE(name);
        start();
        const double real = controller->brightness().at(1);
        const float hardware = platform::brightnessServiceDisplay(machine.root(), 1).level.value_or(-1);
        const auto file = machine.root() / name;
        const auto text = platform::readUserFile(file).value_or("");
        ASSERT_FALSE(text.empty());
        platform::writeUserFileAtomically(file, "{ not json");
        controller->stepBrightness(true, false);
        time.advance(Seconds(1));
        platform::writeUserFileAtomically(file, text);
        ASSERT_FLOAT_EQ(platform::brightnessServiceDisplay(machine.root(), 1).level.value_or(-1), hardware);

        controller->stepBrightness(true, false);
        time.advance(Seconds(1));
        const double expected = brightnessStep(true, false, real);
        EXPECT_EQ(controller->brightness().at(1), expected);
        EXPECT_NEAR(platform::brightnessServiceDisplay(machine.root(), 1).level.value_or(-1), expected, 0.003);
        controller.reset();
    }
}

// One failed write while the monitor stops answering leaves its controls on the page, at the values it
// had; once it answers again, a forced refresh shows what its own buttons changed meanwhile.
TEST_F(BrightnessOnTheMachine, AMonitorThatStopsAnsweringKeepsItsControlsOnThePage) {
    start();
    const auto good = controller->ddcReports().at(2);
    ASSERT_EQ(good.controls.at("volume").current, 30);
    platform::setDDCFault(machine.root(), 2, "transferFailure", true);
    controller->setDeviceControlLevel(monitor(), "volume", 0.8);
    time.runUntilIdle();
    EXPECT_NE(controller->message(), "");
    EXPECT_EQ(controller->ddcReports().at(2), good);

    platform::setDDCFault(machine.root(), 2, "transferFailure", false);
    platform::setVCPValue(machine.root(), 2, 0x62, 55);
    controller->refreshDisplays(true);
    time.runUntilIdle();
    EXPECT_EQ(controller->ddcReports().at(2).controls.at("volume").current, 55);
}

// The 30 s timer asks each monitor for its power alone (beside the brightness probe); a forced refresh
// still reads every control.
TEST_F(BrightnessOnTheMachine, TheTimerRefreshAsksEachMonitorOnlyForItsPower) {
    start();
    auto gets = [&] { return static_cast<std::int64_t>(platform::ddcMonitor(machine.root(), 2).getRequests); };
    auto before = gets();
    controller->refreshDisplays(true);
    time.runUntilIdle();
    auto forced = gets() - before;
    before = gets();
    for (int tick = 0; tick < 10; ++tick) time.advance(DisplayController::displayTimerInterval);
    auto timer = gets() - before;
    RecordProperty("ddcGetRequestsOfOneForcedRefresh", static_cast<int>(forced));
    RecordProperty("ddcGetRequestsOfTenTimerRefreshes", static_cast<int>(timer));
    EXPECT_EQ(timer, 10 * (forced - 4)) << "one power read in place of five controls, per refresh";
}

} // namespace
} // namespace kivo

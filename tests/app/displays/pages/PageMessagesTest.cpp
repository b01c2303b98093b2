// Each message of the display controller shows on the page of what it answers, for as long as it is
// true: the Displays page says the displays' refusals and states, the Power page Keep Awake's.
#include "displays/pages/DisplaysPanelView.h"
#include "displays/pages/KeepAwakeSettingsView.h"

#include "common/AtomicFile.h"
#include "platform/control/FileFaults.h"

#include "../FakePower.h"
#include "DisplayPageTest.h"

#include <QCheckBox>
#include <QLabel>
#include <QScrollArea>
#include <gtest/gtest.h>

#include <cerrno>

namespace kivo {
namespace {

// Both pages, made as the page host makes them, over one controller on virtual time whose Keep Awake +
// runs on the fake power settings.
class PageMessages : public test::DisplayPageTest {
  protected:
    ~PageMessages() override {
        displaysPage.reset();
        powerPage.reset();
        controller.reset();
    }

    void make() {
        guardian.configure(power.environment());
        keepAwakeGuardian = &guardian;
        start();
        settle();
        displaysPage.reset(makeDisplaysPage(*controller, time.main(), &sounds, {}));
        powerPage.reset(makePowerPage(*controller, &sounds));
        settle();
    }
    DisplaysPanelView& displays() const {
        return *dynamic_cast<DisplaysPanelView*>(dynamic_cast<QScrollArea&>(*displaysPage).widget());
    }
    KeepAwakeSettingsView& powerView() const {
        return *dynamic_cast<KeepAwakeSettingsView*>(dynamic_cast<QScrollArea&>(*powerPage).widget());
    }
    // What each page says now as its transient message; empty when it says none.
    std::string onDisplaysPage() const {
        return displays().messageRow()->isHidden() ? "" : displays().messageLabel()->text().toStdString();
    }
    std::string onPowerPage() const {
        return powerView().statusRow()->isHidden() ? "" : powerView().statusLabel()->text().toStdString();
    }
    void refuseRecordOfTurnOff() {
        platform::setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::write, ENOSPC, std::nullopt});
        displays().card(2)->powerSwitch()->click();
        settle();
        ASSERT_EQ(controller->message(), DisplayController::cannotRecordMessage);
    }
    void refuseKeepAwakePlus() {
        power.promptCancels = true;
        powerView().keepAwakePlusCard().toggle->click();
        settle();
        power.promptCancels = false;
        ASSERT_EQ(controller->message(), "Keep Awake +: 0:0: execution error: User canceled. (-128)");
    }
    // A third monitor plugged in, and the list read again as the plug makes kivo read it.
    void plugThirdMonitor() {
        auto third = test::display({.id = 3, .serial = 78, .x = 3840});
        runner.answer(brightnessTool, {"controls", "3"}, R"({"available":true,"controls":{}})");
        runner.answer(brightnessTool, {"probe", "3"}, R"({"hardware":true,"value":0.6,"max":100})");
        list({builtIn, external, third});
        controller->refreshDisplays(true);
        settle();
    }

    test::FakePower power{time, runner, children};
    SleepGuardianClient guardian;
    std::unique_ptr<QWidget> displaysPage;
    std::unique_ptr<QWidget> powerPage;
};

TEST_F(PageMessages, ADisplayRefusalShowsOnlyOnTheDisplaysPageAndAKeepAwakeOneOnlyOnThePowerPage) {
    make();
    refuseRecordOfTurnOff();
    EXPECT_EQ(onDisplaysPage(), DisplayController::cannotRecordMessage);
    EXPECT_EQ(onPowerPage(), "") << "not under Keep Awake +";

    platform::clearFileFaults(machine.root());
    refuseKeepAwakePlus();
    EXPECT_EQ(onPowerPage(), "The administrator password was not given, so Keep Awake + did not start.");
    EXPECT_EQ(onDisplaysPage(), "") << "not under a monitor's card";

    // A state that lasts is the page's of what it says too.
    children.failNextLaunch = std::make_exception_ptr(std::runtime_error("no caffeinate"));
    powerView().keepAwakeCard().toggle->click();
    settle();
    ASSERT_NE(controller->warning(), "");
    EXPECT_FALSE(powerView().warningLabel()->text().isEmpty());
    EXPECT_TRUE(displays().warningRow()->isHidden()) << displays().warningLabel()->text().toStdString();
}

// A refusal goes when the user acts again, wherever, and when the displays it was about change; a forced
// refresh of the display list (each visit of the Displays page) is not a reason for Keep Awake's to go.
TEST_F(PageMessages, ARefusalGoesWhenTheUserActsAgainOrADisplayIsPluggedAndNotBefore) {
    struct Case {
        const char* name;
        bool displayRefusal;
        std::function<void()> then;
        bool goes;
    };
    const std::vector<Case> cases = {
        {"a display refusal, then the Displays page visited", true, [&] { controller->refreshDisplays(true); }, false},
        {"a display refusal, then the fault cleared and a monitor plugged", true,
         [&] {
             platform::clearFileFaults(machine.root());
             plugThirdMonitor();
         },
         true},
        {"a display refusal, then a brightness control switched", true,
         [&] { displays().card(1)->brightnessSwitch()->click(); }, true},
        {"a display refusal, then Keep Awake switched on", true, [&] { powerView().keepAwakeCard().toggle->click(); },
         true},
        {"a Keep Awake + refusal, then the Displays page visited", false, [&] { controller->refreshDisplays(true); },
         false},
        {"a Keep Awake + refusal, then a brightness control switched", false,
         [&] { displays().card(1)->brightnessSwitch()->click(); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        displaysPage.reset();
        powerPage.reset();
        controller.reset();
        platform::clearFileFaults(machine.root());
        list({builtIn, external});
        make();
        if (c.displayRefusal)
            refuseRecordOfTurnOff();
        else
            refuseKeepAwakePlus();
        const auto refusal = controller->message();
        c.then();
        settle();
        if (c.goes)
            EXPECT_NE(controller->message(), refusal);
        else
            EXPECT_EQ(controller->message(), refusal);
        EXPECT_EQ(onDisplaysPage() == refusal || onPowerPage().find("Keep Awake +") != std::string::npos, !c.goes);
    }
}

} // namespace
} // namespace kivo

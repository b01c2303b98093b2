/*
 * Tests the displays panel and the free functions it is built from: badges, the identifier line,
 * DDC control fractions and the ordering of resolution choices. DisplaysPageTest builds the panel
 * over the fixture's controller, and each test drives the cards through their switches, pickers
 * and disclosure. Each test then lets virtual time run so that scripted tool answers and list
 * reads land before checking. Several tests snapshot tool calls, defaults, the profile document
 * and played sounds to prove that redrawing or refusing leaves no trace. Others script tool
 * failures or file faults to check where messages and warnings appear.
 */
#include "displays/pages/DisplaysPanelView.h"

#include "common/AtomicFile.h"
#include "platform/control/FileFaults.h"

#include "DisplayPageTest.h"
#include "core/widgets/Appearance.h"
#include "core/widgets/CapsuleSliderRow.h"
#include "core/widgets/Symbols.h"
#include "displays/pages/BrightnessSliderRow.h"
#include "support/app/Renders.h"
#include "ui/PageHost.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSlider>
#include <QToolButton>
#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

namespace kivo {
namespace {

using Commands = std::vector<std::vector<std::string>>;

using test::entries;

// Builds a DDC report whose available flag says whether the monitor answered; the controls map is
// empty unless given.
DDCControlsReport report(bool available, std::map<std::string, DDCControlReading> controls = {}) {
    return {available, std::move(controls)};
}

// The first badge names the brightness back end, and EDR/XDR or DDC follow. For the built-in
// display, extended range wins over software; for an external one, software and EDR/XDR both show.
TEST(DisplayBadges, NameTheBackEndThenExtendedRangeAndDDC) {
    auto builtIn = test::display({.id = 1, .builtin = true});
    auto external = test::display({.id = 2, .serial = 77});
    // The DDC badge needs a report marked available; the noChannel case has a report that is not
    // available and so gets no DDC badge.
    const std::map<std::uint32_t, DDCControlsReport> ddc{{2, report(true)}};
    const std::map<std::uint32_t, DDCControlsReport> noChannel{{2, report(false)}};
    struct Case {
        DisplayRecord display;
        std::set<std::uint32_t> extended;
        std::set<std::uint32_t> software;
        std::map<std::uint32_t, DDCControlsReport> reports;
        std::vector<std::string> badges;
    };
    for (const Case& c : std::vector<Case>{
             {builtIn, {1}, {}, {}, {"Combined XDR", "EDR/XDR"}},
             {builtIn, {1}, {1}, {}, {"Combined XDR", "EDR/XDR"}},
             {builtIn, {}, {}, {}, {"Apple brightness"}},
             {builtIn, {}, {1}, {}, {"Software"}},
             {external, {}, {2}, {}, {"Software"}},
             {external, {2}, {2}, {}, {"Software", "EDR/XDR"}},
             {external, {}, {}, {}, {"Hardware"}},
             {external, {}, {}, ddc, {"Hardware", "DDC"}},
             {external, {}, {}, noChannel, {"Hardware"}},
         }) {
        // The trailing message prints the id and the set sizes, so a failing case can be told
        // apart from the others in the loop.
        EXPECT_EQ(displayBadges(c.display, c.extended, c.software, c.reports), c.badges)
            << c.display.id << " extended " << c.extended.size() << " software " << c.software.size();
    }
}

TEST(DisplayDetails, IdentifierLineFractionsAndResolutionChoices) {
    auto record = test::display({.id = 3, .serial = 0, .x = -1920, .vendor = 1552, .model = 41234});
    // Vendor and product print as four hex digits: 1552 is 0x0610 and 41234 is 0xA112. The missing
    // y origin prints as 0.
    EXPECT_EQ(displayIdentifierLine(record), "ID 3 · VID 0610 · PID A112 · Serial 0 · Origin -1920, 0");
    record.vendor = 0x1e;
    // The largest 32-bit serial must print unsigned, not as -1.
    record.serial = 4294967295u;
    record.originY = -1080;
    EXPECT_EQ(displayIdentifierLine(record), "ID 3 · VID 001E · PID A112 · Serial 4294967295 · Origin -1920, -1080");

    struct Fraction {
        DDCControlReading reading;
        double fraction;
    };
    // The fraction is current over max, clamped to 0..1: 37/100 gives 0.37, 120/100 gives 1, -3
    // gives 0, and a max of 0 gives 0 rather than dividing by zero.
    for (const Fraction& c : std::vector<Fraction>{
             {{18, 37, 100}, 0.37}, {{18, 5, 0}, 0}, {{18, 120, 100}, 1}, {{18, -3, 100}, 0}, {{18, 1, 1}, 1}})
        EXPECT_DOUBLE_EQ(deviceControlFraction(c.reading), c.fraction) << c.reading.current << "/" << c.reading.max;

    // Usable modes and the current one, whatever its flag; largest first by width, height, refresh rate.
    record.modes = {{1, 1280, 720, 1280, 720, 60, true},
                    {2, 1920, 1080, 1920, 1080, 60, true},
                    {3, 1920, 1200, 1920, 1200, 60, false},
                    {4, 1920, 1080, 3840, 2160, 120, true},
                    {5, 2560, 1440, 2560, 1440, 60, false}};
    // Mode 3 is flagged unusable but is current, so it is still offered; mode 5 is unusable and
    // not current, so it is dropped.
    record.currentModeID = 3;
    std::vector<std::int32_t> ids;
    for (const auto& mode : resolutionChoices(record)) ids.push_back(mode.id);
    // Mode 3 (1920 × 1200) leads because it is taller at the same width. Mode 4 comes before mode
    // 2 because both are 1920 × 1080 and 120 Hz beats 60 Hz.
    EXPECT_EQ(ids, (std::vector<std::int32_t>{3, 4, 2, 1}));
}

// The page over the controller on virtual time (the built-in display 1 and the DDC monitor 2).
class DisplaysPageTest : public test::DisplayPageTest {
  protected:
    // Starts the controller only if a test has not already done so, so tests can script answers or
    // call start first. The opener records each URL and reports success. Running until idle lets
    // the first list and probe reads fill the cards.
    DisplaysPanelView& make() {
        if (!controller) start();
        view = std::make_unique<DisplaysPanelView>(*controller, time.main(), &sounds, [this](const std::string& url) {
            opened.push_back(url);
            return true;
        });
        time.runUntilIdle();
        return *view;
    }
    // Throws instead of returning null, so a missing card fails the test with the display id.
    DisplayCard& card(std::uint32_t id) {
        auto* found = view->card(id);
        if (!found) throw std::runtime_error("no card for display " + std::to_string(id));
        return *found;
    }
    // Runs until idle after the choice, so the tool call it causes has been made before the test
    // checks callsOf.
    void choose(QComboBox* combo, const QString& text) {
        test::choose(combo, text);
        time.runUntilIdle();
    }
    std::string name(const DisplayRecord& record) const { return displayName(record); }

    std::vector<std::string> opened;
    std::unique_ptr<DisplaysPanelView> view;
};

// Both cards start on, with brightness switch and slider shown and details closed. The monitor's
// slider shows 0.6 from its probe answer.
TEST_F(DisplaysPageTest, ShowsACardPerDisplayAndRedrawingCallsNothing) {
    auto& page = make();
    ASSERT_EQ(page.cards().size(), 2u);
    EXPECT_EQ(page.cards()[0]->display().id, 1u);
    EXPECT_EQ(page.cards()[1]->display().id, 2u);
    EXPECT_TRUE(page.emptyState()->isHidden());
    EXPECT_TRUE(page.messageRow()->isHidden());

    auto& inside = card(1);
    EXPECT_EQ(inside.icon()->name(), "laptopcomputer");
    EXPECT_EQ(inside.nameLabel()->text().toStdString(), name(builtIn));
    EXPECT_EQ(inside.badgeTexts(), QStringList{"Apple brightness"});
    EXPECT_EQ(inside.powerSwitch()->accessibleName().toStdString(), name(builtIn));
    auto& monitor = card(2);
    EXPECT_EQ(monitor.icon()->name(), "display");
    EXPECT_EQ(monitor.badgeTexts(), (QStringList{"Hardware", "DDC"}));
    for (auto* shown : {&inside, &monitor}) {
        EXPECT_TRUE(shown->powerSwitch()->isChecked());
        EXPECT_TRUE(shown->powerSwitch()->isEnabled()) << "two displays are on";
        EXPECT_FALSE(shown->brightnessSwitch()->isHidden());
        EXPECT_TRUE(shown->brightnessSwitch()->isChecked());
        ASSERT_TRUE(shown->showsBrightnessRow());
        EXPECT_FALSE(shown->brightnessRow()->capsule()->isCompact());
        EXPECT_FALSE(shown->disclosure()->isHidden());
        EXPECT_FALSE(shown->disclosure()->isChecked()) << "closed at first";
        EXPECT_TRUE(shown->details()->isHidden());
    }
    EXPECT_DOUBLE_EQ(inside.brightnessRow()->value(), 0.5);
    EXPECT_DOUBLE_EQ(monitor.brightnessRow()->value(), 0.6);

    // Snapshots of tool calls, defaults and the profile. Opening a disclosure and three redraws
    // must change none of them and play no sound.
    const auto runs = runner.argumentLists();
    const auto settings = defaults.all();
    const auto document = controller->profileDocument();
    monitor.disclosure()->click();
    for (int i = 0; i < 3; ++i) emit controller->changed();
    time.runUntilIdle();
    EXPECT_EQ(runner.argumentLists(), runs);
    EXPECT_EQ(defaults.all(), settings);
    EXPECT_EQ(controller->profileDocument(), document);
    EXPECT_TRUE(players->played().empty());
}

// A display that is off always keeps an enabled power switch. The last display still on has its
// switch disabled, with the reason as both tooltip and accessible description.
TEST_F(DisplaysPageTest, TheLastDisplayOnCannotBeSwitchedOffAndNoneWhileTheToolRuns) {
    auto offline = test::display({.id = 1, .builtin = true, .online = false});
    list({offline, external});
    auto& page = make();
    EXPECT_FALSE(card(2).powerSwitch()->isEnabled()) << "the only display on";
    EXPECT_TRUE(card(2).powerSwitch()->isChecked());
    const QString reason = "Keep another visible display enabled before turning this one off.";
    EXPECT_EQ(card(2).powerSwitch()->toolTip(), reason);
    EXPECT_EQ(card(2).powerSwitch()->accessibleDescription(), reason);
    auto& off = card(1);
    EXPECT_TRUE(off.powerSwitch()->isEnabled()) << "an off display can always come back";
    EXPECT_EQ(off.powerSwitch()->toolTip(), "");
    EXPECT_FALSE(off.powerSwitch()->isChecked());
    EXPECT_EQ(off.nameLabel()->text().toStdString(), name(offline));
    EXPECT_EQ(off.badgeTexts(), QStringList{"Apple brightness"});
    EXPECT_TRUE(off.brightnessSwitch()->isHidden());
    EXPECT_FALSE(off.showsBrightnessRow());
    EXPECT_TRUE(off.disclosure()->isHidden());
    EXPECT_TRUE(off.details()->isHidden());

    // Turning it on asks the display tool; until the tool is done, no switch can be used.
    runner.answer(displayTool, {"restore", "1"}, "");
    // The click only asks the tool to restore display 1. Every power switch stays disabled, and
    // this one unchecked, until a new list shows the display online.
    off.powerSwitch()->click();
    for (auto* shown : page.cards()) EXPECT_FALSE(shown->powerSwitch()->isEnabled());
    EXPECT_FALSE(off.powerSwitch()->isChecked()) << "on only once the list says so";
    list({builtIn, external});
    time.runUntilIdle();
    EXPECT_EQ(callsOf("restore"), (Commands{{"restore", "1"}}));
    EXPECT_TRUE(off.powerSwitch()->isChecked());
    for (auto* shown : page.cards()) {
        EXPECT_TRUE(shown->powerSwitch()->isEnabled()) << "two displays are on";
        EXPECT_EQ(shown->powerSwitch()->toolTip(), "");
    }

    // A forced refresh disables every power switch until the list read finishes; after that,
    // switching display 2 off reaches the tool as off 2.
    controller->refreshDisplays(true);
    for (auto* shown : page.cards()) EXPECT_FALSE(shown->powerSwitch()->isEnabled()) << "while the list is read";
    time.runUntilIdle();
    runner.answer(displayTool, {"off", "2"}, "");
    card(2).powerSwitch()->click();
    time.runUntilIdle();
    EXPECT_EQ(callsOf("off"), (Commands{{"off", "2"}}));
}

// Opting a display out of brightness control records its identity key in the controller, hides its
// slider and keeps the switch and badges. The built-in card is unaffected.
TEST_F(DisplaysPageTest, AnOptedOutDisplayKeepsItsBadgeAndLosesItsSlider) {
    make();
    auto& monitor = card(2);
    monitor.brightnessSwitch()->click();
    time.runUntilIdle();
    EXPECT_TRUE(controller->brightnessDisabledKeys().count(external.identityKey()));
    EXPECT_FALSE(monitor.brightnessSwitch()->isChecked());
    EXPECT_FALSE(monitor.brightnessSwitch()->isHidden());
    EXPECT_FALSE(monitor.showsBrightnessRow());
    EXPECT_EQ(monitor.badgeTexts(), (QStringList{"Hardware", "DDC"}));
    EXPECT_TRUE(card(1).showsBrightnessRow());

    // Back on: the slider returns once the controller has read the level again.
    time.advance(Seconds(1));
    // The new probe answer of 0.3 proves that the returning slider shows a fresh read, not the old
    // 0.6.
    runner.answer(brightnessTool, {"probe", "2"}, R"({"hardware":true,"value":0.3,"max":100})");
    monitor.brightnessSwitch()->click();
    time.runUntilIdle();
    EXPECT_TRUE(monitor.brightnessSwitch()->isChecked());
    ASSERT_TRUE(monitor.showsBrightnessRow());
    EXPECT_DOUBLE_EQ(monitor.brightnessRow()->value(), 0.3);
    // Each user flip of the brightness switch plays one toggle sound.
    EXPECT_EQ(players->played(), (std::vector<std::string>{"kivo-toggle", "kivo-toggle"}));
}

TEST_F(DisplaysPageTest, TheDetailsShowModesMirroringRotationAndIdentifiersAndCallTheirOperations) {
    auto rotated = external;
    // A rotation of 89.6 degrees must show rounded, as 90°.
    rotated.rotation = 89.6;
    // This 30 Hz mode is unusable and not current, so the picker must leave it out.
    rotated.modes.push_back({23, 3840, 2160, 3840, 2160, 30, false});
    list({builtIn, rotated});
    make();
    auto& monitor = card(2);
    monitor.disclosure()->click();
    EXPECT_FALSE(monitor.details()->isHidden());
    EXPECT_EQ(entries(monitor.resolutionPicker()), (QStringList{"1920 × 1080 · 60 Hz", "1280 × 720 · 60 Hz"}))
        << "an unusable mode that is not the current one is not offered";
    EXPECT_EQ(monitor.resolutionPicker()->currentText(), "1920 × 1080 · 60 Hz");
    EXPECT_EQ(entries(monitor.mirrorPicker()),
              (QStringList{"Extended desktop", QString::fromStdString("Mirror " + name(builtIn))}));
    EXPECT_EQ(monitor.mirrorPicker()->currentText(), "Extended desktop");
    EXPECT_EQ(monitor.rotationLabel()->text(), "90°");
    EXPECT_EQ(monitor.identifierLabel()->text(), "ID 2 · VID 1E6D · PID 5B0A · Serial 77 · Origin 1920, 0");

    runner.answer(displayTool, {"mode", "2", "22"}, "");
    runner.answer(displayTool, {"mirror", "2", "1"}, "");
    choose(monitor.resolutionPicker(), "1920 × 1080 · 60 Hz");
    // Choosing the mode already current sends nothing to the tool.
    EXPECT_TRUE(callsOf("mode").empty()) << "the current mode again changes nothing";
    choose(monitor.resolutionPicker(), "1280 × 720 · 60 Hz");
    choose(monitor.mirrorPicker(), QString::fromStdString("Mirror " + name(builtIn)));
    EXPECT_EQ(callsOf("mode"), (Commands{{"mode", "2", "22"}}));
    EXPECT_EQ(callsOf("mirror"), (Commands{{"mirror", "2", "1"}}));
    // The picker follows the display list, not the last choice, so it stays on the current mode
    // until a new list says otherwise.
    EXPECT_EQ(monitor.resolutionPicker()->currentText(), "1920 × 1080 · 60 Hz") << "the list still says so";

    monitor.settingsButton()->click();
    // The settings button passes the display settings URL to the opener given to the panel.
    EXPECT_EQ(opened, std::vector<std::string>{displaySettingsURL});
}

// Display 2 mirrors display 1, so display 1's mirror picker offers only the extended desktop;
// display 2 can still pick display 1.
TEST_F(DisplaysPageTest, ADisplayThatMirrorsThisOneIsNotOfferedAsItsSource) {
    list({builtIn, test::display({.id = 2, .serial = 77, .x = 1920, .mirrorOf = 1})});
    make();
    auto& inside = card(1);
    inside.disclosure()->click();
    EXPECT_EQ(entries(inside.mirrorPicker()), QStringList{"Extended desktop"});
    auto& monitor = card(2);
    monitor.disclosure()->click();
    EXPECT_EQ(entries(monitor.mirrorPicker()),
              (QStringList{"Extended desktop", QString::fromStdString("Mirror " + name(builtIn))}));
}

TEST_F(DisplaysPageTest, TheDeviceControlsShowTheirReadingsAndWriteThroughTheController) {
    // Volume is left out of this answer, so the volume row must hide while contrast, input and
    // power show.
    answerControls(R"({"available":true,"controls":{"contrast":{"code":18,"current":37,"max":100},)"
                   R"("input":{"code":96,"current":17,"max":0},"power":{"code":214,"current":1,"max":5}}})");
    make();
    auto& monitor = card(2);
    monitor.disclosure()->click();
    EXPECT_TRUE(card(1).deviceControls()->isHidden()) << "the built-in display has none";
    ASSERT_FALSE(monitor.deviceControls()->isHidden());
    EXPECT_NEAR(monitor.contrastRow()->slider()->value(), 0.37, 1e-9);
    EXPECT_EQ(monitor.contrastRow()->percentLabel()->text(), "37%");
    EXPECT_TRUE(monitor.volumeRow()->isHidden());
    // Input 17 shows as Current (0x11), and the same value also appears as one of the named
    // inputs. Choosing that named input changes nothing, which is why only the 18 write below
    // reaches the tool.
    EXPECT_EQ(entries(monitor.inputPicker()),
              (QStringList{"Current (0x11)", "DisplayPort 1", "DisplayPort 2", "HDMI 1", "HDMI 2"}));
    EXPECT_EQ(monitor.inputPicker()->currentIndex(), 0);
    EXPECT_EQ(monitor.inputPicker()->itemData(0), monitor.inputPicker()->itemData(3)) << "both are the current input";
    EXPECT_TRUE(monitor.inputPicker()->isEnabled());
    EXPECT_TRUE(monitor.displayPowerSwitch()->isChecked());
    EXPECT_TRUE(monitor.displayPowerSwitch()->isEnabled());
    EXPECT_TRUE(monitor.deviceNote()->isHidden());

    // Scripts the tool to accept the three writes: contrast to 80, input to 18, and power to 4,
    // which turns the power off.
    for (const auto& write :
         Commands{{"set-vcp", "2", "18", "80"}, {"set-vcp", "2", "96", "18"}, {"set-vcp", "2", "214", "4"}})
        runner.answer(brightnessTool, write, "ok");
    // The view is sized and shown so that the slider has real geometry for the drag.
    view->resize(760, 1400);
    view->show();
    QCoreApplication::processEvents();
    test::dragSlider(monitor.contrastRow()->slider(), {0.8});
    choose(monitor.inputPicker(), "HDMI 1");
    choose(monitor.inputPicker(), "HDMI 2");
    // The fresh controls answer below, read after the power write, must be what the contrast label
    // shows afterwards (80%).
    time.advance(Seconds(1));
    // The monitor took the writes, and the power switch's fresh read says so.
    answerControls(R"({"available":true,"controls":{"contrast":{"code":18,"current":80,"max":100},)"
                   R"("input":{"code":96,"current":18,"max":0},"power":{"code":214,"current":1,"max":5}}})");
    monitor.displayPowerSwitch()->click();
    time.runUntilIdle();
    EXPECT_EQ(callsOf("set-vcp"),
              (Commands{{"set-vcp", "2", "18", "80"}, {"set-vcp", "2", "96", "18"}, {"set-vcp", "2", "214", "4"}}));
    EXPECT_EQ(monitor.contrastRow()->percentLabel()->text(), "80%");
    // The drag plays one control sound and the power switch one toggle sound; the picker choices
    // play none.
    EXPECT_EQ(players->played(), (std::vector<std::string>{"kivo-control", "kivo-toggle"}));
}

TEST_F(DisplaysPageTest, InputAndPowerWaitForAnotherVisibleDisplay) {
    // Only display 2 is a visible screen, so changing its input or powering it off could leave
    // nothing visible. Both controls are disabled and the note says why.
    system.screens = {2};
    make();
    auto& monitor = card(2);
    monitor.disclosure()->click();
    EXPECT_FALSE(monitor.inputPicker()->isEnabled());
    EXPECT_FALSE(monitor.displayPowerSwitch()->isEnabled()) << "power is on";
    EXPECT_FALSE(monitor.deviceNote()->isHidden());
    EXPECT_EQ(monitor.deviceNote()->text(), "Keep another display enabled to change this display's input or power.");

    // With power off it can always be switched on again; the note stays for the input. A monitor that
    // reports no input and is off needs no note.
    view.reset();
    // The view goes before the controller, because the view refers to it. The next make then
    // starts a fresh controller that reads the new controls answer.
    controller.reset();
    // Power value 4 reads as off, so the switch shows unchecked and stays enabled to turn the
    // monitor back on.
    answerControls(R"({"available":true,"controls":{"power":{"code":214,"current":4,"max":5}}})");
    make();
    auto& off = card(2);
    off.disclosure()->click();
    EXPECT_TRUE(off.displayPowerSwitch()->isEnabled());
    EXPECT_FALSE(off.displayPowerSwitch()->isChecked());
    EXPECT_TRUE(off.inputRow()->isHidden());
    EXPECT_TRUE(off.deviceNote()->isHidden()) << "no input and the power is off";

    // In standby with an input to change: what it waits for is its own power, not another display.
    view.reset();
    controller.reset();
    // With an input but power 4, the input waits on the monitor's own power, so the note names
    // standby instead of another display.
    answerControls(R"({"available":true,"controls":{"input":{"code":96,"current":17,"max":0},)"
                   R"("power":{"code":214,"current":4,"max":5}}})");
    make();
    auto& standby = card(2);
    standby.disclosure()->click();
    EXPECT_FALSE(standby.inputPicker()->isEnabled());
    EXPECT_FALSE(standby.deviceNote()->isHidden());
    EXPECT_EQ(standby.deviceNote()->text(), "This display is in standby; turn its power on first.");
}

TEST_F(DisplaysPageTest, WithoutDisplaysOnlyTheEmptyStateAndTheMessageShow) {
    list({});
    // A failed list read leaves no cards. The failure text shows in the message row beside the
    // empty state.
    runner.fail(displayTool, {"list"}, "Could not read the display list.");
    auto& page = make();
    EXPECT_TRUE(page.cards().empty());
    EXPECT_FALSE(page.emptyState()->isHidden());
    EXPECT_FALSE(page.messageRow()->isHidden());
    EXPECT_EQ(page.messageLabel()->text(), "Could not read the display list.");

    // A later successful list brings a card back and hides both the empty state and the message.
    list({external});
    controller->refreshDisplays(true);
    time.runUntilIdle();
    ASSERT_EQ(page.cards().size(), 1u);
    EXPECT_TRUE(page.emptyState()->isHidden());
    EXPECT_TRUE(page.messageRow()->isHidden());
}

// A refusal shows under the card of the display it answers, not at the foot of a long page; a message about
// no display in particular stays at the foot.
TEST_F(DisplaysPageTest, ARefusalShowsUnderTheCardItAnswers) {
    auto third = test::display({.id = 3, .serial = 78, .x = 3840});
    list({builtIn, external, third});
    runner.answer(brightnessTool, {"controls", "3"}, R"({"available":true,"controls":{}})");
    runner.answer(brightnessTool, {"probe", "3"}, R"({"hardware":true,"value":0.6,"max":100})");
    auto& page = make();
    ASSERT_EQ(page.cards().size(), 3u);
    // The fault makes writing the app's settings file fail with no space left, so turning display
    // 2 off cannot be recorded and the controller refuses with its cannot-record message.
    platform::setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::write, ENOSPC, std::nullopt});
    card(2).powerSwitch()->click();
    time.runUntilIdle();
    ASSERT_EQ(page.messageLabel()->text().toStdString(), DisplayController::cannotRecordMessage);
    EXPECT_FALSE(page.messageRow()->isHidden());
    auto* cards = card(2).parentWidget()->layout();
    // The message row is moved into the card layout directly after card 2.
    EXPECT_EQ(cards->indexOf(page.messageRow()), cards->indexOf(&card(2)) + 1) << "right under the monitor's card";
    EXPECT_TRUE(card(2).powerSwitch()->isChecked()) << "the switch springs back";

    platform::clearFileFaults(machine.root());
    // A message that names no display goes back to the foot, outside the card layout, which
    // indexOf shows as -1.
    list({});
    runner.fail(displayTool, {"list"}, "Could not read the display list.");
    controller->refreshDisplays(true);
    time.runUntilIdle();
    EXPECT_EQ(page.messageLabel()->text(), "Could not read the display list.");
    EXPECT_EQ(page.cards().front()->parentWidget()->layout()->indexOf(page.messageRow()), -1) << "at the foot";
}

TEST_F(DisplaysPageTest, TheProfileStoresWarningStaysBesideTheTransientMessage) {
    std::filesystem::create_directories(appSupportDirectory());
    // An unreadable profiles file is preserved aside, and the warning row reports it separately
    // from the transient message row.
    writeFileAtomically(appSupportDirectory() / displayProfilesFileName, "garbage");
    auto& page = make();
    EXPECT_FALSE(page.warningRow()->isHidden());
    EXPECT_TRUE(page.warningLabel()->text().startsWith("Unreadable display settings were preserved as "))
        << page.warningLabel()->text().toStdString();
    EXPECT_TRUE(page.messageRow()->isHidden());
    // Leaving and reentering the page and forcing a refresh both clear transient state, but the
    // warning must survive them.
    setPageActive(&page, false);
    setPageActive(&page, true);
    controller->refreshDisplays(true);
    time.runUntilIdle();
    EXPECT_FALSE(page.warningRow()->isHidden()) << "a forced refresh leaves it";
}

TEST_F(DisplaysPageTest, InThePageHostItReadsTheListOnceWhenShownAndNeverWhilePreloadedHidden) {
    start();
    time.advance(Seconds(2));
    PageRegistry registry;
    // Registers the real page factory, so the host builds it as it would for the app.
    registry.add("Displays", [this](const PageEnvironment& page, QWidget* parent) {
        return makeDisplaysPage(*controller, page.main, &sounds, {}, parent);
    });
    // Runs once with the displays page selected first and once with it preloaded behind another
    // page, to compare list reads.
    for (auto first : {SidebarPage::displays, SidebarPage::windows}) {
        SCOPED_TRACE(title(first));
        PageHost host(PageEnvironment{.controllers = {}, .main = time.main()}, &registry, first, AppTheme::standard,
                      0.0);
        host.resize(760, 520);
        const auto lists = callsOf("list").size();
        host.show();
        time.advance(Seconds(2));
        ASSERT_NE(host.container(SidebarPage::displays), nullptr);
        const bool shown = first == SidebarPage::displays;
        // A preloaded hidden page reads nothing; only a shown one reads the list, once.
        EXPECT_EQ(callsOf("list").size(), lists + (shown ? 1 : 0));

        host.setSelected(SidebarPage::displays);
        time.advance(Seconds(1));
        EXPECT_EQ(callsOf("list").size(), lists + 1) << "the first visit reads it once";
        // Each later visit to the page reads the list again.
        host.setSelected(SidebarPage::power);
        host.setSelected(SidebarPage::displays);
        time.advance(Seconds(1));
        EXPECT_EQ(callsOf("list").size(), lists + 2) << "and each visit after it";
    }
}

TEST_F(DisplaysPageTest, RendersInLightDarkAndGlass) {
    // The XDR probe reports display 1 with a maximum EDR, which gives it the Combined XDR and
    // EDR/XDR badges checked below.
    runner.answer(xdrTool, {"--probe"}, R"([{"displayId":1,"maxEDR":16.0}])");
    start();
    controller->setBrightness(builtIn, false, 0.7);
    time.advance(Seconds(2));
    // The factory wraps the panel in a scroll area, which the casts below depend on. Null sounds
    // is accepted here.
    std::unique_ptr<QWidget> page(makeDisplaysPage(*controller, time.main(), nullptr, {}));
    page->resize(760, 900);
    auto* scroll = dynamic_cast<QScrollArea*>(page.get());
    ASSERT_TRUE(scroll);
    auto* panel = dynamic_cast<DisplaysPanelView*>(scroll->widget());
    ASSERT_TRUE(panel);
    // The glass render shows the external display's card open.
    auto images = test::renderLooks(*page, "displays-page", [&](const test::Look& look) {
        // Each look sets the disclosure to the state it wants, because it stays as the previous
        // look left it.
        bool open = look.theme == AppTheme::liquidGlass;
        if (panel->card(2)->disclosure()->isChecked() != open) panel->card(2)->disclosure()->click();
    });
    EXPECT_EQ(panel->card(1)->badgeTexts(), (QStringList{"Combined XDR", "EDR/XDR"}));
    EXPECT_LT(test::backgroundLightness(images["dark"]), test::backgroundLightness(images["light"]));
}

} // namespace
} // namespace kivo

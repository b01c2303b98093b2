/*
 * Drives the keyboard automation page against a real KeyboardAutomationController, whose helper
 * tool calls are answered by a fake command runner and whose queues run on virtual time. Each test
 * seeds user defaults and builds the controller and view through make(). It then works the pickers
 * and switch, checking both what the widgets show and which settings were written. Because the
 * controller's work is queued, every step that starts work is followed by runUntilIdle before
 * anything is checked. Monitor output is injected as lines from the last spawned child process.
 */
#include "keyboard/pages/KeyboardAutomationView.h"

#include "core/widgets/DisabledReason.h"

#include "core/widgets/Appearance.h"
#include "core/widgets/PageBlocks.h"
#include "keyboard/KeyboardAutomationController.h"
#include "support/UiTest.h"
#include "support/app/ControllerTest.h"
#include "support/app/Renders.h"
#include "ui/PageHost.h"

#include <QAbstractItemView>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <gtest/gtest.h>

#include <filesystem>

namespace kivo {
namespace {

using Args = std::vector<std::string>;
using Controller = KeyboardAutomationController;

// Every runner answer is keyed by this path plus an exact argument list.
const std::string tool = test::FakeCommandRunner::toolPath("kivo-keyboard-helper");

using test::entries;

// The page over a controller on virtual time; the keyboard tool lists two layouts and the keyboards the
// test gives.
class KeyboardPage : public test::ControllerTest {
  protected:
    // Canned answers for the sources, keyboards and select calls, and preset layouts for both
    // states. Tests replace any of these before calling make() when they need something else.
    KeyboardPage() {
        test::testApplication();
        runner.answer(tool, {"sources"}, R"([{"id":"kivo.ABC","name":"ABC"},{"id":"kivo.French","name":"French"}])");
        listKeyboards(R"([{"id":"serial:1:2:A","name":"Compact"},{"id":"serial:3:4:B","name":""}])");
        // Answering select with empty output for each layout lets choosing a layout succeed.
        for (const char* id : {"kivo.ABC", "kivo.French"}) runner.answer(tool, {"select", id}, "");
        setText(Controller::connectedSourceKey, "kivo.ABC");
        setText(Controller::disconnectedSourceKey, "kivo.French");
    }
    void listKeyboards(const std::string& json) { runner.answer(tool, {"keyboards"}, json); }
    void setText(const char* key, const std::string& value) {
        defaults.set(key, platform::DefaultValue::string(value));
    }
    // Builds a fresh controller on the main, background and a labelled serial queue, then a view
    // over it. It runs until idle so the initial listings have landed before the test looks at the
    // page.
    KeyboardAutomationView& make() {
        controller = std::make_unique<Controller>(
            KeyboardAutomationEnvironment{time.main(), time.background(), time.serial(Controller::selectionQueueLabel),
                                          runner.helperToolRunner(), children, notifications, defaults});
        view = std::make_unique<KeyboardAutomationView>(*controller, time.main(), nullptr);
        time.runUntilIdle();
        return *view;
    }
    // Running until idle after the choice lets the controller save the setting and republish
    // before the test checks.
    void choose(QComboBox* combo, const QString& text) {
        test::choose(combo, text);
        time.runUntilIdle();
    }
    // Feeds a line as output of the most recently spawned child, which is the monitor the
    // controller started.
    void report(const std::string& line) {
        children.last().emitLine(line);
        time.runUntilIdle();
    }

    // The settings store the controller reads and writes. Tests compare its entire contents to
    // prove that a redraw saved nothing.
    platform::UserDefaults defaults{"com.kivokit.app"};
    NotificationCenter notifications;
    std::unique_ptr<Controller> controller;
    std::unique_ptr<KeyboardAutomationView> view;
};

// The saved connected layout kivo.gone is not among the listed sources, so the picker shows the
// placeholder while the stored value is left untouched.
TEST_F(KeyboardPage, ShowsTheKeyboardsAndLayoutsAndRedrawingWritesNoSetting) {
    setText(Controller::selectedDeviceKey, "serial:1:2:A");
    setText(Controller::selectedDeviceNameKey, "Compact");
    setText(Controller::connectedSourceKey, "kivo.gone");
    auto& page = make();
    // Snapshot taken after the initial load. The refreshes and the forced redraw below must leave
    // it unchanged.
    const auto before = defaults.all();
    EXPECT_EQ(entries(page.devicePicker()), (QStringList{"Choose a keyboard", "Compact", "serial:3:4:B"}))
        << "a keyboard without a name is listed under its key";
    EXPECT_EQ(page.devicePicker()->currentText(), "Compact");
    EXPECT_EQ(entries(page.modePicker()), (QStringList{"Connection", "Keyboard in use"}));
    EXPECT_EQ(entries(page.connectedLayoutPicker()), (QStringList{"Choose a layout", "ABC", "French"}));
    EXPECT_EQ(page.connectedLayoutPicker()->currentText(), "Choose a layout") << "a saved layout no longer enabled";
    EXPECT_EQ(page.disconnectedLayoutPicker()->currentText(), "French");
    EXPECT_EQ(page.connectedLayoutPicker()->accessibleName(), "External keyboard layout");
    EXPECT_TRUE(page.deviceMessageRow()->isHidden());
    EXPECT_TRUE(page.statusRow()->isHidden());
    EXPECT_TRUE(page.messageRow()->isHidden());

    // Listing again, and every other redraw, leaves the settings alone.
    controller->refreshSources();
    controller->refreshDevices();
    time.runUntilIdle();
    // Emitting changed directly forces a redraw with no change of state.
    emit controller->changed();
    EXPECT_EQ(defaults.all(), before);
    EXPECT_EQ(page.connectedLayoutPicker()->currentText(), "Choose a layout");
}

// A selected id missing from an empty list still gets its own entry. The entry uses the saved
// name, or a generic label when none is saved, followed by "(disconnected)", and it stays current.
// The device message row explains why.
TEST_F(KeyboardPage, ARememberedUnpluggedKeyboardIsShownAsDisconnected) {
    struct Case {
        std::string savedName;
        QString entry;
    };
    for (const Case& c :
         std::vector<Case>{{"Travel Keys", "Travel Keys (disconnected)"}, {"", "Selected keyboard (disconnected)"}}) {
        listKeyboards("[]");
        setText(Controller::selectedDeviceKey, "serial:9:9:GONE");
        setText(Controller::selectedDeviceNameKey, c.savedName);
        auto& page = make();
        EXPECT_EQ(entries(page.devicePicker()), (QStringList{"Choose a keyboard", c.entry}));
        EXPECT_EQ(page.devicePicker()->currentText(), c.entry);
        EXPECT_FALSE(page.deviceMessageRow()->isHidden());
        EXPECT_EQ(page.deviceMessageLabel()->text(),
                  "No external keyboard connected. It appears here as soon as you plug it in.");
    }
}

// Turning the switch on with no keyboard chosen is refused. The switch springs back, the message
// appears, and enabledKey is never written (nullopt, not false).
TEST_F(KeyboardPage, ARefusedSwitchSpringsBackAndShowsTheMessage) {
    listKeyboards(R"([{"id":"serial:1:2:A","name":"Compact"},{"id":"serial:3:4:B","name":"Other"}])");
    auto& page = make();
    page.enabledSwitch()->click();
    EXPECT_FALSE(page.enabledSwitch()->isChecked());
    EXPECT_FALSE(page.messageRow()->isHidden());
    EXPECT_EQ(page.messageLabel()->text(), "Choose the external keyboard to monitor first.");
    EXPECT_EQ(defaults.boolean(Controller::enabledKey), std::nullopt);

    // Choosing a keyboard clears the message; then the switch turns on.
    choose(page.devicePicker(), "Other");
    EXPECT_EQ(defaults.string(Controller::selectedDeviceKey), "serial:3:4:B");
    EXPECT_TRUE(page.messageRow()->isHidden());
    page.enabledSwitch()->click();
    EXPECT_TRUE(page.enabledSwitch()->isChecked());
    EXPECT_TRUE(controller->enabled());
    // The placeholder writes an empty string for the selected device rather than keeping the old
    // id.
    choose(page.devicePicker(), "Choose a keyboard");
    EXPECT_EQ(defaults.string(Controller::selectedDeviceKey), "");
}

// When listing sources fails, the tool's error text is shown verbatim. The switch and both layout
// pickers, which depend on the layouts, are disabled with one shared reason.
TEST_F(KeyboardPage, TheSwitchAndLayoutPickersAreDisabledWhileLayoutsAreNotListed) {
    runner.fail(tool, {"sources"}, "Could not list.");
    auto& page = make();
    EXPECT_FALSE(page.enabledSwitch()->isEnabled());
    EXPECT_FALSE(page.connectedLayoutPicker()->isEnabled());
    EXPECT_FALSE(page.disconnectedLayoutPicker()->isEnabled());
    EXPECT_EQ(page.messageLabel()->text(), "Could not list.");
    // Each says why, to the pointer and to assistive technology.
    for (QWidget* control : std::initializer_list<QWidget*>{page.enabledSwitch(), page.connectedLayoutPicker(),
                                                            page.disconnectedLayoutPicker()}) {
        SCOPED_TRACE(control->accessibleName().toStdString());
        EXPECT_EQ(whyDisabled(control), KeyboardAutomationView::layoutsUnlistedReason);
        EXPECT_EQ(control->toolTip(), KeyboardAutomationView::layoutsUnlistedReason);
        EXPECT_EQ(control->accessibleDescription(), KeyboardAutomationView::layoutsUnlistedReason);
    }
}

// The connection mode titles the rows When disconnected and When connected. The keyboardInUse mode
// renames both the titles and the accessible names to built-in and external keyboard. Choosing the
// layout placeholder keeps the saved source and snaps the picker back to it.
TEST_F(KeyboardPage, ModeAndLayoutChoicesGoThroughTheControllerAndRetitleTheRows) {
    auto& page = make();
    EXPECT_EQ(page.disconnectedLayoutRow()->titleLabel()->text(), "When disconnected");
    EXPECT_EQ(page.connectedLayoutRow()->titleLabel()->text(), "When connected");
    choose(page.modePicker(), "Keyboard in use");
    EXPECT_EQ(defaults.string(Controller::switchModeKey), "keyboardInUse");
    EXPECT_EQ(page.disconnectedLayoutRow()->titleLabel()->text(), "Built-in keyboard");
    EXPECT_EQ(page.connectedLayoutRow()->titleLabel()->text(), "External keyboard");
    EXPECT_EQ(page.disconnectedLayoutPicker()->accessibleName(), "Built-in keyboard layout");

    choose(page.connectedLayoutPicker(), "French");
    EXPECT_EQ(defaults.string(Controller::connectedSourceKey), "kivo.French");
    choose(page.connectedLayoutPicker(), "Choose a layout");
    EXPECT_EQ(defaults.string(Controller::connectedSourceKey), "kivo.French") << "the placeholder changes nothing";
    EXPECT_EQ(page.connectedLayoutPicker()->currentText(), "French");
}

// An open popup's highlighted row, index 2 (the second real entry after the placeholder), must
// survive a republish whose entries are unchanged. The page therefore must not rebuild unchanged
// items.
TEST_F(KeyboardPage, AnOpenPickerKeepsItsHighlightedRowThroughAChangeThatLeavesItsEntriesAlone) {
    auto& page = make();
    page.resize(700, 500);
    page.show();
    time.runUntilIdle();
    for (auto* picker : {page.devicePicker(), page.disconnectedLayoutPicker(), page.connectedLayoutPicker()}) {
        SCOPED_TRACE(picker->accessibleName().toStdString());
        picker->showPopup();
        const auto highlighted = picker->model()->index(2, 0);
        picker->view()->setCurrentIndex(highlighted);
        // Another setting changes: the controller publishes, the page redraws.
        controller->setSwitchMode(controller->switchMode() == KeyboardSwitchMode::connection
                                      ? KeyboardSwitchMode::keyboardInUse
                                      : KeyboardSwitchMode::connection);
        time.runUntilIdle();
        EXPECT_TRUE(picker->view()->isVisible()) << "still open";
        EXPECT_EQ(picker->view()->currentIndex(), highlighted);
        picker->hidePopup();
    }
    // A list that does change is shown at once.
    listKeyboards(R"([{"id":"serial:5:6:C","name":"Travel"}])");
    controller->refreshDevices();
    time.runUntilIdle();
    EXPECT_EQ(entries(page.devicePicker()), (QStringList{"Choose a keyboard", "Travel"}));
}

// For each mode the status line follows the monitor's lines. Before any line it shows a waiting or
// checking text. In connection mode only connected matters. In keyboardInUse mode, connected:true
// alone still waits, and usedExternal chooses the last-key text. connected:false gives the same
// disconnected text in both modes.
TEST_F(KeyboardPage, TheStatusLineFollowsTheMonitorWhileTheAutomationIsOn) {
    defaults.set(Controller::enabledKey, platform::DefaultValue::boolean(true));
    setText(Controller::selectedDeviceKey, "serial:1:2:A");
    struct Step {
        std::optional<std::string> line;
        QString status;
    };
    for (auto mode : allKeyboardSwitchModes()) {
        setText(Controller::switchModeKey, rawValue(mode));
        auto& page = make();
        // Starting the monitor spawns the child whose output report() injects.
        controller->startMonitor();
        time.runUntilIdle();
        const bool inUse = mode == KeyboardSwitchMode::keyboardInUse;
        for (const Step& step : std::vector<Step>{
                 {std::nullopt, inUse ? "Waiting for a physical key press…" : "Checking keyboard connection…"},
                 {R"({"connected":true})",
                  inUse ? "Waiting for a physical key press…" : "External keyboard connected."},
                 {R"({"usedExternal":true})", inUse ? "Last key: external keyboard." : "External keyboard connected."},
                 {R"({"usedExternal":false})", inUse ? "Last key: built-in keyboard." : "External keyboard connected."},
                 {R"({"connected":false})", "Selected external keyboard is disconnected."},
             }) {
            if (step.line) report(*step.line);
            EXPECT_FALSE(page.statusRow()->isHidden());
            EXPECT_EQ(page.statusLabel()->text(), step.status) << rawValue(mode) << " " << step.line.value_or("");
        }
        controller->setEnabled(false);
        EXPECT_TRUE(page.statusRow()->isHidden()) << "no status line while off";
        // The view goes before the controller it refers to. enabledKey is set back to true because
        // the loop turned the automation off.
        view.reset();
        controller.reset();
        defaults.set(Controller::enabledKey, platform::DefaultValue::boolean(true));
    }
}

// A page the host preloads while hidden must not call the tool. Each visit lists sources and
// keyboards once, and leaving the page lists nothing.
TEST_F(KeyboardPage, PreloadedHiddenByThePageHostItListsNothingUntilEachVisit) {
    make();
    // The controller stays for the host's page factory, while the fixture's own view is dropped so
    // only the host's page is live.
    view.reset();
    // Counts only the sources and keyboards calls, ignoring select and anything else the runner
    // saw.
    auto listings = [&] {
        int count = 0;
        for (const auto& arguments : runner.argumentLists())
            count += arguments == Args{"sources"} || arguments == Args{"keyboards"};
        return count;
    };
    PageRegistry registry;
    registry.add("Keyboard", [this](const PageEnvironment& page, QWidget* parent) {
        return makeKeyboardPage(*controller, page.main, nullptr, parent);
    });
    PageHost host(PageEnvironment{.controllers = {}, .main = time.main()}, &registry, SidebarPage::displays,
                  AppTheme::standard, 0.0);
    host.resize(760, 520);
    const int before = listings();
    host.show();
    // Advancing two seconds gives any delayed preload time to happen before the count is compared.
    time.advance(Seconds(2));
    time.runUntilIdle();
    ASSERT_NE(host.container(SidebarPage::keyboard), nullptr);
    EXPECT_EQ(listings(), before) << "preloaded hidden";

    for (int visit = 1; visit <= 2; ++visit) {
        host.setSelected(SidebarPage::keyboard);
        time.runUntilIdle();
        // Two listings per visit: one for sources and one for keyboards.
        EXPECT_EQ(listings(), before + 2 * visit) << "visit " << visit;
        host.setSelected(SidebarPage::power);
        time.runUntilIdle();
        EXPECT_EQ(listings(), before + 2 * visit);
    }
}

// A remembered but unplugged keyboard makes the extra entry and the device message row appear in
// the renders. The dark look must come out darker than the light one.
TEST_F(KeyboardPage, RendersInLightDarkAndGlass) {
    setText(Controller::selectedDeviceKey, "serial:9:9:GONE");
    setText(Controller::selectedDeviceNameKey, "Travel Keys");
    make();
    std::unique_ptr<QWidget> page(makeKeyboardPage(*controller, time.main(), nullptr));
    page->resize(760, 420);
    auto images = test::renderLooks(*page, "keyboard-page");
    EXPECT_LT(test::backgroundLightness(images["dark"]), test::backgroundLightness(images["light"]));
}

} // namespace
} // namespace kivo

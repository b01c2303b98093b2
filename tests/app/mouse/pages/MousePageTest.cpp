/*
 * Tests the mouse settings page and the helpers it uses. The picker items, diagnostics lines and
 * rate-chart helpers are checked with plain values. The other tests start a MouseController
 * through the MousePagesTest fixture on virtual time and a temporary machine, make the page with
 * the application's factory inside a hidden container, and then drive its controls. They check
 * that each change reaches the profile and defaults through the controller, and that banners, the
 * warning and message rows, sounds and the input-rate monitor follow the controller's state. File,
 * HID and privacy faults set on the machine make saves, service lists and permission checks fail
 * when a test needs them to.
 */
#include "mouse/pages/MousePage.h"

#include "MousePagesTest.h"
#include "core/services/PermissionsModel.h"
#include "core/sounds/SoundSettings.h"
#include "core/widgets/Appearance.h"
#include "core/widgets/Symbols.h"
#include "core/widgets/Tones.h"
#include "mouse/MouseController.h"
#include "mouse/MouseProfileStore.h"
#include "mouse/pages/InputRateChart.h"
#include "mouse/pages/PointerSensitivityPage.h"
#include "mouse/pages/ResetToDefaultButton.h"
#include "mouse/pages/SmoothScrollingPage.h"
#include "mouse/pages/TurboClickPage.h"
#include "platform/control/FileFaults.h"
#include "platform/control/HidControl.h"
#include "platform/control/PrivacyControl.h"
#include "platform/core/Machine.h"
#include "platform/core/Paths.h"
#include "platform/services/Bundle.h"
#include "platform/services/UserFiles.h"
#include "platform/services/Workspace.h"
#include "support/JournalReader.h"
#include "support/UiTest.h"
#include "ui/PageHost.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QKeyEvent>
#include <QLabel>
#include <QLocale>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

namespace kivo {
namespace {

using Kind = PermissionsModel::Kind;
using platform::PrivacyService;

// The default machine's external mouse and its HID service.
const std::string machineMouseKey = "location:9176:8210:USB:338690048";
// Registry id of that mouse's HID service; the diagnostics block and the motion monitor report it.
constexpr std::uint64_t machineMouseService = 4294968303;

// A device with only id, name and detail set; every other field keeps its default.
MouseDevice device(const std::string& id, const std::string& name, const std::string& detail = "") {
    MouseDevice mouse;
    mouse.id = id;
    mouse.name = name;
    mouse.detail = detail;
    return mouse;
}

using test::choose;
using test::entries;

// The page over a mouse controller and the permissions of a temporary machine, on virtual time.
class MousePageTest : public test::MousePagesTest {
  protected:
    // The controller started as the application starts it, and the page on it, both settled. The page is
    // made by the application's factory into a container that is not the visible page, as the page host
    // makes it.
    MousePage& make(MousePageSection smooth = {}, MousePageSection turbo = {}) {
        // The controller starts before the page exists. The container is made inactive and hidden
        // first, so the new page starts nothing until activate(true).
        start();
        page = std::make_unique<QWidget>();
        setPageActive(page.get(), false);
        page->hide();
        auto* scroll = makeMousePage(pageEnvironment(std::move(smooth), std::move(turbo)), page.get());
        // The factory returns the scroll area, and the page is the widget inside it.
        auto* view = dynamic_cast<MousePage*>(static_cast<QScrollArea*>(scroll)->widget());
        time.runUntilIdle();
        return *view;
    }
    // Sections left empty leave their places in the page's item list empty.
    MousePageEnvironment pageEnvironment(MousePageSection smooth, MousePageSection turbo) {
        return MousePageEnvironment{
            .mouse = *controller,
            .permissions = permissions,
            .main = time.main(),
            .sounds = &sounds,
            .openURL = [](const std::string& url) { return platform::workspace::openURL(url); },
            .smoothScrolling = std::move(smooth),
            .turboClick = std::move(turbo),
        };
    }
    // The two sections as the application makes them.
    MousePageSection smoothSection() {
        return [this](QWidget* parent) { return makeSmoothScrollingSection(sectionEnvironment(), parent); };
    }
    MousePageSection turboSection() {
        return [this](QWidget* parent) { return makeTurboClickSection(sectionEnvironment(), parent); };
    }
    void activate(bool active) {
        setPageActive(page.get(), active);
        time.runUntilIdle();
    }
    // The tuning the page edits: the default configuration of the controller's current profile.
    MouseTuning tuning() const { return controller->currentProfile().defaultConfiguration.tuning; }

    platform::Bundle bundle{folder.path() / "unsigned.app"};
    // Built on the same runner and defaults as the controller, so refresh() reads the privacy
    // state the test has set on the machine.
    PermissionsModel permissions{
        PermissionsEnvironment{time.main(), runner.helperToolRunner(), defaults, bundle, notifications}};
    std::unique_ptr<QWidget> page;
};

// The placeholder appears only while allConnectedMiceID is selected, and it reads "No mouse
// connected" when the list is empty. A detail is joined with an em dash. A selected id that is not
// in the list is appended as "(disconnected)", under its remembered name, or as "Selected mouse"
// when the name is unknown or empty.
TEST(MousePickerItems, ListThePlaceholderTheMiceAndAnUnpluggedChoice) {
    const std::vector<MouseDevice> two{device("serial:1:2:A", "Alpha", "USB · Maker"), device("serial:3:4:B", "Beta")};
    MouseDeviceNames memory;
    memory.remember("serial:9:9:GONE", "Travel Mouse");
    memory.remember("serial:8:8:NONAME", "");
    struct Case {
        const char* what;
        std::vector<MouseDevice> devices;
        std::string selected;
        std::vector<MousePickerItem> items;
    };
    for (const Case& c : std::vector<Case>{
             {"nothing chosen, two mice",
              two,
              allConnectedMiceID,
              {{allConnectedMiceID, "Choose a mouse"},
               {"serial:1:2:A", "Alpha — USB · Maker"},
               {"serial:3:4:B", "Beta"}}},
             {"nothing chosen, no mouse", {}, allConnectedMiceID, {{allConnectedMiceID, "No mouse connected"}}},
             {"a listed mouse chosen",
              two,
              "serial:3:4:B",
              {{"serial:1:2:A", "Alpha — USB · Maker"}, {"serial:3:4:B", "Beta"}}},
             {"a remembered mouse unplugged",
              two,
              "serial:9:9:GONE",
              {{"serial:1:2:A", "Alpha — USB · Maker"},
               {"serial:3:4:B", "Beta"},
               {"serial:9:9:GONE", "Travel Mouse (disconnected)"}}},
             {"an unknown mouse unplugged", {}, "serial:7:7:X", {{"serial:7:7:X", "Selected mouse (disconnected)"}}},
             {"a mouse remembered without a name",
              {},
              "serial:8:8:NONAME",
              {{"serial:8:8:NONAME", "Selected mouse (disconnected)"}}},
         }) {
        EXPECT_EQ(mousePickerItems(c.devices, c.selected, memory), c.items) << c.what;
    }
}

// VID and PID are upper-case hex padded to four digits, so 10 and 255 become 000A and 00FF; a
// wider value such as 0x1A2B3 shows all five digits. Location is padded to eight digits, and a
// missing transport reads "Unknown transport".
TEST(MouseDiagnosticsLines, ShowTransportIdentifiersAndAcceleration) {
    MouseDevice usb = device("k", "Travel Mouse");
    usb.transport = "USB";
    usb.vendorID = 10;
    usb.productID = 255;
    usb.registryID = 42;
    usb.locationID = 4096;
    usb.accelerationAvailable = true;
    EXPECT_EQ(mouseDiagnosticsLines(usb), (std::vector<std::string>{"Travel Mouse", "USB · VID 000A · PID 00FF",
                                                                    "Registry 42 · Location 00001000 · "
                                                                    "Acceleration available"}));
    MouseDevice bare = device("k", "Wide");
    bare.vendorID = 0x1A2B3;
    bare.locationID = 0xFFFFFFFF;
    EXPECT_EQ(mouseDiagnosticsLines(bare), (std::vector<std::string>{"Wide", "Unknown transport · VID 1A2B3 · PID 0000",
                                                                     "Registry 0 · Location FFFFFFFF · "
                                                                     "Acceleration unavailable"}));
}

// The cases fit a scale of 1.2 times the largest sample, never below 100: 200 gives 240 and 1000
// gives 1200, while 83 and 84 stay at 100. Points are spread evenly across the width, with y
// measured down from the top. For example, {0, 200, 100} on 80×60 with scale 240 gives x 0, 40, 80
// and y 60, 10, 35. A single sample draws no line.
TEST(InputRateChart, ScalesToTheLargestSampleAndDrawsALineOnlyFromTwoSamples) {
    struct Case {
        std::vector<int> samples;
        int scale;
    };
    for (const Case& c :
         std::vector<Case>{{{}, 100}, {{0, 50}, 100}, {{83}, 100}, {{84, 0}, 100}, {{200, 3}, 240}, {{1000}, 1200}}) {
        EXPECT_EQ(inputRateChartScale(c.samples), c.scale) << c.samples.size();
    }
    EXPECT_TRUE(inputRateChartPoints({120}, QSizeF(100, 88)).empty());
    EXPECT_EQ(inputRateChartPoints({0, 50}, QSizeF(100, 88)), (std::vector<QPointF>{{0, 88}, {100, 44}}));
    EXPECT_EQ(inputRateChartPoints({0, 200, 100}, QSizeF(80, 60)), (std::vector<QPointF>{{0, 60}, {40, 10}, {80, 35}}));
}

TEST_F(MousePageTest, ChoosingAMouseRemembersItAndThePickerWaitsWhileTheChangeIsInProgress) {
    mice = {device("serial:1:2:A", "Alpha", "USB · Maker"), device("serial:3:4:B", "Beta")};
    auto& view = make();
    auto* picker = view.devicePicker();
    EXPECT_EQ(entries(picker), (QStringList{"Choose a mouse", "Alpha — USB · Maker", "Beta"}));
    EXPECT_EQ(picker->currentText(), "Choose a mouse");
    EXPECT_TRUE(picker->isEnabled());

    // Choosing a mouse stores the selection and its name and removes the placeholder. While the
    // controller is working, the picker is disabled.
    choose(picker, "Beta");
    EXPECT_EQ(controller->selectedMouseID(), "serial:3:4:B");
    EXPECT_EQ(controller->memory().lookup("serial:3:4:B"), "Beta");
    EXPECT_EQ(entries(picker), (QStringList{"Alpha — USB · Maker", "Beta"}));
    ASSERT_TRUE(controller->isWorking());
    EXPECT_FALSE(picker->isEnabled());
    // A choice the controller refuses meanwhile springs back.
    choose(picker, "Alpha — USB · Maker");
    EXPECT_EQ(controller->selectedMouseID(), "serial:3:4:B");
    EXPECT_EQ(picker->currentText(), "Beta");

    // Once the change finishes, the picker is enabled again.
    time.runUntilIdle();
    EXPECT_TRUE(picker->isEnabled());
    // Unplugged, it stays chosen under its remembered name.
    mice = std::vector<MouseDevice>{};
    controller->refreshDevices();
    time.runUntilIdle();
    EXPECT_EQ(entries(picker), (QStringList{"Beta (disconnected)"}));
    EXPECT_EQ(picker->currentText(), "Beta (disconnected)");
}

// The diagnostics start collapsed; without a mouse they hold a single line.
TEST_F(MousePageTest, WithoutAMouseThePickerAndTheCollapsedDiagnosticsSaySo) {
    mice = std::vector<MouseDevice>{};
    auto& view = make();
    EXPECT_EQ(entries(view.devicePicker()), QStringList{"No mouse connected"});
    EXPECT_TRUE(view.diagnosticsContent()->isHidden()) << "collapsed at first";
    view.diagnosticsToggle()->click();
    EXPECT_FALSE(view.diagnosticsContent()->isHidden());
    EXPECT_EQ(view.diagnosticsTexts(), QStringList{"No external mouse detected."});

    // The machine's own mouse, once listed, gets its block.
    mice.reset();
    controller->refreshDevices();
    time.runUntilIdle();
    auto texts = view.diagnosticsTexts();
    ASSERT_EQ(texts.size(), 3);
    EXPECT_EQ(texts[0].toStdString(), controller->devices().at(0).name);
    EXPECT_TRUE(texts[2].startsWith("Registry " + QString::number(machineMouseService))) << texts[2].toStdString();
}

// Input Monitoring counts as granted only when the grant came before the running processes. A
// grant made now still shows the banner, as the whileRunning case expects. Each banner opens its
// own settings pane.
TEST_F(MousePageTest, ABannerShowsForEachMissingPermissionAndOpensItsPane) {
    enum class InputMonitoring { off, whileRunning, on };
    struct Case {
        const char* what;
        InputMonitoring inputMonitoring;
        bool accessibility;
        bool inputBanner;
        bool accessibilityBanner;
    };
    for (const Case& c : std::vector<Case>{
             {"all granted", InputMonitoring::on, true, false, false},
             {"Input Monitoring off", InputMonitoring::off, true, true, false},
             {"HID access only, the event system waits for a restart", InputMonitoring::whileRunning, true, true,
              false},
             {"Accessibility missing", InputMonitoring::on, false, false, true},
             {"both missing", InputMonitoring::off, false, true, true},
         }) {
        SCOPED_TRACE(c.what);
        platform::setPrivacyPermission(machine.root(), PrivacyService::accessibility, c.accessibility);
        // The listen permission is cleared first, so a case that grants it again applies its own
        // grant time.
        platform::setPrivacyPermission(machine.root(), PrivacyService::listenEvent, false);
        if (c.inputMonitoring != InputMonitoring::off)
            platform::setPrivacyPermission(machine.root(), PrivacyService::listenEvent, true,
                                           c.inputMonitoring == InputMonitoring::on
                                               ? platform::GrantTime::beforeRunningProcesses
                                               : platform::GrantTime::now);
        // The fixture's accessibility answer is kept in step with the machine's privacy setting.
        accessibility = c.accessibility;
        permissions.refresh();
        auto& view = make();
        // The controller finds a permission missing when a setting needs its tap.
        view.invertVerticalSwitch()->click();
        EXPECT_EQ(view.inputMonitoringBanner().row->isHidden(), !c.inputBanner);
        EXPECT_EQ(view.accessibilityBanner().row->isHidden(), !c.accessibilityBanner);
        EXPECT_EQ(view.accessibilityBanner().text->text(), "kivo needs Accessibility to control this mouse.");
        EXPECT_EQ(view.inputMonitoringBanner().text->text(), "kivo needs Input Monitoring to control this mouse.");

        test::JournalReader journal;
        journal.skipToEnd();
        view.inputMonitoringBanner().openSettings->click();
        view.accessibilityBanner().openSettings->click();
        std::vector<std::string> opened;
        for (const auto& event : journal.events(platform::workspace::openURLEvent))
            opened.push_back(event.data.value("url", ""));
        EXPECT_EQ(opened, (std::vector<std::string>{PermissionsModel::permissionSettingsURL(Kind::inputMonitoring),
                                                    PermissionsModel::permissionSettingsURL(Kind::accessibility)}));

        // Granting everything hides the banners on the next update of each.
        platform::setPrivacyPermission(machine.root(), PrivacyService::accessibility, true);
        platform::setPrivacyPermission(machine.root(), PrivacyService::listenEvent, true,
                                       platform::GrantTime::beforeRunningProcesses);
        accessibility = true;
        permissions.refresh();
        // The banners are updated when the controller applies the configuration again after the
        // permissions refresh.
        controller->applyConfiguration();
        EXPECT_TRUE(view.inputMonitoringBanner().row->isHidden());
        EXPECT_TRUE(view.accessibilityBanner().row->isHidden());
        // The page and controller are dropped, so the next case's make() starts from its own
        // permissions.
        page.reset();
        controller.reset();
    }
}

TEST_F(MousePageTest, PointerAndScrollingControlsChangeTheProfileThroughTheController) {
    struct LocaleGuard {
        QLocale previous;
        ~LocaleGuard() { QLocale::setDefault(previous); }
    } guard;
    QLocale::setDefault(QLocale(QLocale::German, QLocale::Germany));
    auto& view = make();
    // The page was made under German and the locale is then switched back. Later labels read
    // "1.50", so each update formats in the locale that is current at that moment.
    QLocale::setDefault(QLocale::c());
    EXPECT_EQ(view.verticalSpeed()->valueLabel()->text(), "1,00") << "two fraction digits in the user's locale";

    view.verticalSpeed()->slider()->moveTo(1.5);
    view.horizontalSpeed()->slider()->moveTo(0.25);
    view.invertHorizontalSwitch()->click();
    EXPECT_EQ(tuning().verticalScrollSpeed, 1.5);
    EXPECT_EQ(tuning().horizontalScrollSpeed, 0.25);
    EXPECT_TRUE(tuning().invertHorizontalScroll);
    EXPECT_FALSE(tuning().invertVerticalScroll);
    EXPECT_EQ(view.verticalSpeed()->valueLabel()->text(), "1.50");
    EXPECT_EQ(view.horizontalSpeed()->valueLabel()->text(), "0.25");
    // After saveDelay the profile file holds the same tuning the controller has.
    time.advance(MouseController::saveDelay);
    EXPECT_EQ(readMouseProfileFile(profilesFile()).profiles.at(machineMouseKey).defaultConfiguration.tuning, tuning());

    // A value set elsewhere shows without being written back.
    controller->setVerticalScrollSpeed(2.75);
    EXPECT_EQ(view.verticalSpeed()->slider()->value(), 2.75);
    EXPECT_EQ(view.verticalSpeed()->valueLabel()->text(), "2.75");

    // Acceleration waits for its change to finish; a second flip meanwhile is refused and springs back.
    runner.answer("/usr/bin/defaults", {"delete", "NSGlobalDomain", "com.apple.mouse.linear"}, "");
    view.accelerationSwitch()->click();
    EXPECT_TRUE(tuning().disableSystemAcceleration);
    ASSERT_TRUE(controller->isWorking());
    EXPECT_FALSE(view.devicePicker()->isEnabled());
    // While the first change is still working, a second click is refused and the switch stays on.
    view.accelerationSwitch()->click();
    EXPECT_TRUE(view.accelerationSwitch()->isChecked());
    EXPECT_TRUE(tuning().disableSystemAcceleration);
    time.runUntilIdle();
    EXPECT_FALSE(controller->isWorking());
}

// Switches play the toggle sound and a slider plays the control sound when a drag starts.
// Releasing a slider and a value set from outside play nothing.
TEST_F(MousePageTest, SwitchesPlayTheToggleSoundAndSlidersTheControlSoundWhenADragStarts) {
    auto& view = make();
    struct Step {
        const char* what;
        std::function<void()> act;
        std::vector<std::string> played;
    };
    auto* slider = view.verticalSpeed()->slider();
    for (const Step& step : std::vector<Step>{
             {"an invert switch", [&] { view.invertVerticalSwitch()->click(); }, {"kivo-toggle"}},
             {"a speed drag",
              [&] {
                  emit slider->sliderPressed();
                  slider->moveTo(2.0);
              },
              {"kivo-control"}},
             {"the drag's end", [&] { emit slider->sliderReleased(); }, {}},
             {"the sensitivity switch", [&] { view.sensitivity()->enabledSwitch()->click(); }, {"kivo-toggle"}},
             {"a pointer speed drag",
              [&] { emit view.sensitivity()->speedSlider()->sliderPressed(); },
              {"kivo-control"}},
             {"a value set elsewhere", [&] { controller->setInvertHorizontalScroll(true); }, {}},
         }) {
        players->calls.clear();
        step.act();
        time.runUntilIdle();
        EXPECT_EQ(players->played(), step.played) << step.what;
        time.advance(Seconds(1));
    }
}

TEST_F(MousePageTest, ProfileButtonsExportAndTheWarningStaysUntilTheFileLoads) {
    MouseProfileFile document;
    document.profiles[machineMouseKey].defaultConfiguration.tuning.verticalScrollSpeed = 2.5;
    saveMouseProfiles(document.version, document.profiles, profilesFile());
    // Every read of the profile file fails with EIO, so the page shows the notReadYet warning.
    platform::setFileFault(platform::machineRoot(), {"mouse-profiles.json", FileOperation::read, EIO, std::nullopt});
    auto& view = make();
    EXPECT_FALSE(view.warningRow()->isHidden());
    EXPECT_EQ(view.warningLabel()->text(), mouseProfileMessage::notReadYet);
    view.verticalSpeed()->slider()->moveTo(2.0);
    view.verticalSpeed()->slider()->moveTo(2.25);
    // Changes made while the file is unread cannot be saved; the readOnly message goes to the
    // message row and leaves the warning in place.
    EXPECT_EQ(view.messageLabel()->text(), mouseProfileMessage::readOnly);
    EXPECT_FALSE(view.warningRow()->isHidden()) << "another message does not replace it";

    // The page becoming visible loads the file once it can be read.
    platform::clearFileFaults(platform::machineRoot());
    activate(true);
    EXPECT_TRUE(view.warningRow()->isHidden());
    // The loaded file's 2.5 replaces the 2.25 set while it could not be read.
    EXPECT_EQ(tuning().verticalScrollSpeed, 2.5);
    EXPECT_EQ(view.verticalSpeed()->valueLabel()->text(), "2.50");

    exportTo = folder.path() / "out.json";
    view.exportButton()->click();
    EXPECT_EQ(view.messageLabel()->text(), "Mouse profiles exported.");
    EXPECT_FALSE(view.messageRow()->isHidden());
    EXPECT_TRUE(std::filesystem::exists(*exportTo));
    // A cancelled import changes nothing.
    view.importButton()->click();
    EXPECT_EQ(tuning().verticalScrollSpeed, 2.5);
}

TEST_F(MousePageTest, AProfileWriteThatFailsAtAPortChangeIsOnThePageUntilAWriteGetsThrough) {
    // The moved mouse carries the same remembered name, and the selection follows it to its new
    // location key.
    MouseDeviceNames names;
    names.remember(machineMouseKey, "Travel Mouse");
    saveMouseDeviceNames(defaults, names);
    auto& view = make();
    activate(true);
    ASSERT_EQ(controller->selectedMouseID(), machineMouseKey);
    ASSERT_TRUE(view.warningRow()->isHidden());

    // Every write of the profile file fails with ENOSPC, so the save after the port change fails.
    platform::setFileFault(platform::machineRoot(), {"mouse-profiles.json", FileOperation::write, ENOSPC, {}});
    const std::string moved = "location:9176:8210:USB:338755584";
    mice = std::vector{device(moved, "Travel Mouse")};
    controller->handleDeviceChange();
    time.runUntilIdle();
    ASSERT_EQ(controller->selectedMouseID(), moved);
    EXPECT_FALSE(view.warningRow()->isHidden());
    EXPECT_TRUE(view.warningLabel()->text().contains("the disk is full")) << view.warningLabel()->text().toStdString();

    platform::clearFileFaults(platform::machineRoot());
    // After the retry delay the write goes through, the warning clears and the new key is in the
    // file.
    time.advance(MouseController::saveRetryDelay);
    EXPECT_TRUE(view.warningRow()->isHidden());
    EXPECT_TRUE(readMouseProfileFile(profilesFile()).profiles.contains(moved));
}

// A save that fails after a change is said in the warning row and tone of every page, under the card of
// the control the user changed and scrolled into view with it, even on a long page scrolled far down.
TEST_F(MousePageTest, AFailedSaveIsWarnedInTheWarningToneInViewOfTheControlThatChanged) {
    auto& view = make(smoothSection(), turboSection());
    activate(true);
    // The page is the scroll area's widget, so its parent is the viewport and the viewport's
    // parent is the area.
    auto* area = static_cast<QScrollArea*>(view.parentWidget()->parentWidget());
    page->resize(560, 400);
    area->setGeometry(0, 0, 560, 400);
    page->show();
    test::settleLayouts();
    ASSERT_GT(area->verticalScrollBar()->maximum(), 0) << "the page is not long enough to scroll";
    // True only when the whole widget lies inside the visible viewport.
    auto inView = [&](QWidget* widget) {
        const QRect shown(widget->mapTo(area->viewport(), QPoint(0, 0)), widget->size());
        return area->viewport()->rect().contains(shown);
    };
    // Space press and release, as the keyboard toggles a switch.
    auto byKey = [](QWidget* control) {
        for (auto type : {QEvent::KeyPress, QEvent::KeyRelease}) {
            QKeyEvent key(type, Qt::Key_Space, Qt::NoModifier, " ");
            QApplication::sendEvent(control, &key);
        }
    };
    // Left press and release at the control's centre.
    auto byMouse = [](QWidget* control) {
        const QPointF at(control->rect().center());
        for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            QMouseEvent click(type, at, control->mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(control, &click);
        }
    };
    struct Case {
        const char* name;
        QWidget* control;
        std::function<void(QWidget*)> act;
    };
    // Each seen from the page scrolled to the other end first.
    for (const auto& [name, control, act] : {Case{"acceleration", view.accelerationSwitch(), byMouse},
                                             Case{"invert horizontal", view.invertHorizontalSwitch(), byKey}}) {
        SCOPED_TRACE(name);
        // Each control is brought into view starting from the bottom and then from the top of the
        // page, so the warning has to appear near it from either direction.
        for (int end : {area->verticalScrollBar()->maximum(), 0}) {
            area->verticalScrollBar()->setValue(end);
            area->ensureWidgetVisible(control);
            ASSERT_TRUE(inView(control));
            const auto before = tuning();
            // The fault is set before the change, so the save after saveDelay fails.
            platform::setFileFault(platform::machineRoot(), {"mouse-profiles.json", FileOperation::write, ENOSPC, {}});
            act(control);
            time.advance(MouseController::saveDelay);
            time.runUntilIdle();
            test::settleLayouts();
            ASSERT_NE(tuning(), before) << "the control changed nothing";
            ASSERT_FALSE(view.warningRow()->isHidden());
            EXPECT_TRUE(view.warningLabel()->text().contains("the disk is full"));
            EXPECT_TRUE(inView(view.warningRow())) << "the warning is out of view";
            EXPECT_TRUE(inView(control)) << "the control is out of view beside its warning";
            // The label text and the triangle symbol in the row both use the warning colour taken
            // from the label's palette.
            const QColor warning = warningColor(view.warningLabel()->palette());
            EXPECT_EQ(view.warningLabel()->palette().color(QPalette::WindowText).name(), warning.name());
            auto* triangle = test::childOfClass<SymbolView>(view.warningRow());
            ASSERT_NE(triangle, nullptr);
            EXPECT_EQ(triangle->palette().color(QPalette::WindowText).name(), warning.name());
            // Clearing the fault lets the retry succeed and hide the row, ready for the next case.
            platform::clearFileFaults(platform::machineRoot());
            time.advance(MouseController::saveRetryDelay);
            time.runUntilIdle();
            ASSERT_TRUE(view.warningRow()->isHidden());
        }
    }
}

TEST_F(MousePageTest, MouseServicesUnavailableDuringAnApplyAreOnThePageWhileTheyLast) {
    // Pointer sensitivity is already on, so changing the speed applies to the HID services and
    // meets the list fault.
    MouseEnhancements record;
    record.pointerEnabled = true;
    saveMouseEnhancements(defaults, record, machineMouseKey);
    auto& view = make();
    activate(true);
    ASSERT_TRUE(view.warningRow()->isHidden());
    platform::setHIDFault(platform::machineRoot(), platform::hidServiceListFault, true);
    controller->updatePointerSensitivity(2.0);
    time.advance(MouseController::pointerSpeedDelay);
    EXPECT_FALSE(view.warningRow()->isHidden());
    EXPECT_EQ(view.warningLabel()->text(), "Mouse services are unavailable.");
    platform::setHIDFault(platform::machineRoot(), platform::hidServiceListFault, false);
    // After reenableInterval the controller tries again, finds the services and clears the
    // warning.
    time.advance(MouseController::reenableInterval);
    time.runUntilIdle();
    EXPECT_TRUE(view.warningRow()->isHidden());
}

// The acceleration switch meets no mouse services: the page says so once, in the lasting warning, and
// neither the warning nor a status line stays once the services are back and the owed change is made.
TEST_F(MousePageTest, MouseServicesUnavailableForTheAccelerationSwitchAreSaidOnceAndGoWhenTheyAreBack) {
    auto& view = make();
    activate(true);
    // Counts the labels showing the text that are visible within the page; 1 means the warning
    // said it and no status line repeated it.
    auto said = [&] {
        int count = 0;
        for (auto* label : view.findChildren<QLabel*>())
            count += label->isVisibleTo(&view) && label->text() == "Mouse services are unavailable.";
        return count;
    };
    ASSERT_EQ(said(), 0);
    platform::setHIDFault(platform::machineRoot(), platform::hidServiceListFault, true);
    view.accelerationSwitch()->click();
    time.runUntilIdle();
    // The setting changes even though the services are missing; the change is owed until they come
    // back.
    EXPECT_TRUE(tuning().disableSystemAcceleration);
    EXPECT_FALSE(view.warningRow()->isHidden());
    EXPECT_EQ(said(), 1) << "the warning and the status line said it both";
    platform::setHIDFault(platform::machineRoot(), platform::hidServiceListFault, false);
    time.advance(MouseController::reenableInterval);
    time.runUntilIdle();
    EXPECT_TRUE(view.warningRow()->isHidden());
    EXPECT_TRUE(view.messageRow()->isHidden()) << view.messageLabel()->text().toStdString();
    EXPECT_EQ(said(), 0);
}

TEST_F(MousePageTest, TheNoticeOfASetAsideProfileFileIsOnThePageAfterStartUp) {
    // A profiles value written as a list, not a map, is set aside, and the notice about it lasts
    // past start-up.
    std::ofstream(profilesFile()) << "{\"version\": 1, \"profiles\": []}";
    // A record that needs the tap, so start-up starts it as well as choosing the mouse.
    MouseEnhancements record;
    record.smoothScrollEnabled = true;
    saveMouseEnhancements(defaults, record, machineMouseKey);
    auto& view = make();
    ASSERT_TRUE(controller->tap().isInstalled());
    activate(true);
    EXPECT_FALSE(view.warningRow()->isHidden());
    EXPECT_TRUE(view.warningLabel()->text().startsWith("Unreadable mouse profiles were preserved as mouse-profiles-"))
        << view.warningLabel()->text().toStdString();
    view.verticalSpeed()->slider()->moveTo(2.0);
    EXPECT_FALSE(view.warningRow()->isHidden()) << "a change does not hide it";
}

TEST_F(MousePageTest, SensitivityControlsCallTheControllerAndWaitForAnAdjustableMouse) {
    auto& view = make();
    auto* card = view.sensitivity();
    ASSERT_TRUE(controller->pointerResolutionAvailable());
    EXPECT_TRUE(card->unavailableLabel()->isHidden());
    // The reset button is hidden at the default speed of 1.0 and shown at any other speed.
    EXPECT_TRUE(card->resetButton()->isHidden()) << "at the default speed";

    card->enabledSwitch()->click();
    EXPECT_TRUE(controller->enhancements().pointerEnabled);
    card->speedSlider()->moveTo(1.75);
    EXPECT_EQ(controller->enhancements().pointerSpeed, 1.75);
    EXPECT_EQ(card->speedValueLabel()->text(), "1.75");
    EXPECT_FALSE(card->resetButton()->isHidden());
    EXPECT_TRUE(card->resetButton()->isEnabled());
    card->resetButton()->click();
    EXPECT_EQ(controller->enhancements().pointerSpeed, 1.0);
    EXPECT_TRUE(card->resetButton()->isHidden());
    EXPECT_EQ(card->speedSlider()->value(), 1.0);
    card->speedSlider()->moveTo(2.5);
    time.advance(MouseController::saveDelay);
    // After saveDelay the enhancements in the defaults hold the last speed, 2.5.
    EXPECT_EQ(loadMouseEnhancements(defaults, machineMouseKey).pointerSpeed, 2.5);

    // Before a mouse is chosen there is no resolution to set: the controls are off and say why.
    mice = {device("serial:1:2:A", "Alpha"), device("serial:3:4:B", "Beta")};
    // With the stored selection removed and two mice listed, the controller starts with nothing
    // chosen.
    defaults.remove("selectedMouseDeviceID");
    page.reset();
    auto& other = make();
    auto* unavailable = other.sensitivity();
    ASSERT_FALSE(controller->pointerResolutionAvailable());
    EXPECT_FALSE(unavailable->unavailableLabel()->isHidden());
    EXPECT_FALSE(unavailable->enabledSwitch()->isEnabled());
    EXPECT_FALSE(unavailable->speedSlider()->isEnabled());
    // A speed away from the default still shows the reset button, but the button stays disabled.
    controller->updatePointerSensitivity(2.0);
    EXPECT_FALSE(unavailable->resetButton()->isHidden());
    EXPECT_FALSE(unavailable->resetButton()->isEnabled());
}

TEST_F(MousePageTest, TheInputRateMonitorRunsOnlyWhileThePageIsVisible) {
    auto& view = make();
    // The page was made hidden, so the monitor is not running yet.
    EXPECT_FALSE(controller->motionMonitor().isRunning()) << "made while hidden, it starts nothing";
    const int revision = controller->revision();
    activate(true);
    // Becoming visible runs the page's active action once, which raises the revision by one.
    EXPECT_EQ(controller->revision(), revision + 1);
    ASSERT_TRUE(controller->motionMonitor().isRunning());
    EXPECT_EQ(controller->motionMonitor().registryIDs, std::set<std::uint64_t>{machineMouseService});

    int changes = 0;
    QObject::connect(controller.get(), &MouseController::changed, [&] { ++changes; });
    controller->recordInputRate(120);
    // A sample updates the rate card without emitting changed.
    EXPECT_EQ(changes, 0) << "a sample redraws the rate card only, not every card";
    EXPECT_EQ(view.sensitivity()->rateLabel()->text(), "120 events/s");
    EXPECT_EQ(view.sensitivity()->chart()->samples(), std::vector<int>{120});
    activate(false);
    EXPECT_FALSE(controller->motionMonitor().isRunning());
    // Deactivation stops the monitor and records a closing 0 sample.
    EXPECT_EQ(view.sensitivity()->rateLabel()->text(), "0 events/s");
    EXPECT_EQ(view.sensitivity()->chart()->samples(), (std::vector<int>{120, 0}));

    // Back on the page, it counts for the mouse chosen now.
    mice = {device("serial:1:2:A", "Alpha")};
    controller->selectMouse("serial:1:2:A", true);
    time.runUntilIdle();
    activate(true);
    EXPECT_TRUE(controller->motionMonitor().isRunning());
    // The newly chosen mouse has no HID services, so the monitor runs with no registry ids.
    EXPECT_TRUE(controller->motionMonitor().registryIDs.empty()) << "a mouse without services counts nothing";
    activate(false);
    EXPECT_FALSE(controller->motionMonitor().isRunning());
}

TEST_F(MousePageTest, PreloadedHiddenByThePageHostItRunsNothingUntilItsFirstVisit) {
    start();
    PageRegistry registry;
    registry.add("Mouse", [this](const PageEnvironment&, QWidget* parent) {
        return makeMousePage(pageEnvironment(smoothSection(), turboSection()), parent);
    });
    // The host opens on the displays page and preloads the mouse page hidden within the two
    // seconds advanced below.
    PageHost host(PageEnvironment{.controllers = {}, .main = time.main()}, &registry, SidebarPage::displays,
                  AppTheme::standard, 0.0);
    host.resize(760, 520);
    host.show();
    time.advance(Seconds(2));
    time.runUntilIdle();
    ASSERT_NE(host.container(SidebarPage::mouse), nullptr);
    const int revision = controller->revision();
    const int scansBefore = scans;
    EXPECT_FALSE(controller->motionMonitor().isRunning()) << "no listen tap while hidden";
    EXPECT_EQ(controller->revision(), revision);

    // The first visit starts the monitor, runs the active action once and scans once; leaving
    // stops the monitor without another revision.
    host.setSelected(SidebarPage::mouse);
    time.runUntilIdle();
    EXPECT_TRUE(controller->motionMonitor().isRunning());
    EXPECT_EQ(controller->revision(), revision + 1) << "the first visit runs the active action once";
    EXPECT_EQ(scans, scansBefore + 1);
    host.setSelected(SidebarPage::keyboard);
    time.runUntilIdle();
    EXPECT_FALSE(controller->motionMonitor().isRunning());
    EXPECT_EQ(controller->revision(), revision + 1);
}

TEST_F(MousePageTest, BecomingVisibleScansForMiceOnlyWhileNoPermissionIsMissing) {
    accessibility = false;
    auto& view = make();
    // Turning on a tap setting lets the controller find accessibility missing.
    view.invertVerticalSwitch()->click();
    ASSERT_EQ(controller->permission(), MouseController::Permission::accessibility);
    int before = scans;
    activate(true);
    // While a permission is missing, activation does not scan.
    EXPECT_EQ(scans, before);
    activate(false);

    // Granted meanwhile: the controller finds it when the page applies the configuration, then scans.
    accessibility = true;
    // The configuration applied on activation finds the permission, clears the banner and then
    // scans once.
    activate(true);
    EXPECT_EQ(controller->permission(), std::nullopt);
    EXPECT_EQ(scans, before + 1);
    EXPECT_TRUE(view.accessibilityBanner().row->isHidden());
}

TEST_F(MousePageTest, TheSectionsTakeTheirPlacesBelowTheScrollingCard) {
    QWidget* smooth = nullptr;
    // Only the smooth section is given, so the turbo place is left empty.
    auto& view = make([&](QWidget* parent) { return smooth = new QLabel("smooth", parent); }, {});
    auto items = view.items();
    // Eight places, with the sensitivity card at index 2 and the sections at 4 and 5.
    ASSERT_EQ(items.size(), 8u);
    EXPECT_EQ(items[2], view.sensitivity());
    ASSERT_NE(smooth, nullptr);
    EXPECT_EQ(items[4], smooth);
    EXPECT_EQ(items[5], nullptr) << "an empty section leaves its place empty";
    EXPECT_TRUE(view.isAncestorOf(smooth));
}

TEST_F(MousePageTest, TheSectionsSitBelowTheScrollingCardAndTheirSwitchesPlayTheToggleSound) {
    auto& view = make(smoothSection(), turboSection());
    auto* smooth = dynamic_cast<SmoothScrollingPage*>(view.items()[4]);
    auto* turbo = dynamic_cast<TurboClickPage*>(view.items()[5]);
    ASSERT_NE(smooth, nullptr);
    ASSERT_NE(turbo, nullptr);
    EXPECT_TRUE(view.isAncestorOf(smooth));
    EXPECT_TRUE(view.isAncestorOf(turbo));
    struct Case {
        const char* what;
        QCheckBox* toggle;
        // The enhancements field the switch should turn on.
        bool MouseEnhancements::*field;
    };
    for (const Case& c : std::vector<Case>{
             {"smooth scrolling", smooth->enabledSwitch(), &MouseEnhancements::smoothScrollEnabled},
             {"left button", turbo->leftSwitch(), &MouseEnhancements::turboLeftClick},
             {"random interval", turbo->randomSwitch(), &MouseEnhancements::turboRandom},
         }) {
        time.advance(Seconds(1));
        players->calls.clear();
        c.toggle->click();
        EXPECT_TRUE(controller->enhancements().*c.field) << c.what;
        EXPECT_EQ(played(), std::vector<std::string>{"kivo-toggle"}) << c.what;
    }
}

TEST_F(MousePageTest, RendersInLightDarkAndGlass) {
    // Input Monitoring is off so the banner appears in the rendering; the rates fill the chart,
    // and the diagnostics are opened before rendering.
    platform::setPrivacyPermission(machine.root(), PrivacyService::listenEvent, false);
    permissions.refresh();
    start();
    controller->updatePointerSensitivity(1.4);
    controller->changeEnhancements([](MouseEnhancements& record) {
        record.smoothScrollEnabled = true;
        record.turboLeftClick = true;
        record.turboRandom = true;
    });
    for (int rate : {0, 90, 180, 240, 150, 200, 60}) controller->recordInputRate(rate);
    MousePage view(pageEnvironment(smoothSection(), turboSection()));
    view.diagnosticsToggle()->click();
    renderLooks(&view, "mouse-page", 760);
}

} // namespace
} // namespace kivo

/*
 * Tests the settings view. The fixture builds a SettingsView over the standard UserDefaults, fake
 * sound players and a login item controller. It gives the view a served update controller, one
 * over a bare bundle, or none, plus a reduce-motion flag and an openURL recorder the tests
 * control. Tests change rows through their controls and check what is stored, and write values
 * from another thread to check that the view follows them. Others cover percentage display, volume
 * sounds, login item messages, the updates switch, animations and renders. Because settings live
 * in the standard defaults, later cases in a test see the values earlier ones left.
 */
#include "support/UiTest.h"

#include "core/services/LoginItemController.h"
#include "core/services/UpdateController.h"
#include "core/widgets/Appearance.h"
#include "core/widgets/ValueSlider.h"
#include "platform/control/LoginItemsControl.h"
#include "support/app/ControllerTest.h"
#include "support/app/FakeSoundPlayers.h"
#include "support/app/Renders.h"
#include "support/app/ServedUpdates.h"
#include "ui/AboutSection.h"
#include "ui/SettingsView.h"

#include <QCheckBox>
#include <QComboBox>
#include <QImage>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace kivo {
namespace {

using nlohmann::json;
using platform::DefaultValue;

class SettingsViewTest : public test::ControllerTest {
  protected:
    SettingsViewTest() { test::testApplication(); }

    // Only loginItem and updates are set in Controllers. A null updates controller, like
    // updatesOff, leaves out the updates section. reduceMotion is read through the lambda, so a
    // test sets the flag before making the view.
    std::unique_ptr<SettingsView> makeView(UpdateController* updateController) {
        Controllers controllers;
        controllers.loginItem = &loginItem;
        controllers.updates = updateController;
        return std::make_unique<SettingsView>(controllers, SettingsEnvironment{
                                                               .main = time.main(),
                                                               .sounds = sounds,
                                                               .reduceMotion = [this] { return reduceMotion; },
                                                               .openURL =
                                                                   [this](const std::string& url) {
                                                                       opened.push_back(url);
                                                                       return true;
                                                                   },
                                                           });
    }
    // The process-wide defaults, not a named suite, so values persist between the cases of a test.
    static platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }
    // A setting changed elsewhere (the menu-bar panel, another process), then shown.
    void writeElsewhere(const std::string& key, const DefaultValue& value) {
        // The join finishes the write before runUntilIdle lets the view's queued handling of the
        // change run.
        std::thread writer([&] { defaults().set(key, value); });
        writer.join();
        time.runUntilIdle();
    }

    test::TempFolder folder;
    platform::Bundle bundle{folder.path() / "kivo.app"};
    NotificationCenter notifications;
    std::shared_ptr<test::FakeSoundPlayers> players = std::make_shared<test::FakeSoundPlayers>();
    // Sounds play through the fake players, which record what was played and at what volume.
    KIVOSounds sounds{test::soundsEnvironment(time, players, applicationDefaultsReader())};
    LoginItemController loginItem{LoginItemEnvironment{time.main(), notifications}};
    test::ServedUpdates served{time};
    std::unique_ptr<UpdateController> updates = served.makeController();
    // Built on the temporary bundle with no served updates; views given it show no updates
    // section, as with nullptr.
    UpdateController updatesOff{bundle};
    // Read by the view through the environment lambda each time it asks.
    bool reduceMotion = false;
    std::vector<std::string> opened;
};

TEST_F(SettingsViewTest, WithTheDefaultsItShowsAutomaticStandardSoundsOnAndFullVolume) {
    auto view = makeView(&updatesOff);
    // The exact match means no glassOpacity, loginMessage or automaticUpdates field in the default
    // state.
    EXPECT_EQ(view->describe(), json({{"appearance", "Automatic"},
                                      {"theme", "Standard"},
                                      {"playAppSounds", true},
                                      {"volume", "100%"},
                                      {"volumeSliderEnabled", true},
                                      {"launchAtLogin", false}}));
    EXPECT_EQ(themeOf(view.get()), AppTheme::standard);
    EXPECT_EQ(view->volumeControl()->accessibleName(), "kivo Sound Volume");
    EXPECT_EQ(view->glassOpacityControl()->accessibleName(), "Glass Opacity");
    EXPECT_EQ(view->width(), 500);
}

TEST_F(SettingsViewTest, EachRowWritesItsSettingAndShowsAValueWrittenElsewhere) {
    auto view = makeView(&updatesOff);
    struct Case {
        const char* key;
        std::function<void()> userChange;
        DefaultValue stored;
        DefaultValue elsewhere;
        json shown; // the fields of describe() after the change elsewhere
    };
    // Each case sets the control, checks the stored value, then writes a different value as if
    // from outside and checks describe(). For example, the opacity slider at 350 stores 0.35, and
    // 0.349 written elsewhere shows 34%, not 35%. The theme combo's index 1 stores "liquidGlass".
    for (const Case& c : std::vector<Case>{
             {"appearance",
              [&] { emit view->appearanceControl()->activated(2); },
              DefaultValue::string("dark"),
              DefaultValue::string("light"),
              {{"appearance", "Light"}}},
             {"theme",
              [&] { emit view->themeControl()->activated(1); },
              DefaultValue::string("liquidGlass"),
              DefaultValue::real(0.0),
              {{"theme", "Liquid Glass"}, {"glassOpacity", "0%"}}},
             {"glassOpacity",
              [&] { view->glassOpacityControl()->setValue(350); },
              DefaultValue::real(0.35),
              DefaultValue::real(0.349),
              {{"glassOpacity", "34%"}}},
             {"interfaceSoundsEnabled",
              [&] { view->soundsControl()->click(); },
              DefaultValue::boolean(false),
              DefaultValue::boolean(true),
              {{"playAppSounds", true}, {"volumeSliderEnabled", true}}},
             {"kivoSoundVolume",
              [&] { view->volumeControl()->setValue(500); },
              DefaultValue::real(0.5),
              DefaultValue::real(0.29),
              {{"volume", "29%"}}},
         }) {
        SCOPED_TRACE(c.key);
        // Cases run in this order on one view and share the defaults, so each starts from what the
        // earlier ones stored.
        c.userChange();
        EXPECT_EQ(defaults().object(c.key), c.stored);
        // The theme's change elsewhere is a change of the opacity it shows.
        writeElsewhere(std::string(c.key) == "theme" ? "glassOpacity" : c.key, c.elsewhere);
        auto shown = view->describe();
        for (const auto& [field, value] : c.shown.items()) EXPECT_EQ(shown[field], value) << field;
    }
}

TEST_F(SettingsViewTest, StoredValuesShowAsWholePercentagesUnderTheirRules) {
    auto view = makeView(&updatesOff);
    // Liquid Glass, so the opacity row is in use while its values are set.
    defaults().set("theme", DefaultValue::string("liquidGlass"));
    struct Case {
        const char* key;
        DefaultValue stored;
        const char* text;
        int slider;
    };
    // Volume is clamped to 0 to 1 in text and slider, and a non-number falls back to 100%. Opacity
    // text is truncated, not rounded: 0.349 shows 34%, -0.349 shows -34%, and 1e300 shows a dash
    // before the percent sign. Each slider position is the value times 1000, clamped to 0 to 1000,
    // so 0.29 gives 290 and 1.5 gives 1000.
    for (const Case& c : std::vector<Case>{
             {"kivoSoundVolume", DefaultValue::real(1.7), "100%", 1000},
             {"kivoSoundVolume", DefaultValue::real(-0.2), "0%", 0},
             {"kivoSoundVolume", DefaultValue::string("loud"), "100%", 1000},
             {"kivoSoundVolume", DefaultValue::real(0.29), "29%", 290},
             // The opacity's text is not clamped; its slider can only show 0 to 1.
             {"glassOpacity", DefaultValue::real(0.349), "34%", 349},
             {"glassOpacity", DefaultValue::real(0.57), "57%", 570},
             {"glassOpacity", DefaultValue::real(1.5), "150%", 1000},
             {"glassOpacity", DefaultValue::real(-0.349), "-34%", 0},
             {"glassOpacity", DefaultValue::real(1e300), "\u2013%", 1000},
         }) {
        defaults().set(c.key, c.stored);
        view->reload();
        bool volume = std::string(c.key) == "kivoSoundVolume";
        auto* text = volume ? view->volumeText() : view->glassOpacityText();
        auto* slider = volume ? view->volumeControl() : view->glassOpacityControl();
        EXPECT_EQ(text->text().toStdString(), c.text) << c.key << " " << c.text;
        EXPECT_EQ(slider->sliderPosition(), c.slider) << c.key << " " << c.text;
    }
    // Showing a value never rewrites it, so the view's opacity is still 1e300.
    EXPECT_EQ(glassOpacityOf(view.get()), 1e300);
    EXPECT_EQ(themeOf(view.get()), AppTheme::liquidGlass);
    // Back to the standard theme: the row goes, the stored opacity stays.
    emit view->themeControl()->activated(0);
    // Index 0 is the standard theme: the opacity row hides, but the stored 1e300 is left alone.
    EXPECT_TRUE(view->glassOpacityRow()->isHidden());
    EXPECT_EQ(defaults().number("glassOpacity"), 1e300);
}

TEST_F(SettingsViewTest, DraggingTheVolumePlaysTheControlSoundAtTheStartAndHandsTheStoredVolumeToTheSounds) {
    // Out of range; the view shows it as 100% until the slider moves.
    defaults().set("kivoSoundVolume", DefaultValue::real(1.7));
    auto view = makeView(&updatesOff);
    auto* slider = view->volumeControl();
    // Pressing the handle plays the control sound once; the later moves and the release add
    // nothing to played().
    emit slider->sliderPressed();
    time.runUntilIdle();
    EXPECT_EQ(players->played(), std::vector<std::string>{"kivo-control"});
    slider->setValue(800);
    // The out-of-range value is replaced by the clamped one the first time the slider moves.
    EXPECT_EQ(defaults().number("kivoSoundVolume"), 0.8);
    time.advance(Seconds(1));
    slider->setValue(500);
    emit slider->sliderReleased();
    time.runUntilIdle();
    EXPECT_EQ(players->played(), std::vector<std::string>{"kivo-control"});
    // The control sound's player volume is the stored 0.5 times 0.32.
    EXPECT_DOUBLE_EQ(players->players["kivo-control"].volume, 0.5 * 0.32);
    EXPECT_EQ(view->describe()["volume"], "50%");
}

TEST_F(SettingsViewTest, AClickOnTheVolumeTrackOrAnArrowKeyPlaysTheControlSoundAndStoresTheVolume) {
    defaults().set("kivoSoundVolume", DefaultValue::real(0.5));
    auto view = makeView(&updatesOff);
    view->show();
    QApplication::processEvents();
    auto* slider = view->volumeControl();
    // Four points from the slider's right end, vertically centred, well above the current value,
    // so the click moves the value up.
    const QPointF nearTheEnd(slider->width() - 4, slider->height() / 2.0);
    const std::vector<std::pair<const char*, std::function<void()>>> moves{
        {"left arrow",
         [&] {
             QKeyEvent key(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
             QApplication::sendEvent(slider, &key);
         }},
        {"click on the track",
         [&] {
             for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                 QMouseEvent click(type, nearTheEnd, slider->mapToGlobal(nearTheEnd), Qt::LeftButton,
                                   type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, Qt::NoModifier);
                 QApplication::sendEvent(slider, &click);
             }
         }},
    };
    // From 50%, the left arrow gives 49% and the click on the track 59%. Each move plays the
    // control sound once and changes the stored volume.
    for (const auto& [what, move] : moves) {
        SCOPED_TRACE(what);
        const auto before = defaults().number("kivoSoundVolume");
        time.advance(Seconds(1));
        // Clears what the players recorded so played() reports only this move.
        players->calls.clear();
        move();
        time.runUntilIdle();
        EXPECT_EQ(players->played(), std::vector<std::string>{"kivo-control"});
        EXPECT_NE(defaults().number("kivoSoundVolume"), before);
    }
    EXPECT_EQ(view->describe()["volume"], "59%") << "a key moves it 1%, a click on the track 10%";
}

TEST_F(SettingsViewTest, TurningSoundsOffSilencesAPlayingSoundAndDisablesOnlyTheVolumeSlider) {
    auto view = makeView(&updatesOff);
    // A button sound is playing when sounds are turned off.
    sounds.play(SoundKind::button);
    time.runUntilIdle();
    ASSERT_TRUE(players->players["kivo-button"].playing);
    time.advance(Seconds(1));
    view->soundsControl()->click();
    time.runUntilIdle();
    EXPECT_FALSE(players->players["kivo-button"].playing);
    // Its own toggle sound is not played: sounds were off by then.
    EXPECT_EQ(players->played(), std::vector<std::string>{"kivo-button"});
    EXPECT_FALSE(view->volumeControl()->isEnabled());
    // The percentage text stays enabled; only the slider is disabled.
    EXPECT_TRUE(view->volumeText()->isEnabled());

    time.advance(Seconds(1));
    // Turning sounds back on plays the toggle's own sound after the button's.
    view->soundsControl()->click();
    time.runUntilIdle();
    EXPECT_TRUE(view->volumeControl()->isEnabled());
    EXPECT_EQ(players->played(), (std::vector<std::string>{"kivo-button", "kivo-toggle"}));
}

TEST_F(SettingsViewTest, LaunchAtLoginFollowsTheLoginItemWithItsMessageUnderIt) {
    auto view = makeView(&updatesOff);
    // Registering now needs approval, so the switch stays off and the approval hint appears below
    // it.
    platform::setLoginItemApprovalRequired(machine.root(), true);
    view->launchAtLoginControl()->click();
    EXPECT_EQ(view->describe()["launchAtLogin"], false);
    EXPECT_EQ(view->describe()["loginMessage"], LoginItemController::approvalHint);

    // The user approves it in System Settings and comes back.
    ASSERT_TRUE(platform::approveLoginItem(machine.root()));
    // After the application becomes active and the queue runs, the view reads the approved login
    // item and drops the message.
    notifications.post(applicationDidBecomeActiveNotification);
    time.runUntilIdle();
    EXPECT_EQ(view->describe()["launchAtLogin"], true);
    EXPECT_FALSE(view->describe().contains("loginMessage"));

    // Unregistering now fails with this text: the switch stays on and the failure's text is shown
    // instead.
    platform::setLoginItemFailure(machine.root(), "unregister", "The operation couldn\u2019t be completed.");
    view->launchAtLoginControl()->click();
    EXPECT_EQ(view->describe()["launchAtLogin"], true);
    EXPECT_EQ(view->describe()["loginMessage"], "The operation couldn\u2019t be completed.");
}

TEST_F(SettingsViewTest, TheUpdatesSectionIsThereOnlyWithAnUpdaterAndItsSwitchFollowsTheUpdater) {
    // Neither updatesOff nor a null controller gives an updates section.
    EXPECT_FALSE(makeView(&updatesOff)->describe().contains("automaticUpdates"));
    EXPECT_FALSE(makeView(nullptr)->describe().contains("automaticUpdates"));

    auto view = makeView(updates.get());
    EXPECT_EQ(view->describe()["automaticUpdates"], false);
    // The click sets the updater and its defaults key at once; describe() shows the change only
    // after the queue runs.
    view->automaticUpdatesControl()->click();
    EXPECT_TRUE(updates->controller()->automaticallyChecksForUpdates());
    EXPECT_EQ(defaults().boolean(Updater::automaticallyChecksKey), std::optional<bool>(true));
    time.runUntilIdle();
    EXPECT_EQ(view->describe()["automaticUpdates"], true);
    // Changed through the updater itself.
    updates->controller()->setAutomaticallyChecksForUpdates(false);
    // The change made in the updater reaches the view once the queue runs.
    time.runUntilIdle();
    EXPECT_EQ(view->describe()["automaticUpdates"], false);
}

TEST_F(SettingsViewTest, TheOtherEditionsLinkOpensTheMakersPage) {
    auto view = makeView(&updatesOff);
    // The promo header names the other edition, and its link opens the maker page through the
    // environment's openURL.
    EXPECT_EQ(view->editionPromo()->header()->text(), "kivo Pro");
    view->editionPromo()->link()->click();
    EXPECT_EQ(opened, std::vector<std::string>{makerLaunchPageURL()});
}

TEST_F(SettingsViewTest, ClosingSettingsStopsEveryAnimationAndWithReduceMotionNoneStarts) {
    for (bool reduced : {false, true}) {
        SCOPED_TRACE(reduced);
        // Set before the view is made, since the view reads the flag through its environment.
        reduceMotion = reduced;
        auto view = makeView(updates.get());
        view->show();
        time.runUntilIdle();
        auto* about = view->aboutSection();
        EXPECT_TRUE(about->logo()->isBuilt());
        // The logo is built after showing either way. It animates only without reduce motion, and
        // after a click it is still built only with reduce motion.
        EXPECT_EQ(about->isAnimating(), !reduced);
        about->logo()->click();
        EXPECT_EQ(about->logo()->isBuilt(), reduced);
        // Hiding the view leaves the about section with no animation running.
        view->hide();
        EXPECT_FALSE(about->isAnimating());
    }
}

// Mean lightness of an image, 0 to 255.
double lightness(const QImage& image) {
    // Sums QColor lightness over every pixel and divides by the pixel count; the only caller
    // checks first that the image is not null.
    double sum = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) sum += QColor(image.pixel(x, y)).lightness();
    return sum / (image.width() * image.height());
}

TEST_F(SettingsViewTest, RendersOfSettingsAndAboutInLightDarkAndGlassAreSavedForAPersonToLookAt) {
    reduceMotion = true; // the logo stands built in every render
    auto folder = test::rendersFolder();
    // Saved so the palette set for each look is undone after the loop.
    auto original = QApplication::palette();
    std::map<std::string, double> light;
    for (const char* look : {"light", "dark", "glass"}) {
        SCOPED_TRACE(look);
        QApplication::setPalette(std::string(look) == "dark" ? darkPalette() : lightPalette());
        // The glass look is the liquidGlass theme on the light palette at 0.35 opacity.
        defaults().set("theme", DefaultValue::string(std::string(look) == "glass" ? "liquidGlass" : "standard"));
        defaults().set("glassOpacity", DefaultValue::real(0.35));
        auto view = makeView(updates.get());
        view->show();
        time.runUntilIdle();
        view->adjustSize();
        QCoreApplication::processEvents();
        for (QWidget* widget : {static_cast<QWidget*>(view.get()), static_cast<QWidget*>(view->aboutSection())}) {
            auto name = std::string(widget == view.get() ? "settings-" : "about-") + look;
            auto image = widget->grab().toImage();
            ASSERT_FALSE(image.isNull());
            // The settings view must be at least 500 wide, the about section at least 200.
            EXPECT_GE(image.width(), widget == view.get() ? 500 : 200);
            ASSERT_TRUE(image.save(QString::fromStdString((folder / (name + ".png")).string())));
            light[name] = lightness(image);
        }
        view->hide();
    }
    QApplication::setPalette(original);
    // Dark renders must average more than 50 darker than light ones, and the glass render must
    // differ from the light one.
    EXPECT_LT(light["settings-dark"], light["settings-light"] - 50);
    EXPECT_LT(light["about-dark"], light["about-light"] - 50);
    EXPECT_NE(light["settings-glass"], light["settings-light"]);
}

} // namespace
} // namespace kivo

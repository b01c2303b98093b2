/*
 * Tests the keep-awake settings page over a power controller on virtual time, with its locale and
 * time zone fixed so end times read the same everywhere. PowerPage builds the page, settles
 * scripted work and reads which toggles and timers are enabled. The tests push every change
 * through the controller and check that the page follows it. They cover end times counted from the
 * change, controls locked while a Keep Awake + session starts or stops, switches springing back on
 * refusal, and redraws that write nothing beyond the controller's own setting.
 */
#include "displays/pages/KeepAwakeSettingsView.h"

#include "../PowerControllerTest.h"
#include "core/widgets/Appearance.h"
#include "core/widgets/ProgressIndicator.h"
#include "support/UiTest.h"
#include "support/app/FakeSoundPlayers.h"
#include "support/app/Renders.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <gtest/gtest.h>

#include <filesystem>

namespace kivo {
namespace {

using namespace std::chrono_literals;

using test::entries;

// The page over a display controller on virtual time, whose wall clock reads 08:16:40 UTC at the start;
// the page shows times in English (United States) and UTC unless a test says otherwise.
class PowerPage : public test::PowerControllerTest {
  protected:
    PowerPage() { test::testApplication(); }
    // The view goes first, because it refers to the controller the fixture owns.
    ~PowerPage() override { view.reset(); }

    // Fixes English (United States) and UTC after construction, so end-time texts in the tests do
    // not depend on the machine.
    KeepAwakeSettingsView& make() {
        start();
        view = std::make_unique<KeepAwakeSettingsView>(*controller, &sounds);
        view->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
        view->setTimeZone(QTimeZone::utc());
        return *view;
    }
    // Settles after the choice, so the controller has stored the duration before the test checks
    // it.
    void choose(QComboBox* combo, const QString& text) {
        test::choose(combo, text);
        settle();
    }
    // What the page lets the user touch, as enabled flags.
    std::vector<bool> controlsEnabled() const {
        std::vector<bool> enabled;
        for (const auto* card : {&view->keepAwakeCard(), &view->keepAwakePlusCard()}) {
            enabled.push_back(card->toggle->isEnabled());
            enabled.push_back(card->timer->isEnabled());
        }
        return enabled;
    }

    std::shared_ptr<test::FakeSoundPlayers> players = std::make_shared<test::FakeSoundPlayers>();
    KIVOSounds sounds{test::soundsEnvironment(time, players, [](const std::string&) { return std::nullopt; })};
    std::unique_ptr<KeepAwakeSettingsView> view;
};

TEST_F(PowerPage, ShowsBothCardsWithEveryTimerChoiceAndNoStatusLine) {
    // A stored 60 shows as the 1 hour choice on the Keep Awake + timer.
    power.defaults.set("keepAwakePlusDuration", platform::DefaultValue::integer(60));
    auto& page = make();
    const QStringList choices{"Until turned off", "15 minutes", "30 minutes", "1 hour", "2 hours"};
    struct Expected {
        const KeepAwakeSettingsView::Card& card;
        QString title, subtitle, timerName, timer;
    };
    for (const auto& c :
         {Expected{page.keepAwakeCard(), "Keep Awake", "Keeps the Mac and display awake while the lid is open.",
                   "Keep Awake timer", "Until turned off"},
          Expected{page.keepAwakePlusCard(), "Keep Awake +", "Prevents sleep even when the lid is closed.",
                   "Keep Awake + timer", "1 hour"}}) {
        SCOPED_TRACE(c.title.toStdString());
        EXPECT_EQ(c.card.title->text(), c.title);
        EXPECT_EQ(c.card.subtitle->text(), c.subtitle);
        EXPECT_EQ(c.card.toggle->accessibleName(), c.title);
        EXPECT_FALSE(c.card.toggle->isChecked());
        EXPECT_EQ(c.card.timer->accessibleName(), c.timerName);
        EXPECT_EQ(entries(c.card.timer), choices);
        EXPECT_EQ(c.card.timer->currentText(), c.timer);
        EXPECT_TRUE(c.card.endsAt->isHidden());
    }
    // Only the Keep Awake + card has a progress indicator; the plain card has none.
    EXPECT_EQ(page.keepAwakeCard().progress, nullptr);
    EXPECT_TRUE(page.keepAwakePlusCard().progress->isHidden());
    EXPECT_EQ(controlsEnabled(), std::vector<bool>(4, true));
    EXPECT_TRUE(page.statusRow()->isHidden()) << "an empty message leaves no line";
}

TEST_F(PowerPage, TheKeepAwakeSwitchAndTimerGoThroughTheControllerAndShowTheEnd) {
    auto& page = make();
    const auto& card = page.keepAwakeCard();
    card.toggle->click();
    settle();
    EXPECT_TRUE(controller->keepAwake());
    EXPECT_TRUE(card.toggle->isChecked());
    EXPECT_EQ(players->played(), std::vector<std::string>{"kivo-toggle"});
    EXPECT_TRUE(card.endsAt->isHidden()) << "until turned off";
    EXPECT_FALSE(page.statusRow()->isHidden());
    EXPECT_EQ(page.statusLabel()->text(), "Keep Awake is on while kivo is running.");

    // Starts at 08:16:40, advances 5 minutes to 08:21:40, and then 15 minutes from the change
    // gives 08:36:40, shown as 8:36 AM.
    time.advance(5min);
    choose(card.timer, "15 minutes");
    EXPECT_EQ(controller->keepAwakeDuration(), AwakeDuration::fifteenMinutes);
    EXPECT_EQ(power.defaults.integer("keepAwakeDuration"), 15);
    EXPECT_FALSE(card.endsAt->isHidden());
    EXPECT_EQ(card.endsAt->text(), "Ends at 8:36 AM") << "counted from the change";
    EXPECT_TRUE(page.keepAwakePlusCard().endsAt->isHidden());

    // The timer ends Keep Awake; the page follows without anyone touching it.
    time.advance(15min);
    settle();
    EXPECT_FALSE(card.toggle->isChecked());
    EXPECT_TRUE(card.endsAt->isHidden());
    EXPECT_TRUE(page.statusRow()->isHidden());
    EXPECT_EQ(card.timer->currentText(), "15 minutes");
    EXPECT_EQ(players->played(), std::vector<std::string>{"kivo-toggle"}) << "only the user's flip sounds";
}

TEST_F(PowerPage, AKeepAwakePlusChangeDisablesEveryControlAndSpinsUntilItEnds) {
    auto& page = make();
    const auto& plus = page.keepAwakePlusCard();
    // 2 hours is stored as 120 minutes; started at 08:16:40, the session ends at 10:16.
    choose(plus.timer, "2 hours");
    EXPECT_EQ(controller->keepAwakePlusDuration(), AwakeDuration::twoHours);
    EXPECT_EQ(power.defaults.integer("keepAwakePlusDuration"), 120);

    // While the session starts, every control is locked and the spinner shows. The toggle stays
    // off until the controller reports the session running.
    plus.toggle->click();
    ASSERT_TRUE(controller->keepAwakePlusWorking());
    EXPECT_FALSE(plus.progress->isHidden());
    EXPECT_EQ(controlsEnabled(), std::vector<bool>(4, false));
    EXPECT_FALSE(plus.toggle->isChecked()) << "on only once the session runs";

    settle();
    ASSERT_TRUE(controller->keepAwakePlus());
    EXPECT_TRUE(plus.progress->isHidden());
    EXPECT_EQ(controlsEnabled(), std::vector<bool>(4, true));
    EXPECT_TRUE(plus.toggle->isChecked());
    EXPECT_EQ(plus.endsAt->text(), "Ends at 10:16 AM");
    EXPECT_EQ(page.statusLabel()->text(), "Keep Awake + is active, including with the lid closed.");

    // Stopping locks the controls again until it settles. It drops the power level to 0 and does
    // not turn plain Keep Awake on instead.
    plus.toggle->click();
    EXPECT_EQ(controlsEnabled(), std::vector<bool>(4, false));
    settle();
    EXPECT_FALSE(controller->keepAwakePlus());
    EXPECT_FALSE(plus.toggle->isChecked());
    EXPECT_TRUE(plus.endsAt->isHidden());
    EXPECT_EQ(power.level, 0);
    EXPECT_EQ(page.statusLabel()->text(), "Keep Awake + is off.") << "no fallback to Keep Awake from the page";
    EXPECT_FALSE(page.keepAwakeCard().toggle->isChecked());
}

TEST_F(PowerPage, ARefusedOrPendingChangeSpringsBack) {
    // The password prompt is cancelled, so the page shows a plain refusal while the controller's
    // message keeps the raw tool error.
    power.promptCancels = true;
    auto& page = make();
    const auto& plus = page.keepAwakePlusCard();
    plus.toggle->click();
    settle();
    EXPECT_FALSE(plus.toggle->isChecked());
    EXPECT_EQ(page.statusLabel()->text(), "The administrator password was not given, so Keep Awake + did not start.");
    EXPECT_EQ(controller->message(), "Keep Awake +: 0:0: execution error: User canceled. (-128)") << "kept for the log";

    // Keep Awake while a session runs: the session ends first, and only then is Keep Awake on.
    power.promptCancels = false;
    plus.toggle->click();
    settle();
    ASSERT_TRUE(plus.toggle->isChecked());
    const auto& keepAwake = page.keepAwakeCard();
    // Keep Awake waits for the running session to end, so its toggle stays off until settle.
    keepAwake.toggle->click();
    EXPECT_FALSE(keepAwake.toggle->isChecked());
    EXPECT_TRUE(controller->keepAwakePlusWorking());
    settle();
    EXPECT_TRUE(keepAwake.toggle->isChecked());
    EXPECT_FALSE(plus.toggle->isChecked());
    EXPECT_EQ(page.statusLabel()->text(), "Keep Awake is on while kivo is running.");
}

TEST_F(PowerPage, RedrawingStartsNothingAndWritesNoSetting) {
    power.defaults.set("keepAwakeDuration", platform::DefaultValue::integer(30));
    auto& page = make();
    std::vector<std::string> written;
    // Records every setting written, to show that only the controller's call writes one.
    auto observation = power.defaults.observe([&](const std::string& key) { written.push_back(key); });
    const auto launches = children.children.size();
    const auto calls = runner.calls().size();
    // What the menu-bar panel would do: the page follows, and only the controller writes.
    controller->setKeepAwakePlusDuration(AwakeDuration::thirtyMinutes);
    emit controller->changed();
    page.setLocale(QLocale(QLocale::German, QLocale::Germany));
    EXPECT_EQ(page.keepAwakePlusCard().timer->currentText(), "30 minutes");
    EXPECT_EQ(page.keepAwakeCard().timer->currentText(), "30 minutes");
    EXPECT_EQ(written, std::vector<std::string>{"keepAwakePlusDuration"});
    EXPECT_EQ(children.children.size(), launches);
    EXPECT_EQ(runner.calls().size(), calls);
}

TEST_F(PowerPage, TheEndIsALocalShortTimeOfDay) {
    // 15 minutes after a fixed instant, shown as 8:15 AM in UTC, 17:15 in Tokyo with a German
    // 24-hour clock, and 3:15 AM in New York.
    const auto end = std::chrono::system_clock::time_point(std::chrono::seconds(1'800'000'000)) + 15min;
    struct Case {
        QLocale locale;
        QTimeZone zone;
        QString text;
    };
    for (const auto& c :
         {Case{QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone::utc(), "Ends at 8:15 AM"},
          Case{QLocale(QLocale::German, QLocale::Germany), QTimeZone("Asia/Tokyo"), "Ends at 17:15"},
          Case{QLocale(QLocale::English, QLocale::UnitedStates), QTimeZone("America/New_York"), "Ends at 3:15 AM"}}) {
        EXPECT_EQ(KeepAwakeSettingsView::endsAtText(end, c.locale, c.zone), c.text) << c.zone.id().toStdString();
    }

    // The page uses its own locale and the zone it is given.
    auto& page = make();
    // Set at the start, 08:16:40 UTC plus 15 minutes gives 8:31 AM. Switching to German and Tokyo
    // shows the same end as 17:31.
    controller->setKeepAwakeDuration(AwakeDuration::fifteenMinutes);
    controller->setKeepAwake(true);
    EXPECT_EQ(page.keepAwakeCard().endsAt->text(), "Ends at 8:31 AM");
    page.setLocale(QLocale(QLocale::German, QLocale::Germany));
    page.setTimeZone(QTimeZone("Asia/Tokyo"));
    EXPECT_EQ(page.keepAwakeCard().endsAt->text(), "Ends at 17:31");
}

TEST_F(PowerPage, RendersInLightDarkAndGlass) {
    make();
    view.reset();
    controller->setKeepAwakeDuration(AwakeDuration::thirtyMinutes);
    controller->setKeepAwake(true);
    // The view made by make is dropped, so the render shows only the factory page, with no sounds
    // and with Keep Awake on for 30 minutes.
    std::unique_ptr<QWidget> page(makePowerPage(*controller, nullptr));
    page->setLocale(QLocale(QLocale::English, QLocale::UnitedStates));
    page->resize(760, 420);
    auto images = test::renderLooks(*page, "power-page");
    EXPECT_LT(test::backgroundLightness(images["dark"]), test::backgroundLightness(images["light"]));
}

} // namespace
} // namespace kivo

/*
 * Tests the About section of kivo: the version text built from bundle info, the version line's
 * font, and whether the section offers a check button or an update banner as the update controller
 * finds, reopens or loses a release. They also cover the banner's spring in and fade out, how
 * hiding or reduced motion cuts animation short, and how often showing the section starts a
 * background check. Everything runs on the fixture's simulated clock `time`, with ServedUpdates
 * serving a feed and holding the update window's pending answer. offered() reads the section's
 * state and bannerInk() reads its pixels.
 */
#include "support/UiTest.h"

#include "core/services/UpdateController.h"
#include "core/widgets/PageBlocks.h"
#include "core/widgets/SheenLabel.h"
#include "platform/control/AccessibilityControl.h"
#include "platform/core/Journal.h"
#include "support/app/ControllerTest.h"
#include "support/app/ServedUpdates.h"
#include "ui/AboutSection.h"

#include <QCoreApplication>
#include <QImage>
#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <numbers>
#include <optional>
#include <utility>

namespace kivo {
namespace {

using nlohmann::json;

// Only string values count: the numbers 1.4 and 27 give the same dash as an empty info, and the
// build in parentheses is dropped when it is absent.
TEST(VersionText, NamesTheShortVersionAndTheBuildWhenEachIsText) {
    struct Case {
        json info;
        const char* text;
    };
    for (const Case& c : std::vector<Case>{
             {{{"CFBundleShortVersionString", "1.4"}, {"CFBundleVersion", "27"}}, "Version 1.4 (27)"},
             {{{"CFBundleShortVersionString", "1.4"}}, "Version 1.4"},
             {{{"CFBundleVersion", "27"}}, "Version \u2013 (27)"},
             {{{"CFBundleShortVersionString", 1.4}, {"CFBundleVersion", 27}}, "Version \u2013"},
             {json::object(), "Version \u2013"},
         })
        EXPECT_EQ(versionText(c.info), c.text) << c.info;
}

class AboutSectionTest : public test::ControllerTest {
  protected:
    AboutSectionTest() { test::testApplication(); }

    std::unique_ptr<AboutSection> makeSection(UpdateController* controller) {
        // The section asks the callback for reduce motion, so a later setReduceMotion followed by
        // pollJournal reaches a section that already exists.
        return std::make_unique<AboutSection>(controller, time.main(), [] { return platform::reduceMotion(); });
    }
    // What the section offers: the check button, the banner, and whether their buttons work.
    static json offered(const AboutSection& about) {
        // Keys appear only for what is visible: "check" holds whether the button is enabled, and
        // "banner" holds its text and whether Update is enabled. An empty object means neither is
        // shown.
        json shown = json::object();
        if (!about.checkButton()->isHidden()) shown["check"] = about.checkButton()->isEnabled();
        if (!about.banner()->isHidden())
            shown["banner"] = {about.bannerText()->text().toStdString(), about.updateButton()->isEnabled()};
        return shown;
    }

    // Makes a check find 2.1 (or nothing) and answers its window.
    void offerUpdate(bool offered) {
        // A feed of 2.1 gives a release to find; a feed of 1.0 leaves the controller up to date.
        served.feed = offered ? test::feedOf("2", "2.1") : test::feedOf("1", "1.0");
        updates->checkForUpdates();
        time.runUntilIdle();
        // A found release opens a window whose answer waits in pending; exchange clears it so it
        // is answered only once, and the clock runs again for what that answer starts.
        if (auto reply = std::exchange(served.windows.pending, nullptr)) {
            reply(false);
            time.runUntilIdle();
        }
    }
    // The first column, from the banner's place to 16 points right of it, where anything is drawn, counted
    // from its place.
    static std::optional<int> bannerInk(AboutSection& about) {
        // Without this the banner's geometry would still be from before the layout gave it room.
        QCoreApplication::sendPostedEvents(); // the layout makes room for the banner
        auto image = about.grab().toImage();
        QRect place = about.banner()->geometry();
        // The top left pixel is taken as the background, so anything drawn there would hide all
        // ink.
        QRgb background = image.pixel(0, 0);
        // The scan goes column by column from the left, so the result is the first inked column: 0
        // when drawn at its place, about 16 at the start offset, and nullopt while fully
        // transparent.
        for (int x = place.left(); x <= place.right() + 16 && x < image.width(); ++x)
            for (int y = place.top(); y <= place.bottom(); ++y)
                if (image.pixel(x, y) != background) return x - place.left();
        return std::nullopt;
    }

    test::ServedUpdates served{time};
    std::unique_ptr<UpdateController> updates = served.makeController();
};

// A spring of response 0.45 s and damping fraction 1 from rest: how far it has come after t seconds.
double bannerSpring(double t) {
    // Critically damped, omega is 2π/0.45 ≈ 13.96 per second; at t = 0.1, ωt ≈ 1.396 and the
    // result is 1 − 2.396 × 0.2476 ≈ 0.407.
    double omega = 2 * std::numbers::pi / 0.45;
    return 1 - (1 + omega * t) * std::exp(-omega * t);
}

TEST_F(AboutSectionTest, TheVersionLineUsesTheCalloutFontWithDigitsOfEvenWidth) {
    auto about = makeSection(updates.get());
    auto* version = about->versionLabel();
    // The Monospace hint gives digits of even width, and the point size comes from calloutFont of
    // the section's own font.
    EXPECT_EQ(version->font().styleHint(), QFont::Monospace);
    EXPECT_DOUBLE_EQ(version->font().pointSizeF(), calloutFont(about->font()).pointSizeF());
}

TEST_F(AboutSectionTest, OffersACheckUntilAnUpdateIsKnownThenABannerAndNeitherWithUpdatesOff) {
    test::TempFolder folder;
    // A bundle in an empty folder gives a controller that offers nothing, and so does no
    // controller at all.
    platform::Bundle withoutUpdates{folder.path() / "kivo.app"};
    UpdateController off(withoutUpdates);
    EXPECT_EQ(offered(*makeSection(&off)), json::object());
    EXPECT_EQ(offered(*makeSection(nullptr)), json::object());

    auto about = makeSection(updates.get());
    served.feed = test::feedOf("2", "2.1");
    struct Step {
        const char* name;
        std::function<void()> act;
        json shown;
    };
    for (const Step& step : std::vector<Step>{
             {"nothing checked yet", [] {}, {{"check", true}}},
             {"the check button starts a check",
              [&] {
                  // Running only the main queue leaves the check under way, so the button is
                  // disabled.
                  about->checkButton()->click();
                  time.main().runUntilIdle();
              },
              {{"check", false}}},
             {"it found 2.1 and its window is open",
              [&] { time.runUntilIdle(); },
              {{"banner", {"Version 2.1 is out", false}}}},
             {"the window was answered later",
              [&] {
                  // Answering the window enables the banner's Update button.
                  served.windows.pending(false);
                  time.runUntilIdle();
              },
              {{"banner", {"Version 2.1 is out", true}}}},
             {"the Update button offers the release again",
              [&] {
                  // Update opens the release's window again, which disables the button until it is
                  // answered.
                  about->updateButton()->click();
                  time.runUntilIdle();
              },
              {{"banner", {"Version 2.1 is out", false}}}},
             {"a later check finds it withdrawn",
              [&] {
                  // The reopened window is answered first, so the next check with the 1.0 feed can
                  // run.
                  served.windows.pending(false);
                  time.runUntilIdle();
                  served.feed = test::feedOf("1", "1.0");
                  updates->checkForUpdates();
                  time.runUntilIdle();
              },
              {{"check", true}}},
         }) {
        step.act();
        EXPECT_EQ(offered(*about), step.shown) << step.name;
    }
    // Two windows show 2.1, one from the check and one from Update, then the withdrawal shows up
    // to date.
    EXPECT_EQ(served.events, (std::vector<std::string>{"found 2.1", "found 2.1", "up to date"}));
}

TEST_F(AboutSectionTest, TheBannerSlidesInFromTheRightWhileFadingInAndLeavesByFadingOut) {
    auto about = makeSection(updates.get());
    about->resize(520, 200);
    about->show();
    time.runUntilIdle();
    ASSERT_TRUE(about->banner()->isHidden());

    // Right after the release is found: opacity 0 and offset 16, so nothing is drawn yet.
    offerUpdate(true);
    // The first frame: the banner has its place but is drawn nowhere yet, 16 points to the right.
    EXPECT_TRUE(about->checkButton()->isHidden());
    ASSERT_FALSE(about->banner()->isHidden());
    EXPECT_EQ(about->bannerOpacity(), 0);
    EXPECT_EQ(about->bannerOffset(), 16);
    EXPECT_EQ(bannerInk(*about), std::nullopt);
    EXPECT_TRUE(about->isBannerMoving());

    time.advance(Seconds(0.105)); // the sixth frame is at 0.1 s
    // With progress ≈ 0.407 the offset is about 16 × 0.593 ≈ 9.49 points.
    const double progress = bannerSpring(0.1);
    EXPECT_NEAR(about->bannerOpacity(), progress, 1e-6);
    EXPECT_NEAR(about->bannerOffset(), 16 * (1 - progress), 1e-6);
    auto entering = bannerInk(*about);

    time.advance(Seconds(1));
    EXPECT_FALSE(about->isBannerMoving());
    EXPECT_EQ(about->bannerOpacity(), 1);
    EXPECT_EQ(about->bannerOffset(), 0);
    auto settled = bannerInk(*about);
    ASSERT_TRUE(entering && settled);
    // The ink moves left by exactly the offset, within 1.01 for rounding to whole pixels.
    EXPECT_NEAR(*entering - *settled, 16 * (1 - progress), 1.01) << "drawn where it stands";

    // Leaving, it fades where it stands, keeping its text, while the check is offered again at once.
    offerUpdate(false);
    EXPECT_FALSE(about->checkButton()->isHidden());
    ASSERT_FALSE(about->banner()->isHidden());
    EXPECT_EQ(about->bannerText()->text(), "Version 2.1 is out");
    EXPECT_EQ(about->bannerOpacity(), 1);
    EXPECT_TRUE(about->isBannerMoving());
    time.advance(Seconds(0.105));
    EXPECT_NEAR(about->bannerOpacity(), 1 - progress, 1e-6);
    EXPECT_EQ(about->bannerOffset(), 0);
    // Fading out keeps offset 0, so the ink stays where the settled banner was.
    EXPECT_EQ(bannerInk(*about), settled);
    time.advance(Seconds(1));
    EXPECT_TRUE(about->banner()->isHidden());
    EXPECT_FALSE(about->isBannerMoving());
}

// Both a hidden section and reduced motion set the banner to its end state at once, and leave no
// timer.
TEST_F(AboutSectionTest, TheBannerComesAndGoesAtOnceWhenTheSectionIsHiddenOrMotionIsReduced) {
    struct Case {
        const char* name;
        bool reduceMotion;
        bool shown;
    };
    for (const Case& c : std::vector<Case>{{"hidden", false, false}, {"reduce motion", true, true}}) {
        // The machine's option reaches the section only after pollJournal.
        platform::setReduceMotion(machine.root(), c.reduceMotion);
        platform::pollJournal();
        auto about = makeSection(updates.get());
        if (c.shown) about->show();
        time.runUntilIdle();
        for (bool offered : {true, false}) {
            offerUpdate(offered);
            EXPECT_EQ(about->banner()->isHidden(), !offered) << c.name;
            EXPECT_EQ(about->bannerOpacity(), offered ? 1 : 0) << c.name;
            EXPECT_EQ(about->bannerOffset(), 0) << c.name;
            EXPECT_FALSE(about->isAnimating()) << c.name;
        }
        time.advance(Seconds(1));
        EXPECT_EQ(time.pending(), 0u) << c.name << ": no timer was left";
    }
}

TEST_F(AboutSectionTest, AMovingBannerStopsInItsPlaceWhenHiddenOrWhenMotionBecomesReduced) {
    struct Case {
        const char* name;
        std::function<void(AboutSection&)> stop;
    };
    for (const Case& c : std::vector<Case>{
             {"hidden", [](AboutSection& about) { about.hide(); }},
             {"reduce motion",
              [&](AboutSection&) {
                  platform::setReduceMotion(machine.root(), true);
                  platform::pollJournal();
                  time.runUntilIdle();
              }},
         }) {
        auto about = makeSection(updates.get());
        about->show();
        time.runUntilIdle();
        offerUpdate(true);
        // 0.05 s in, the banner is partway, so the stop is caught mid-motion.
        time.advance(Seconds(0.05));
        ASSERT_TRUE(about->isBannerMoving()) << c.name;
        // Stopping jumps the banner to its end state: shown, opaque and at its place.
        c.stop(*about);
        EXPECT_FALSE(about->isBannerMoving()) << c.name;
        EXPECT_FALSE(about->banner()->isHidden()) << c.name;
        EXPECT_EQ(about->bannerOpacity(), 1) << c.name;
        EXPECT_EQ(about->bannerOffset(), 0) << c.name;
        // A logo already dropping in finishes; then nothing is left running.
        time.advance(Seconds(3));
        EXPECT_EQ(time.pending(), 0u) << c.name;
        // The shared controller otherwise still knows 2.1, so the release is withdrawn before the
        // next case.
        offerUpdate(false);
    }
}

// The two shows read the feed once. The second read comes 600 s after the first: at 599 s it does
// not happen, and 1 s later it does.
TEST_F(AboutSectionTest, ShowingItStartsOneSilentBackgroundCheckPerTenMinutes) {
    served.feed = test::feedOf("2", "2.1");
    auto about = makeSection(updates.get());
    for (int shown = 0; shown < 2; ++shown) {
        about->show();
        time.runUntilIdle();
        about->hide();
    }
    EXPECT_EQ(served.reads, 1);
    // A background check opens no window, so Update is enabled at once.
    EXPECT_EQ(offered(*about), json({{"banner", {"Version 2.1 is out", true}}}));
    EXPECT_TRUE(served.events.empty()) << "a background check shows no window";
    time.advance(Seconds(599));
    about->show();
    time.runUntilIdle();
    EXPECT_EQ(served.reads, 1);
    about->hide();
    time.advance(Seconds(1));
    about->show();
    time.runUntilIdle();
    EXPECT_EQ(served.reads, 2);
}

// The sheens on the name and version lines stop when the option turns on and restart when it turns
// off, and a section shown with it on builds its logo at once with nothing moving.
TEST_F(AboutSectionTest, TheLogoAndTheSheensFollowTheMachinesReduceMotionOption) {
    auto about = makeSection(updates.get());
    about->show();
    time.runUntilIdle();
    ASSERT_TRUE(about->nameLabel()->isAnimating());
    platform::setReduceMotion(machine.root(), true);
    platform::pollJournal();
    time.runUntilIdle();
    EXPECT_FALSE(about->nameLabel()->isAnimating());
    EXPECT_FALSE(about->versionLabel()->isAnimating());
    // A section shown now has its logo built at once, with nothing moving.
    auto still = makeSection(updates.get());
    still->show();
    EXPECT_TRUE(still->logo()->isBuilt());
    EXPECT_FALSE(still->isAnimating());
    platform::setReduceMotion(machine.root(), false);
    platform::pollJournal();
    time.runUntilIdle();
    EXPECT_TRUE(about->versionLabel()->isAnimating());
}

} // namespace
} // namespace kivo

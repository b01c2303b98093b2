#include "support/UiTest.h"

#include "core/services/UpdateController.h"
#include "core/widgets/SheenLabel.h"
#include "platform/control/AccessibilityControl.h"
#include "platform/core/Journal.h"
#include "support/app/ControllerTest.h"
#include "support/app/ServedUpdates.h"
#include "ui/AboutSection.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

#include <functional>
#include <memory>

namespace kivo {
namespace {

using nlohmann::json;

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
        return std::make_unique<AboutSection>(controller, time.main(), [] { return platform::reduceMotion(); });
    }
    // What the section offers: the check button, the banner, and whether their buttons work.
    static json offered(const AboutSection& about) {
        json shown = json::object();
        if (!about.checkButton()->isHidden()) shown["check"] = about.checkButton()->isEnabled();
        if (!about.banner()->isHidden())
            shown["banner"] = {about.bannerText()->text().toStdString(), about.updateButton()->isEnabled()};
        return shown;
    }

    test::ServedUpdates served{time};
    std::unique_ptr<UpdateController> updates = served.makeController();
};

TEST_F(AboutSectionTest, OffersACheckUntilAnUpdateIsKnownThenABannerAndNeitherWithUpdatesOff) {
    test::TempFolder folder;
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
                  about->checkButton()->click();
                  time.main().runUntilIdle();
              },
              {{"check", false}}},
             {"it found 2.1 and its window is open",
              [&] { time.runUntilIdle(); },
              {{"banner", {"Version 2.1 is out", false}}}},
             {"the window was answered later",
              [&] {
                  served.windows.pending(false);
                  time.runUntilIdle();
              },
              {{"banner", {"Version 2.1 is out", true}}}},
             {"the Update button offers the release again",
              [&] {
                  about->updateButton()->click();
                  time.runUntilIdle();
              },
              {{"banner", {"Version 2.1 is out", false}}}},
             {"a later check finds it withdrawn",
              [&] {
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
    EXPECT_EQ(served.events, (std::vector<std::string>{"found 2.1", "found 2.1", "up to date"}));
}

TEST_F(AboutSectionTest, ShowingItStartsOneSilentBackgroundCheckPerTenMinutes) {
    served.feed = test::feedOf("2", "2.1");
    auto about = makeSection(updates.get());
    for (int shown = 0; shown < 2; ++shown) {
        about->show();
        time.runUntilIdle();
        about->hide();
    }
    EXPECT_EQ(served.reads, 1);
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

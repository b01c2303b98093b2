#include "displays/pages/BrightnessHUD.h"

#include "common/VirtualTimeEnvironment.h"
#include "platform/control/AccessibilityControl.h"
#include "platform/services/Overlays.h"
#include "support/TestSupport.h"
#include "support/UiTest.h"
#include "support/app/Renders.h"

#include <gtest/gtest.h>

#include <QAbstractAnimation>
#include <QAccessible>
#include <QCoreApplication>
#include <QImage>
#include <QVariantAnimation>

#include <chrono>
#include <filesystem>
#include <unistd.h>

namespace kivo {
namespace {

// Qt's animations on a clock the test moves by hand, in place of the screen's frame timer, for as long as
// it exists.
class ManualAnimationClock final : public QAnimationDriver {
  public:
    ManualAnimationClock() {
        install();
        // Qt stops its driver whenever no animation runs and takes the real time that passed until the next
        // one; one that never ends keeps every animation on this clock alone.
        keepRunning_.setStartValue(0.0);
        keepRunning_.setEndValue(1.0);
        keepRunning_.setDuration(1000);
        keepRunning_.setLoopCount(-1);
        keepRunning_.start();
    }
    ~ManualAnimationClock() override {
        keepRunning_.stop();
        uninstall();
    }
    qint64 elapsed() const override { return elapsed_; }
    // Lets animations started since the last call join (Qt starts them in two hops through the event
    // loop), then moves every animation on by `by`.
    void advance(std::chrono::milliseconds by) {
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        elapsed_ += by.count();
        QAnimationDriver::advance();
    }

  private:
    qint64 elapsed_ = 0;
    QVariantAnimation keepRunning_;
};

// The indicator on virtual time, on a screen 1512 points wide whose visible frame starts below a
// 24-point menu bar.
class BrightnessHUDTest : public ::testing::Test {
  protected:
    BrightnessHUDTest() { test::testApplication(); }

    std::optional<platform::OverlayWindow> record() const {
        for (const auto& process : platform::readOverlayWindows()) {
            if (process.pid != getpid()) continue;
            auto it = process.windows.find(BrightnessHUD::recordName);
            if (it != process.windows.end()) return it->second;
        }
        return std::nullopt;
    }

    test::TempMachine machine;
    VirtualTimeEnvironment time;
    std::optional<HUDScreen> screen = HUDScreen{0, 1512, 24};
    std::vector<std::uint32_t> askedFor;
    BrightnessHUD hud{time.main(), [this](std::uint32_t id) {
                          askedFor.push_back(id);
                          return screen;
                      }};
};

TEST_F(BrightnessHUDTest, StaysUntilAMomentAfterTheLastShowAndFadesOutOnce) {
    hud.show(1, 0.5);
    ASSERT_TRUE(hud.isShown());
    EXPECT_TRUE(hud.panel()->isVisible());
    EXPECT_EQ(askedFor, std::vector<std::uint32_t>{1});
    auto shown = record();
    ASSERT_TRUE(shown);
    EXPECT_TRUE(shown->visible);
    EXPECT_EQ(shown->x, 603);
    EXPECT_EQ(shown->y, 40) << "16 points below the top of the visible frame";
    EXPECT_EQ(shown->value, 0.5);
    EXPECT_EQ(shown->level, 25);
    EXPECT_EQ(shown->collectionBehavior, 0x109u);

    time.advance(Seconds(1));
    hud.show(1, 0.5625);
    EXPECT_EQ(record()->value, 0.5625);
    time.advance(Seconds(1.2));
    EXPECT_TRUE(hud.isShown()) << "1.3 s counts from the second show";
    time.advance(Seconds(0.1 + 0.2));
    EXPECT_FALSE(hud.isShown());
    EXPECT_FALSE(hud.panel()->isVisible());
    EXPECT_FALSE(record()->visible);
    EXPECT_EQ(time.pending(), 0u);
}

// Qt's own opacity animations run here, on a clock the test moves: a show during the fade-out has to stop
// the fade, not merely set the opacity beside it.
TEST_F(BrightnessHUDTest, AShowDuringTheFadeOutBringsThePanelBackToFullOpacityAndKeepsItUp) {
    ManualAnimationClock animations;
    hud.show(1, 0.5);
    animations.advance(std::chrono::milliseconds(160));
    ASSERT_EQ(hud.panel()->windowOpacity(), 1.0) << "faded in";
    time.advance(BrightnessHUD::hideDelay);
    animations.advance(std::chrono::milliseconds(100));
    ASSERT_TRUE(hud.isShown()) << "fading out";
    ASSERT_LT(hud.panel()->windowOpacity(), 0.9);
    ASSERT_GT(hud.panel()->windowOpacity(), 0.1);

    hud.show(1, 0.4375);
    animations.advance(std::chrono::milliseconds(300));
    time.advance(BrightnessHUD::fadeOutDuration);
    EXPECT_TRUE(hud.isShown()) << "the older fade's end leaves it";
    EXPECT_TRUE(hud.panel()->isVisible());
    EXPECT_EQ(hud.panel()->windowOpacity(), 1.0) << "the fade-out carried on";
    EXPECT_EQ(record()->alpha, 1.0);

    // The newer show fades out in its turn, all the way.
    time.advance(BrightnessHUD::hideDelay - BrightnessHUD::fadeOutDuration);
    animations.advance(std::chrono::milliseconds(200));
    EXPECT_EQ(hud.panel()->windowOpacity(), 0.0);
    time.advance(BrightnessHUD::fadeOutDuration);
    EXPECT_FALSE(hud.isShown());
    EXPECT_FALSE(hud.panel()->isVisible());
}

TEST_F(BrightnessHUDTest, NoScreenShowsNothingAndSchedulesNothing) {
    screen.reset();
    hud.show(1, 0.5);
    EXPECT_FALSE(hud.isShown());
    EXPECT_EQ(hud.panel(), nullptr);
    EXPECT_EQ(time.pending(), 0u);
    EXPECT_FALSE(record());
}

TEST_F(BrightnessHUDTest, TheBarFillsWithTheLevelAndReadsItAsAPercentage) {
    struct Case {
        double level, filled;
        const char* spoken;
    };
    const Case cases[] = {{0, 0, "0%"}, {1, 200, "100%"}, {0.5, 100, "50%"}, {1.4, 200, "100%"}, {-0.2, 0, "0%"}};
    QLocale::setDefault(QLocale::c());
    for (const auto& c : cases) {
        EXPECT_EQ(BrightnessHUDView::filledWidth(200, c.level), c.filled) << c.level;
        BrightnessHUDView view;
        view.setLevel(c.level);
        auto* element = QAccessible::queryAccessibleInterface(&view);
        ASSERT_NE(element, nullptr);
        EXPECT_EQ(element->text(QAccessible::Value).toStdString(), c.spoken) << c.level;
        EXPECT_EQ(element->text(QAccessible::Name).toStdString(), "Display brightness");
        EXPECT_EQ(element->text(QAccessible::Description).toStdString(), "") << "the value, not a description";
    }
    hud.show(1, 0.6875);
    auto folder = test::rendersFolder();
    auto image = hud.content()->grab().toImage();
    ASSERT_EQ(image.size(), QSize(306, 74));
    ASSERT_TRUE(image.save(QString::fromStdString((folder / "brightness-indicator.png").string())));
}

TEST_F(BrightnessHUDTest, SlidesIntoPlaceUnlessMotionIsReduced) {
    hud.show(1, 0.5);
    EXPECT_EQ(hud.panel()->pos(), QPoint(603, 34)) << "starts 6 points higher";
    time.advance(BrightnessHUD::hideDelay + BrightnessHUD::fadeOutDuration);
    ASSERT_FALSE(hud.isShown());
    platform::setReduceMotion(machine.root(), true);
    hud.show(1, 0.5);
    EXPECT_EQ(hud.panel()->pos(), QPoint(603, 40)) << "shown at its place, only fading";
}

TEST_F(BrightnessHUDTest, ThePanelNeverTakesFocusOrMouseEvents) {
    hud.show(1, 0.5);
    auto flags = hud.panel()->windowFlags();
    EXPECT_TRUE(flags & Qt::WindowDoesNotAcceptFocus);
    EXPECT_TRUE(flags & Qt::WindowTransparentForInput);
    EXPECT_TRUE(flags & Qt::FramelessWindowHint);
    EXPECT_TRUE(hud.panel()->testAttribute(Qt::WA_ShowWithoutActivating));
    EXPECT_EQ(placeBrightnessHUD({1512, 2560, 0}), (HUDPlacement{1512 + 1280 - 153, 16}));
}

} // namespace
} // namespace kivo

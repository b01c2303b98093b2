/*
 * Tests the animated logo and the sheen title against a virtual scheduler, so every timer runs
 * only when the test advances `main`. Both widgets read `reduceMotion` through a lambda each time
 * they ask, so a test can flip it mid-run. A logo shown with motion builds on the scheduler's next
 * turn and its bricks then drop bottom row first. A click flies the bricks off and rebuilds after
 * 0.2 s, each new pointer entry on a built logo starts one ripple, and hiding cancels everything.
 * Pictures are compared as whole grabbed images or through dark, opaque pixels at brick centres.
 */
#include "support/UiTest.h"

#include "common/VirtualTime.h"
#include "core/widgets/AnimatedLogo.h"
#include "core/widgets/SheenLabel.h"

#include <QImage>
#include <gtest/gtest.h>

#include <memory>

namespace kivo {
namespace {

class AnimatedLogoTest : public ::testing::Test {
  protected:
    // A QApplication must exist before any widget is made.
    AnimatedLogoTest() { test::testApplication(); }

    std::unique_ptr<AnimatedLogo> makeLogo() {
        // The lambda captures `this`, so the logo sees later changes to `reduceMotion`, not the
        // value at creation.
        auto logo = std::make_unique<AnimatedLogo>(main, [this] { return reduceMotion; });
        // 92 by 92 matches the rectangle `paintedAt` passes to `corners`, so the computed centres
        // fall on the drawn bricks.
        logo->resize(92, 92);
        return logo;
    }
    static QImage frame(AnimatedLogo& logo) { return logo.grab().toImage(); }
    // Whether the logo shows paint at a brick's centre, where it stands when built.
    static bool paintedAt(const QImage& image, int brick) {
        // Adding a quarter of each corner gives their mean when there are four: corners at x 10,
        // 30, 30 and 10 give a centre x of 20.
        LogoPoint centre;
        for (const auto& corner : logoBricks()[brick].corners({0, 0, 92, 92})) {
            centre.x += corner.x / 4;
            centre.y += corner.y / 4;
        }
        // Paint means nearly opaque (alpha above 200) and dark (grey below 100), so background and
        // faded pixels do not count.
        return qAlpha(image.pixel(static_cast<int>(centre.x), static_cast<int>(centre.y))) > 200 &&
               qGray(image.pixel(static_cast<int>(centre.x), static_cast<int>(centre.y))) < 100;
    }
    // A built logo, settled.
    QImage builtFrame() {
        // `runUntilIdle` runs the turn that starts the build; three more seconds let every brick
        // land.
        auto logo = makeLogo();
        logo->show();
        main.runUntilIdle();
        main.advance(Seconds(3));
        EXPECT_FALSE(logo->isAnimating());
        return frame(*logo);
    }

    VirtualScheduler main;
    bool reduceMotion = false;
};

// With reduced motion, showing gives the built picture at once, without running the scheduler.
// Clicks and hovers still update hover state but start no waves and queue no work.
TEST_F(AnimatedLogoTest, WithReduceMotionTheFirstFrameIsTheBuiltLogoAndNothingEverMoves) {
    auto built = builtFrame();
    reduceMotion = true;
    auto logo = makeLogo();
    logo->show();
    EXPECT_TRUE(logo->isBuilt());
    EXPECT_EQ(frame(*logo), built);
    EXPECT_FALSE(logo->isAnimating());

    logo->click();
    logo->hoverChanged(true);
    EXPECT_TRUE(logo->isBuilt());
    EXPECT_TRUE(logo->isHovered());
    EXPECT_EQ(logo->waveCount(), 0);
    EXPECT_FALSE(logo->isAnimating());
    EXPECT_EQ(main.pending(), 0u);
    EXPECT_EQ(frame(*logo), built);
}

TEST_F(AnimatedLogoTest, ShownTheBricksDropInBottomRowFirstFromTheNextTurn) {
    auto logo = makeLogo();
    logo->show();
    EXPECT_FALSE(logo->isBuilt());
    EXPECT_TRUE(logo->isAnimating());
    // Before the scheduler's next turn nothing is drawn at any brick centre, although an animation
    // is already under way.
    auto empty = frame(*logo);
    for (int brick = 0; brick < logoBrickCount; ++brick) EXPECT_FALSE(paintedAt(empty, brick)) << brick;

    main.runUntilIdle();
    EXPECT_TRUE(logo->isBuilt());
    // Brick 16 drops first, brick 0 (top face) 0.544 s later.
    main.advance(Seconds(0.3));
    // At 0.3 s brick 16 has landed, while brick 0 has not yet begun its drop.
    auto dropping = frame(*logo);
    EXPECT_TRUE(paintedAt(dropping, 16));
    EXPECT_FALSE(paintedAt(dropping, 0));
    main.advance(Seconds(2));
    EXPECT_FALSE(logo->isAnimating());
    auto built = frame(*logo);
    for (int brick = 0; brick < logoBrickCount; ++brick) EXPECT_TRUE(paintedAt(built, brick)) << brick;
}

// Clicks at 0 s and 0.15 s: 0.15 + 0.0499 = 0.1999 s is not built, while 0.2001 s is. So the
// rebuild keeps the first click's 0.2 s and the second click was ignored.
TEST_F(AnimatedLogoTest, AClickFliesTheBricksOffAndRebuildsAfterAFifthOfASecondIgnoringClicksMeanwhile) {
    auto built = builtFrame();
    auto logo = makeLogo();
    logo->show();
    main.runUntilIdle();
    main.advance(Seconds(3));

    logo->click();
    EXPECT_FALSE(logo->isBuilt());
    main.advance(Seconds(0.15));
    auto gone = frame(*logo);
    for (int brick = 0; brick < logoBrickCount; ++brick) EXPECT_FALSE(paintedAt(gone, brick)) << brick;
    // A second click during the rebuild changes nothing: the cube is back 0.2 s after the first.
    logo->click();
    main.advance(Seconds(0.0499));
    EXPECT_FALSE(logo->isBuilt());
    main.advance(Seconds(0.0002));
    EXPECT_TRUE(logo->isBuilt());
    main.advance(Seconds(3));
    EXPECT_EQ(frame(*logo), built);
    EXPECT_FALSE(logo->isAnimating());
    // A click after the rebuild starts a new cycle.
    logo->click();
    EXPECT_FALSE(logo->isBuilt());
}

TEST_F(AnimatedLogoTest, EachEntryOfThePointerOnABuiltLogoStartsOneRipple) {
    auto logo = makeLogo();
    logo->show();
    // Before the first build: no ripple.
    logo->hoverChanged(true);
    logo->hoverChanged(false);
    EXPECT_EQ(logo->waveCount(), 0);
    main.runUntilIdle();
    main.advance(Seconds(3));
    auto built = frame(*logo);

    for (int entry = 1; entry <= 2; ++entry) {
        logo->hoverChanged(true);
        // Only a change from outside to inside counts, so each loop adds exactly one wave.
        logo->hoverChanged(true); // moving within it is no new entry
        EXPECT_EQ(logo->waveCount(), entry);
        EXPECT_TRUE(logo->isHovered());
        logo->hoverChanged(false);
        EXPECT_FALSE(logo->isHovered());
    }
    // The two ripples change the picture at 0.3 s and have died out within 2 s more, leaving the
    // built frame.
    main.advance(Seconds(0.3));
    EXPECT_NE(frame(*logo), built);
    main.advance(Seconds(2));
    EXPECT_FALSE(logo->isAnimating());
    EXPECT_EQ(frame(*logo), built);

    // In the 0.2 s after a click the bricks are not in place: no ripple.
    logo->click();
    // Straight after a click the logo is not built, so this entry leaves the count at 2.
    logo->hoverChanged(true);
    EXPECT_EQ(logo->waveCount(), 2);
}

TEST_F(AnimatedLogoTest, HidingStopsEveryTimerAndTheNextShowBuildsAgain) {
    auto logo = makeLogo();
    SheenLabel title("kivo Free", 0, main, [this] { return reduceMotion; });
    logo->show();
    title.show();
    main.runUntilIdle();
    logo->click();
    logo->hoverChanged(true);
    EXPECT_TRUE(logo->isAnimating());
    EXPECT_TRUE(title.isAnimating());

    logo->hide();
    title.hide();
    // Hiding ends animation and drops the built state. No task is left pending even after five
    // seconds.
    EXPECT_FALSE(logo->isAnimating());
    EXPECT_FALSE(title.isAnimating());
    EXPECT_FALSE(logo->isBuilt());
    main.advance(Seconds(5));
    EXPECT_EQ(main.pending(), 0u);

    logo->show();
    // A new show starts a fresh build on the next turn.
    main.runUntilIdle();
    EXPECT_TRUE(logo->isBuilt());
}

TEST_F(AnimatedLogoTest, TheSheenSweepsAcrossTheTextUnlessMotionIsReduced) {
    SheenLabel label("kivo Free", 0, main, [this] { return reduceMotion; });
    QLabel plain("kivo Free");
    for (QLabel* shown : {static_cast<QLabel*>(&label), &plain}) {
        shown->resize(120, 30);
        shown->show();
    }
    // A plain QLabel with the same text is the reference for a sheen-free picture.
    auto still = plain.grab().toImage();
    auto first = label.grab().toImage();
    main.advance(Seconds(1.0));
    auto later = label.grab().toImage();
    EXPECT_NE(first, still);
    EXPECT_NE(first, later);
    EXPECT_TRUE(label.isAnimating());

    reduceMotion = true;
    // `refreshMotion` makes the label re-read the flag. Once it stops, it draws exactly like the
    // plain label.
    label.refreshMotion();
    EXPECT_FALSE(label.isAnimating());
    EXPECT_EQ(label.grab().toImage(), still);
}

// A frame draws the text the label holds now, in its present colours, as a new label would.
TEST_F(AnimatedLogoTest, AFrameShowsTheTextAndColoursTheLabelHasNow) {
    auto motion = [this] { return reduceMotion; };
    SheenLabel label("kivo Free", 0, main, motion);
    SheenLabel fresh("Version 1.4 (27)", 0, main, motion);
    for (SheenLabel* shown : {&label, &fresh}) {
        shown->resize(140, 30);
        shown->show();
    }
    // A frame is drawn before each change, so a picture left over from earlier would show up as a
    // difference from the new label.
    label.grab();
    label.setText("Version 1.4 (27)");
    EXPECT_EQ(label.grab().toImage(), fresh.grab().toImage());
    auto red = label.palette();
    red.setColor(QPalette::WindowText, Qt::red);
    label.setPalette(red);
    fresh.setPalette(red);
    EXPECT_EQ(label.grab().toImage(), fresh.grab().toImage());
    label.resize(200, 30);
    fresh.resize(200, 30);
    EXPECT_EQ(label.grab().toImage(), fresh.grab().toImage());
}

} // namespace
} // namespace kivo

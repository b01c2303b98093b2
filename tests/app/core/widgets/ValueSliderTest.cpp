/*
 * Tests ValueSlider over a linear scale and its control sound. Values set by showValue are clamped
 * and never reported. A value shown while the handle is held is applied only on release, and
 * without a report. A drag, a track click or an arrow key each report a change and play
 * "kivo-control" once, after queued work runs. Wheel events are left unaccepted so a surrounding
 * scroll area gets them. The fixture records every onChange value in `changes`.
 */
#include "core/widgets/ValueSlider.h"

#include "common/VirtualTimeEnvironment.h"
#include "support/UiTest.h"
#include "support/app/FakeSoundPlayers.h"

#include <QKeyEvent>
#include <QScrollArea>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kivo {
namespace {

class ValueSliderTest : public ::testing::Test {
  protected:
    ValueSliderTest() {
        // Records every reported value, so the tests can tell user moves apart from shown values.
        slider.onChange = [this](double value) { changes.push_back(value); };
    }

    QApplication& application = test::testApplication();
    VirtualTimeEnvironment time;
    std::shared_ptr<test::FakeSoundPlayers> players = std::make_shared<test::FakeSoundPlayers>();
    KIVOSounds sounds{test::soundsEnvironment(
        time, players, [](const std::string&) -> std::optional<platform::DefaultValue> { return std::nullopt; })};
    // A range of 0.25 to 3 at 100 positions per unit gives 275 positions, where position p stands
    // for (25 + p) / 100.
    ValueSlider slider{linearScale(0.25, 3, 100), &sounds};
    std::vector<double> changes;
};

TEST(LinearScale, PutsEveryStepOnAnExactValue) {
    auto scale = linearScale(0.25, 3, 100);
    EXPECT_EQ(scale.positions, 275);
    // Both directions must be exact at every step: value(p) equals the decimal, and
    // position(value) rounds back to p.
    for (int position = 0; position <= scale.positions; ++position) {
        const double expected = (25 + position) / 100.0;
        ASSERT_EQ(scale.value(position), expected) << position;
        ASSERT_EQ(std::lround(scale.position(expected)), position) << position;
    }
    auto unit = linearScale(0, 1, 10000);
    EXPECT_EQ(unit.positions, 10000);
    // On a finer scale, position 6800 of 10000 still lands exactly on 0.68.
    EXPECT_EQ(unit.value(6800), 0.68);
}

TEST_F(ValueSliderTest, ShownValuesAreClampedAndQuietWhileTheUsersMovesAreReported) {
    struct Case {
        double shown;
        double value;
    };
    // Values below the minimum, NaN and negative infinity all clamp to 0.25, and 9 clamps to the
    // maximum 3.
    for (const Case& c : std::vector<Case>{{1.5, 1.5},
                                           {0.1, 0.25},
                                           {9, 3},
                                           {std::numeric_limits<double>::quiet_NaN(), 0.25},
                                           {-std::numeric_limits<double>::infinity(), 0.25}}) {
        slider.showValue(c.shown);
        EXPECT_EQ(slider.value(), c.value) << c.shown;
    }
    EXPECT_TRUE(changes.empty());
    // moveTo reports 2.75 through onChange, unlike showValue, yet no sound follows it.
    slider.moveTo(2.75);
    EXPECT_EQ(changes, std::vector<double>{2.75});
    time.runUntilIdle();
    EXPECT_TRUE(players->played().empty()) << "only a drag plays the control sound";
}

TEST_F(ValueSliderTest, AValueShownDuringADragWaitsUntilTheSliderIsLetGo) {
    slider.showValue(1);
    // A held handle stands for a drag. Position 200 is 0.25 + 2.00 = 2.25, which is reported as
    // the user's change.
    slider.setSliderDown(true);
    slider.setSliderPosition(200);
    EXPECT_EQ(changes, std::vector<double>{2.25});
    // The controller turned the change down and shows its own value again: the drag is left alone.
    slider.showValue(1);
    EXPECT_EQ(slider.value(), 2.25);
    // Releasing applies the value shown during the drag.
    slider.setSliderDown(false);
    EXPECT_EQ(slider.value(), 1);
    EXPECT_EQ(changes, std::vector<double>{2.25}) << "springing back is not the user's change";
    time.runUntilIdle();
    // The drag that ended plays exactly one control sound once the queued work has run.
    EXPECT_EQ(players->played(), std::vector<std::string>{"kivo-control"});
}

// What the user does to a slider of 300 by 24 points showing 1.0 (handle on the left third).
enum class Move { drag, trackClick, arrowKey };

void perform(ValueSlider& slider, Move move) {
    // At 1.0 the handle sits at position 75 of 275, about 82 of 300 points, so a press at x = 270
    // lands on the track to its right.
    const QPointF track(270, 12);
    switch (move) {
    case Move::drag: test::dragSlider(&slider, {0.6, 0.8}); break;
    case Move::trackClick: {
        QMouseEvent press(QEvent::MouseButtonPress, track, slider.mapToGlobal(track), Qt::LeftButton, Qt::LeftButton,
                          Qt::NoModifier);
        QApplication::sendEvent(&slider, &press);
        QMouseEvent release(QEvent::MouseButtonRelease, track, slider.mapToGlobal(track), Qt::LeftButton, Qt::NoButton,
                            Qt::NoModifier);
        QApplication::sendEvent(&slider, &release);
        break;
    }
    case Move::arrowKey: {
        QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
        QApplication::sendEvent(&slider, &press);
        QKeyEvent release(QEvent::KeyRelease, Qt::Key_Right, Qt::NoModifier);
        QApplication::sendEvent(&slider, &release);
        break;
    }
    }
}

TEST_F(ValueSliderTest, EveryWayTheUserStartsAMovePlaysTheControlSoundOnce) {
    slider.resize(300, 24);
    slider.show();
    slider.activateWindow();
    slider.setFocus(); // the arrow keys need it
    QApplication::processEvents();
    ASSERT_TRUE(slider.hasFocus());
    // Each move starts from 1.0 with the changes and the recorded sounds cleared, so every pass
    // counts only its own sound.
    for (auto move : {Move::drag, Move::trackClick, Move::arrowKey}) {
        SCOPED_TRACE(static_cast<int>(move));
        slider.showValue(1);
        changes.clear();
        time.advance(Seconds(1));
        players->calls.clear();
        perform(slider, move);
        EXPECT_FALSE(changes.empty()) << "the value moved";
        EXPECT_NE(slider.value(), 1);
        time.runUntilIdle();
        EXPECT_EQ(players->played(), std::vector<std::string>{"kivo-control"});
    }
}

TEST_F(ValueSliderTest, FocusedOrNotTheWheelIsLeftToThePageAndTheSliderStaysPut) {
    QScrollArea page;
    page.resize(320, 200);
    auto* content = new QWidget();
    content->resize(300, 1200);
    // A slider with a range of 0 to 1 at 100 positions, placed 100 points down a 1200-point page
    // inside a 320 by 200 scroll area.
    auto* inPage = new ValueSlider(linearScale(0, 1, 100), &sounds, content);
    inPage->setGeometry(0, 100, 300, 24);
    inPage->onChange = [this](double value) { changes.push_back(value); };
    page.setWidget(content);
    page.show();
    page.activateWindow();
    QApplication::processEvents();
    inPage->showValue(0.5);
    // A click on the handle gives it focus and nothing on screen says so: a notch then must not move it.
    for (bool focused : {false, true}) {
        SCOPED_TRACE(focused ? "focused" : "not focused");
        if (focused)
            inPage->setFocus(Qt::MouseFocusReason);
        else
            inPage->clearFocus(); // showing the page may have handed it the first focus
        QApplication::processEvents();
        ASSERT_EQ(inPage->hasFocus(), focused);
        const QPointF at(150, 12);
        // An angle delta of 120 is one wheel notch upward.
        QWheelEvent wheel(at, inPage->mapToGlobal(at), QPoint(), QPoint(0, 120), Qt::NoButton, Qt::NoModifier,
                          Qt::NoScrollPhase, false);
        QApplication::sendEvent(inPage, &wheel);
        // Not taken, so the application hands it on to the scroll area around it.
        EXPECT_FALSE(wheel.isAccepted());
        EXPECT_EQ(inPage->value(), 0.5);
        EXPECT_TRUE(changes.empty());
        EXPECT_EQ(inPage->focusPolicy(), Qt::StrongFocus) << "the wheel does not give it focus either";
        time.runUntilIdle();
        EXPECT_TRUE(players->played().empty());
    }
    // Focused, it still moves from the keyboard.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Right, Qt::NoModifier);
    QApplication::sendEvent(inPage, &press);
    // With focus, Right moves one position: 0.5 becomes 0.51, and this is its only reported
    // change.
    EXPECT_EQ(changes, std::vector<double>{0.51});
}

} // namespace
} // namespace kivo

/*
 * Tests the slider row that sits between a small and a large symbol. Values set from state are
 * clamped to 0..1 and stay silent. A drag or key press is a user change: it emits
 * `userChangedValue` for each step and plays "kivo-control" once per move. Sounds go through
 * `KIVOSounds` onto the virtual scheduler and into fake players, so the played list is only
 * complete after the queue has run.
 */
#include "core/widgets/CapsuleSliderRow.h"

#include "core/widgets/Symbols.h"
#include "support/UiTest.h"
#include "support/app/FakeSoundPlayers.h"

#include <QKeyEvent>
#include <QSlider>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kivo {
namespace {

class CapsuleSliderRowTest : public ::testing::Test {
  protected:
    CapsuleSliderRowTest() {
        // Records every emitted value in order, so tests can count signals and check their steps.
        QObject::connect(&row, &CapsuleSliderRow::userChangedValue, [this](double value) { changes.push_back(value); });
        row.resize(320, 40);
        row.show();
        // Lets the show and layout finish before any geometry or drag is measured.
        QCoreApplication::processEvents();
    }
    std::vector<std::string> played() {
        // Sounds are played through the queue, so it is drained before reading what the fake
        // players heard.
        time.runUntilIdle();
        return players->played();
    }

    QApplication& application = test::testApplication();
    VirtualScheduler time;
    std::shared_ptr<test::FakeSoundPlayers> players = std::make_shared<test::FakeSoundPlayers>();
    KIVOSounds sounds{{
        .clock = time.clock(),
        .queue = time,
        .players = players,
        .folder = "/bundle/KIVOSounds",
        .readDefault = [](const std::string&) -> std::optional<platform::DefaultValue> { return std::nullopt; },
    }};
    CapsuleSliderRow row{"sun.min.fill", "sun.max.fill", "Level", &sounds};
    std::vector<double> changes;
};

TEST_F(CapsuleSliderRowTest, AValueFromStateIsClampedAndNeitherSignalledNorHeard) {
    struct Case {
        double given;
        double shown;
    };
    // NaN clamps to 0, and infinities and values past the ends clamp to the nearest end.
    for (const Case& c : std::vector<Case>{{0.37, 0.37},
                                           {-0.5, 0},
                                           {1.7, 1},
                                           {std::numeric_limits<double>::quiet_NaN(), 0},
                                           {std::numeric_limits<double>::infinity(), 1}}) {
        // Starting from 0.5 each time, every case is a real change from a known value.
        row.setValue(0.5);
        row.setValue(c.given);
        EXPECT_DOUBLE_EQ(row.value(), c.shown) << c.given;
    }
    EXPECT_TRUE(changes.empty());
    EXPECT_TRUE(played().empty());
}

TEST_F(CapsuleSliderRowTest, ADragReportsEveryStepAndPlaysTheControlSoundOnceWhenItStarts) {
    row.setValue(0);
    test::dragSlider(row.slider(), {0.25, 0.5, 0.75});
    ASSERT_EQ(changes.size(), 3u);
    // Step i should report about 0.25 times (i + 1): 0.25, 0.5 and 0.75, within 0.02 for the
    // slider's granularity.
    for (std::size_t i = 0; i < changes.size(); ++i) EXPECT_NEAR(changes[i], 0.25 * double(i + 1), 0.02) << i;
    EXPECT_EQ(played(), std::vector<std::string>{"kivo-control"});
    EXPECT_DOUBLE_EQ(row.value(), changes.back());

    // A key is the user's change too, and a move of its own.
    time.advance(Seconds(1));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Left, Qt::NoModifier);
    QApplication::sendEvent(row.slider(), &press);
    ASSERT_EQ(changes.size(), 4u);
    // One Left key press lowers the value by one step of 0.01.
    EXPECT_NEAR(changes.back(), changes[2] - 0.01, 1e-9);
    EXPECT_EQ(played(), (std::vector<std::string>{"kivo-control", "kivo-control"}));
}

TEST_F(CapsuleSliderRowTest, TheSmallSymbolLeadsAndTheLargeOneTrailsTheSlider) {
    EXPECT_EQ(row.leadingSymbol()->name(), "sun.min.fill");
    EXPECT_EQ(row.trailingSymbol()->name(), "sun.max.fill");
    EXPECT_LT(row.leadingSymbol()->width(), row.trailingSymbol()->width());
    EXPECT_LT(row.leadingSymbol()->geometry().right(), row.slider()->geometry().left());
    EXPECT_LT(row.slider()->geometry().right(), row.trailingSymbol()->geometry().left());
    EXPECT_EQ(row.slider()->accessibleName(), "Level");
}

} // namespace
} // namespace kivo

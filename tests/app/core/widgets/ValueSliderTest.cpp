#include "core/widgets/ValueSlider.h"

#include "common/VirtualTimeEnvironment.h"
#include "support/UiTest.h"
#include "support/app/FakeSoundPlayers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace kivo {
namespace {

class ValueSliderTest : public ::testing::Test {
  protected:
    ValueSliderTest() {
        slider.onChange = [this](double value) { changes.push_back(value); };
    }

    QApplication& application = test::testApplication();
    VirtualTimeEnvironment time;
    std::shared_ptr<test::FakeSoundPlayers> players = std::make_shared<test::FakeSoundPlayers>();
    KIVOSounds sounds{test::soundsEnvironment(
        time, players, [](const std::string&) -> std::optional<platform::DefaultValue> { return std::nullopt; })};
    ValueSlider slider{linearScale(0.25, 3, 100), &sounds};
    std::vector<double> changes;
};

TEST(LinearScale, PutsEveryStepOnAnExactValue) {
    auto scale = linearScale(0.25, 3, 100);
    EXPECT_EQ(scale.positions, 275);
    for (int position = 0; position <= scale.positions; ++position) {
        const double expected = (25 + position) / 100.0;
        ASSERT_EQ(scale.value(position), expected) << position;
        ASSERT_EQ(std::lround(scale.position(expected)), position) << position;
    }
    auto unit = linearScale(0, 1, 10000);
    EXPECT_EQ(unit.positions, 10000);
    EXPECT_EQ(unit.value(6800), 0.68);
}

TEST_F(ValueSliderTest, ShownValuesAreClampedAndQuietWhileTheUsersMovesAreReported) {
    struct Case {
        double shown;
        double value;
    };
    for (const Case& c : std::vector<Case>{{1.5, 1.5},
                                           {0.1, 0.25},
                                           {9, 3},
                                           {std::numeric_limits<double>::quiet_NaN(), 0.25},
                                           {-std::numeric_limits<double>::infinity(), 0.25}}) {
        slider.showValue(c.shown);
        EXPECT_EQ(slider.value(), c.value) << c.shown;
    }
    EXPECT_TRUE(changes.empty());
    slider.moveTo(2.75);
    EXPECT_EQ(changes, std::vector<double>{2.75});
    time.runUntilIdle();
    EXPECT_TRUE(players->played().empty()) << "only a drag plays the control sound";
}

TEST_F(ValueSliderTest, AValueShownDuringADragWaitsUntilTheSliderIsLetGo) {
    slider.showValue(1);
    slider.setSliderDown(true);
    slider.setSliderPosition(200);
    EXPECT_EQ(changes, std::vector<double>{2.25});
    // The controller turned the change down and shows its own value again: the drag is left alone.
    slider.showValue(1);
    EXPECT_EQ(slider.value(), 2.25);
    slider.setSliderDown(false);
    EXPECT_EQ(slider.value(), 1);
    EXPECT_EQ(changes, std::vector<double>{2.25}) << "springing back is not the user's change";
    time.runUntilIdle();
    EXPECT_EQ(players->played(), std::vector<std::string>{"kivo-control"});
}

} // namespace
} // namespace kivo

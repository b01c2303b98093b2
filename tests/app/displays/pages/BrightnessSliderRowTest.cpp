/*
 * Checks the brightness slider row against a controller on virtual time, using the shared display
 * fixture. One test builds a row for a display that has a published level and one for a display
 * that has none. It then calls sync on both to show that a row only reads from the controller. The
 * other test drags the slider and follows each published level to the fake service, to the
 * remembered profile, and to a single control sound.
 */
#include "displays/pages/BrightnessSliderRow.h"

#include "DisplayPageTest.h"
#include "core/widgets/CapsuleSliderRow.h"

#include <QSlider>
#include <gtest/gtest.h>

namespace kivo {
namespace {

using BrightnessSliderRowTest = test::DisplayPageTest;

TEST_F(BrightnessSliderRowTest, ShowsThePublishedLevelElseTheFallbackAndSyncingCallsNothing) {
    start();
    // Display 1 starts published at 0.5, so the row must ignore the 0.9 it is given.
    ASSERT_EQ(controller->brightness().at(1), 0.5);
    BrightnessSliderRow published(*controller, builtIn, 0.9, false, &sounds);
    EXPECT_DOUBLE_EQ(published.value(), 0.5);
    EXPECT_EQ(published.capsule()->slider()->accessibleName(),
              QString::fromStdString("Brightness for " + displayName(builtIn)));
    EXPECT_FALSE(published.capsule()->isCompact());

    // Turning brightness control off for display 2 removes its published level. That row is left
    // with only the 0.25 it was given and the compact look it asked for.
    controller->setBrightnessControlEnabled(false, external);
    time.runUntilIdle();
    ASSERT_FALSE(controller->brightness().count(2));
    BrightnessSliderRow fallback(*controller, external, 0.25, true, &sounds);
    EXPECT_DOUBLE_EQ(fallback.value(), 0.25);
    EXPECT_TRUE(fallback.capsule()->isCompact());

    // A level published elsewhere shows on sync, without a call back into the controller.
    controller->setBrightness(builtIn, false, 0.75);
    time.advance(Seconds(2));
    // Snapshots of the service writes and the tool calls; the two sync calls must leave both
    // unchanged and play nothing.
    const auto sets = service.sets;
    const auto runs = runner.argumentLists();
    published.sync();
    fallback.sync();
    time.advance(Seconds(2));
    EXPECT_DOUBLE_EQ(published.value(), 0.75);
    EXPECT_DOUBLE_EQ(fallback.value(), 0.25);
    EXPECT_EQ(service.sets, sets);
    EXPECT_EQ(runner.argumentLists(), runs);
    EXPECT_TRUE(players->played().empty());
}

TEST_F(BrightnessSliderRowTest, ADragSetsAndRemembersTheBrightnessAsItGoesWithOneControlSound) {
    start();
    BrightnessSliderRow row(*controller, builtIn, 0.5, false, &sounds);
    row.resize(360, 50);
    row.show();
    QCoreApplication::processEvents();
    std::vector<double> published;
    // Records every level the controller publishes for display 1 while the slider moves through
    // 0.3 and then 0.2.
    QObject::connect(controller.get(), &DisplayController::changed, [&] {
        if (controller->brightness().count(1)) published.push_back(controller->brightness().at(1));
    });
    test::dragSlider(row.capsule()->slider(), {0.3, 0.2});
    ASSERT_GE(published.size(), 2u);
    EXPECT_NEAR(published.front(), 0.3, 0.02) << "the display follows the drag";
    EXPECT_NEAR(published.back(), 0.2, 0.02);
    EXPECT_DOUBLE_EQ(row.value(), controller->brightness().at(1));
    // The service write lands only after virtual time moves on. The remembered level is keyed by
    // the display's identity key and must equal the published one.
    time.advance(Seconds(2));
    EXPECT_NEAR(service.levels[1], 0.2, 0.02);
    auto& remembered = controller->profileDocument().lastKnown;
    ASSERT_TRUE(remembered.count(builtIn.identityKey()));
    EXPECT_EQ(remembered.at(builtIn.identityKey()).brightness, controller->brightness().at(1));
    EXPECT_EQ(players->played(), std::vector<std::string>{"kivo-control"});
}

} // namespace
} // namespace kivo

/*
 * Checks that the throw overlay panel publishes one overlay record for this process under
 * window-throw, holding its frame and visibility. That record is rewritten when the visibility
 * changes but not for each new preview rectangle. The test removes the record between two shows to
 * prove the second show leaves it unwritten. Ordering out then marks it hidden, showing again
 * marks it visible, and closing removes both the record and the panel.
 */
#include "support/UiTest.h"

#include "platform/services/Overlays.h"
#include "support/TestSupport.h"
#include "ui/ThrowOverlayPanel.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace kivo {
namespace {

std::optional<platform::OverlayWindow> record() {
    for (const auto& process : platform::readOverlayWindows())
        if (process.pid == getpid())
            if (auto it = process.windows.find("window-throw"); it != process.windows.end()) return it->second;
    return std::nullopt;
}

TEST(ThrowOverlayPanel, PublishesWhereItStandsAndWhetherItShowsButNotEachPreview) {
    test::testApplication();
    test::TempMachine machine;
    ThrowOverlayPanel overlay;
    // The main screen of the default machine: 1512 × 982.
    const Screen main{{0, 0, 1512, 982}, {0, 64, 1512, 894}};
    overlay.show(main, Rect{756, 64, 756, 894}, {400, 682});
    ASSERT_TRUE(record());
    EXPECT_TRUE(record()->visible);
    // The record spans the whole screen frame, not its visible frame or the preview rectangle.
    EXPECT_EQ(std::vector<double>({record()->x, record()->y, record()->width, record()->height}),
              std::vector<double>({0, 0, 1512, 982}));
    EXPECT_TRUE(overlay.panel()->isVisible());

    // Following the pointer changes only the drawing: the record, taken away here, is not written again.
    platform::removeOverlayWindow("window-throw");
    overlay.show(main, Rect{0, 64, 756, 894}, {400, 682});
    EXPECT_FALSE(record());

    overlay.orderOut();
    ASSERT_TRUE(record());
    EXPECT_FALSE(record()->visible);
    EXPECT_FALSE(overlay.panel()->isVisible());
    overlay.show(main, std::nullopt, {400, 682});
    ASSERT_TRUE(record());
    EXPECT_TRUE(record()->visible);

    overlay.close();
    EXPECT_FALSE(record());
    EXPECT_FALSE(overlay.panel());
}

} // namespace
} // namespace kivo

#include "support/UiTest.h"

#include "common/VirtualTime.h"
#include "core/widgets/Appearance.h"
#include "platform/services/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/MainWindowRoot.h"

#include <gtest/gtest.h>

#include <thread>

namespace kivo {
namespace {

TEST(MainWindowRoot, FollowsTheThemeSettingsOnTheMainQueueAndNothingElse) {
    test::testApplication();
    test::TempMachine machine;
    VirtualScheduler main;
    MainWindowRoot root({.controllers = {}, .main = main});
    ASSERT_EQ(themeOf(&root), AppTheme::standard);

    // Other settings queue nothing.
    platform::UserDefaults::standard().set("appearance", platform::DefaultValue::string("dark"));
    EXPECT_EQ(main.pending(), 0u);

    std::thread writer([] {
        platform::UserDefaults::standard().set("theme", platform::DefaultValue::string("liquidGlass"));
        platform::UserDefaults::standard().set("glassOpacity", platform::DefaultValue::real(0.4));
    });
    writer.join();
    EXPECT_EQ(themeOf(&root), AppTheme::standard);
    main.runUntilIdle();
    EXPECT_EQ(themeOf(&root), AppTheme::liquidGlass);
    EXPECT_DOUBLE_EQ(glassOpacityOf(&root), 0.4);
}

} // namespace
} // namespace kivo

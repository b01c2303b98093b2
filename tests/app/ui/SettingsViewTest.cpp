#include "support/UiTest.h"

#include "common/VirtualTime.h"
#include "platform/services/UserDefaults.h"
#include "support/TestSupport.h"
#include "ui/SettingsView.h"

#include <QComboBox>
#include <gtest/gtest.h>

#include <thread>

namespace kivo {
namespace {

TEST(SettingsView, ShowsAValueWrittenOnAnotherThreadOnlyOnTheMainQueue) {
    test::testApplication();
    test::TempMachine machine;
    VirtualScheduler main;
    SettingsView view(Controllers{}, main);
    ASSERT_EQ(view.appearanceControl()->currentData().toString(), "automatic");

    std::thread writer(
        [] { platform::UserDefaults::standard().set("appearance", platform::DefaultValue::string("dark")); });
    writer.join();
    EXPECT_EQ(view.appearanceControl()->currentData().toString(), "automatic");
    main.runUntilIdle();
    EXPECT_EQ(view.appearanceControl()->currentData().toString(), "dark");
}

} // namespace
} // namespace kivo

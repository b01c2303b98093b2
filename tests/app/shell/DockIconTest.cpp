/*
 * Tests that a started DockIcon sets the application's window icon to the bundle's AppIcon or
 * AppIconDark picture, following the effective appearance, and records each change in the
 * "ui.appearance" journal. The fixture builds a temporary bundle whose two 16×16 pictures are
 * plain white and plain black, so sampling one pixel of the applied icon tells which picture it
 * is. Each appearance change writes the preference to UserDefaults and then calls
 * AppearanceController::apply. A change of the system mode reaches the icon only after the
 * controller has started, the journal has been polled and the virtual scheduler has run.
 */
#include "support/UiTest.h"

#include "common/VirtualTime.h"
#include "core/widgets/Appearance.h"
#include "platform/control/SystemAppearanceControl.h"
#include "platform/core/Journal.h"
#include "platform/services/Bundle.h"
#include "platform/services/UserDefaults.h"
#include "shell/DockIcon.h"
#include "support/TestSupport.h"

#include <QApplication>
#include <QColor>
#include <QIcon>
#include <QImage>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>

namespace kivo {
namespace {

// A bundle whose two icon pictures are one colour each, so the applied icon tells which one it is.
class DockIconTest : public ::testing::Test {
  protected:
    void SetUp() override { test::testApplication(); }
    // Puts the preference back to automatic and applies it, so the next test does not start in the
    // mode this one left behind.
    void TearDown() override {
        platform::UserDefaults::standard().set("appearance", platform::DefaultValue::string("automatic"));
        appearance.apply();
    }

    platform::Bundle makeBundle(const nlohmann::json& info) {
        auto resources = folder.path() / "kivo.app" / "Contents" / "Resources";
        std::filesystem::create_directories(resources);
        for (auto [name, colour] : {std::pair{"AppIcon", Qt::white}, std::pair{"AppIconDark", Qt::black}}) {
            QImage image(16, 16, QImage::Format_ARGB32);
            image.fill(colour);
            EXPECT_TRUE(image.save(QString::fromStdString((resources / (std::string(name) + ".png")).string())));
        }
        // The information file is written after the pictures. The second test adds
        // CFBundleIconName to it, and with that the DockIcon leaves the icon alone.
        std::ofstream(folder.path() / "kivo.app" / "Contents" / "Info.json") << info.dump();
        return platform::Bundle(folder.path() / "kivo.app");
    }
    void setAppearance(const std::string& value) {
        platform::UserDefaults::standard().set("appearance", platform::DefaultValue::string(value));
        appearance.apply();
    }
    // Samples the middle pixel of a 16×16 rendering. Each picture is a single colour, so this one
    // pixel is enough to tell white from black (or red).
    static QColor iconColour() { return QApplication::windowIcon().pixmap(16, 16).toImage().pixelColor(8, 8); }
    static nlohmann::json lastRecord() {
        // Only the newest record counts. With no records it returns a null JSON value, which
        // matches none of the expected objects.
        auto records = platform::readJournal({}, "ui.appearance");
        return records.empty() ? nlohmann::json() : records.back().data;
    }

    test::TempMachine machine;
    test::TempFolder folder;
    VirtualScheduler main;
    // The controller runs its work on the virtual scheduler `main`, which is why the first test
    // calls runUntilIdle before checking the icon.
    AppearanceController appearance{main};
};

TEST_F(DockIconTest, TheIconFollowsTheEffectiveAppearanceAndTheSystemModeUnderAutomatic) {
    auto bundle = makeBundle({{"CFBundleIdentifier", "com.kivokit.app"}});
    setAppearance("light");
    DockIcon icon(appearance, bundle);
    icon.start();
    EXPECT_EQ(icon.current(), std::optional<std::string>("AppIcon"));
    EXPECT_EQ(iconColour(), QColor(Qt::white));
    EXPECT_EQ(lastRecord(), nlohmann::json({{"dark", false}, {"dockIcon", "AppIcon"}}));

    setAppearance("dark");
    EXPECT_EQ(icon.current(), std::optional<std::string>("AppIconDark"));
    EXPECT_EQ(iconColour(), QColor(Qt::black));
    EXPECT_EQ(lastRecord(), nlohmann::json({{"dark", true}, {"dockIcon", "AppIconDark"}}));

    // The controller is started only here. The earlier steps apply the preference directly, while
    // the system-mode change a few lines below needs a started controller to reach the icon.
    appearance.start();
    setAppearance("automatic");
    EXPECT_EQ(icon.current(), std::optional<std::string>("AppIcon"));
    platform::setSystemAppearanceDark(machine.root(), true);
    platform::pollJournal();
    main.runUntilIdle();
    EXPECT_EQ(icon.current(), std::optional<std::string>("AppIconDark"));
    EXPECT_EQ(lastRecord(), nlohmann::json({{"dark", true}, {"dockIcon", "AppIconDark"}}));
}

TEST_F(DockIconTest, AnIconNamedByTheInformationFileIsNeverReplaced) {
    auto bundle = makeBundle({{"CFBundleIdentifier", "com.kivokit.app"}, {"CFBundleIconName", "AppIcon"}});
    QImage own(16, 16, QImage::Format_ARGB32);
    own.fill(Qt::red);
    QApplication::setWindowIcon(QIcon(QPixmap::fromImage(own)));
    setAppearance("light");
    DockIcon icon(appearance, bundle);
    icon.start();
    setAppearance("dark");
    // With CFBundleIconName present, current() stays empty and the red icon set above is kept.
    EXPECT_EQ(icon.current(), std::nullopt);
    EXPECT_EQ(iconColour(), QColor(Qt::red));
    // The appearance itself is still recorded.
    EXPECT_EQ(lastRecord(), nlohmann::json({{"dark", true}, {"dockIcon", nullptr}}));
}

TEST_F(DockIconTest, AMissingPictureLeavesTheIconAsItIs) {
    auto bundle = makeBundle({{"CFBundleIdentifier", "com.kivokit.app"}});
    setAppearance("light");
    DockIcon icon(appearance, bundle);
    icon.start();
    // The dark picture is removed after start, so the switch to dark finds nothing to load and the
    // light icon stays.
    std::filesystem::remove(bundle.resourcesPath() / "AppIconDark.png");
    setAppearance("dark");
    EXPECT_EQ(icon.current(), std::optional<std::string>("AppIcon"));
    EXPECT_EQ(iconColour(), QColor(Qt::white));
}

} // namespace
} // namespace kivo

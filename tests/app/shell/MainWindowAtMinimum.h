#pragma once

#include "support/UiTest.h"

#include "displays/DisplayController.h"
#include "platform/services/Bundle.h"
#include "platform/services/UserDefaults.h"
#include "shell/App.h"
#include "support/TestSupport.h"
#include "ui/MainWindowRoot.h"
#include "ui/PageHost.h"
#include "ui/SidebarPage.h"

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QApplication>
#include <QCoreApplication>
#include <QMainWindow>
#include <QToolButton>
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

namespace kivo::test {

// kivo's own main window, as the application makes it, at its smallest size, with the machine's
// displays listed.
class MainWindowAtMinimum : public ::testing::Test {
  protected:
    void SetUp() override {
        testApplication();
        // The application's own bundle, so its tools list the machine's displays.
        previousBundle = platform::Bundle::main().path();
        platform::Bundle::setMainBundlePath(KIVO_BUNDLE_DIR);
        ASSERT_TRUE(MainApp::claimSingleInstance());
        app = std::make_unique<MainApp>();
        QCoreApplication::processEvents();
        // The displays' cards come with the first display list.
        auto* displays = app->controllers().display;
        ASSERT_TRUE(waitUntil([&] {
            QCoreApplication::processEvents();
            return !displays->displays().empty() && !displays->isWorking();
        }));
        window = app->mainWindow();
        window->show();
        window->resize(window->minimumSize());
        settle();
        ASSERT_EQ(window->size(), QSize(560, 400));
    }
    void TearDown() override {
        for (const char* key : {"theme", "appearance"}) platform::UserDefaults::standard().remove(key);
        app.reset();
        platform::Bundle::setMainBundlePath(previousBundle);
    }

    static void settle() { settleLayouts(); }

    // Makes the main window the one the keyboard goes to, as a click on it would.
    void activate() const {
        window->activateWindow();
        QApplication::setActiveWindow(window);
    }

    MainWindowRoot* root() const { return test::childOfClass<MainWindowRoot>(window); }

    // Writes a setting as the Settings window does and lets the window follow it.
    static void set(const std::string& key, const std::string& value) {
        platform::UserDefaults::standard().set(key, platform::DefaultValue::string(value));
        settle();
    }

    // Shows a page with everything that folds away opened (display details, shortcut groups), once it
    // is still: rows that open slide in, and a display list landing meanwhile rebuilds the cards.
    PageContainer* openPage(SidebarPage page) {
        root()->select(page);
        settle();
        auto* container = root()->pageHost()->container(page);
        if (!container || !container->isVisible()) {
            ADD_FAILURE() << "the page is not shown";
            return nullptr;
        }
        for (auto* button : container->findChildren<QAbstractButton*>()) {
            auto* tool = qobject_cast<QToolButton*>(button);
            const bool folded =
                (tool && tool->isCheckable() && !tool->isChecked()) || button->accessibleDescription() == "Collapsed";
            if (folded && button->isVisible()) button->click();
        }
        auto* displays = app->controllers().display;
        EXPECT_TRUE(waitUntil([&] {
            settle();
            if (displays->isWorking()) return false;
            for (auto* motion : container->findChildren<QAbstractAnimation*>())
                if (motion->state() == QAbstractAnimation::Running) return false;
            return true;
        })) << "the page never came to rest";
        settle();
        return container;
    }

    static std::string fileName(SidebarPage page) {
        auto name = title(page);
        std::replace(name.begin(), name.end(), ' ', '-');
        return name;
    }

    TempMachine machine;
    std::filesystem::path previousBundle;
    std::unique_ptr<MainApp> app;
    QMainWindow* window = nullptr;
};

} // namespace kivo::test

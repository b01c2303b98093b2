#include "support/UiTest.h"

#include "displays/DisplayController.h"
#include "platform/services/Bundle.h"
#include "platform/services/UserDefaults.h"
#include "shell/App.h"
#include "support/TestSupport.h"
#include "support/app/Renders.h"
#include "ui/MainWindowRoot.h"
#include "ui/PageHost.h"
#include "ui/SidebarPage.h"

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMainWindow>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>

namespace kivo {
namespace {

// What a person can work with: buttons, switches, pickers, sliders and fields (a scroll bar is the
// way to reach them, not one of them).
bool isControl(const QWidget* widget) {
    if (qobject_cast<const QScrollBar*>(widget)) return false;
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QAbstractSlider*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QLineEdit*>(widget);
}

std::string describe(const QWidget* control) {
    std::ostringstream text;
    text << control->metaObject()->className();
    for (const auto& name : {control->accessibleName(), control->objectName()})
        if (!name.isEmpty()) text << " \"" << name.toStdString() << "\"";
    if (auto* button = qobject_cast<const QAbstractButton*>(control); button && !button->text().isEmpty())
        text << " \"" << button->text().toStdString() << "\"";
    if (auto* combo = qobject_cast<const QComboBox*>(control))
        text << " \"" << combo->currentText().toStdString() << "\"";
    return text.str();
}

std::string describe(const QRect& rect) {
    std::ostringstream text;
    text << "x " << rect.left() << "–" << rect.right() << ", y " << rect.top() << "–" << rect.bottom();
    return text.str();
}

// Why the control cannot be seen whole, even by scrolling, in the window; empty when it can. Going up
// from the control, what it shows must lie within each parent; scrolled content counts in full along
// the directions its area scrolls, and from there on what the area shows stands for the control.
std::string whyUnreachable(const QWidget* control, const QWidget* window) {
    if (control->width() <= 0 || control->height() <= 0) return "it has no size";
    QRect shown = control->rect();
    for (const QWidget* widget = control; widget != window; widget = widget->parentWidget()) {
        const QWidget* parent = widget->parentWidget();
        const auto* area = parent ? qobject_cast<const QScrollArea*>(parent->parentWidget()) : nullptr;
        if (area && area->viewport() == parent && area->widget() == widget) {
            const bool across = area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
            const bool down = area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
            QRect content = shown.translated(widget->pos());
            QRect view = parent->rect();
            if (!across && (content.left() < view.left() || content.right() > view.right()))
                return "it lies at " + describe(content) + " of content that does not scroll across, in a view " +
                       describe(view);
            if (!down && (content.top() < view.top() || content.bottom() > view.bottom()))
                return "it lies at " + describe(content) + " of content that does not scroll down, in a view " +
                       describe(view);
            shown = view;
            continue;
        }
        shown.translate(widget->pos());
        if (!parent->rect().contains(shown))
            return "it lies at " + describe(shown) + " in a " + parent->metaObject()->className() + " of " +
                   describe(parent->rect());
    }
    return {};
}

// kivo's own main window, as the application makes it, at its smallest size.
class PagesAtMinimumSize : public ::testing::Test {
  protected:
    void SetUp() override {
        test::testApplication();
        // The application's own bundle, so its tools list the machine's displays.
        previousBundle = platform::Bundle::main().path();
        platform::Bundle::setMainBundlePath(KIVO_BUNDLE_DIR);
        ASSERT_TRUE(MainApp::claimSingleInstance());
        app = std::make_unique<MainApp>();
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        app.reset();
        platform::Bundle::setMainBundlePath(previousBundle);
    }

    static void settle() {
        for (int i = 0; i < 3; ++i) {
            QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
            QCoreApplication::processEvents();
        }
    }

    test::TempMachine machine;
    std::filesystem::path previousBundle;
    std::unique_ptr<MainApp> app;
};

TEST_F(PagesAtMinimumSize, EveryControlOfEveryPageCanBeReachedInBothLayouts) {
    // The displays' cards come with the first display list.
    auto* displays = app->controllers().display;
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return !displays->displays().empty() && !displays->isWorking();
    }));
    auto* window = app->mainWindow();
    window->show();
    window->resize(window->minimumSize());
    settle();
    ASSERT_EQ(window->size(), QSize(560, 400));
    for (const std::string theme : {"standard", "liquidGlass"}) {
        SCOPED_TRACE(theme);
        platform::UserDefaults::standard().set("theme", platform::DefaultValue::string(theme));
        settle();
        auto* root = window->findChild<MainWindowRoot*>();
        ASSERT_NE(root, nullptr);
        ASSERT_EQ(root->isGlassLayout(), theme == "liquidGlass");
        for (auto page : allSidebarPages) {
            SCOPED_TRACE(title(page));
            root->select(page);
            settle();
            auto* container = root->pageHost()->container(page);
            ASSERT_NE(container, nullptr);
            ASSERT_TRUE(container->isVisible());
            // What folds away must fit too once it is open: display details, shortcut groups.
            for (auto* button : container->findChildren<QAbstractButton*>()) {
                auto* tool = qobject_cast<QToolButton*>(button);
                const bool folded = (tool && tool->isCheckable() && !tool->isChecked()) ||
                                    button->accessibleDescription() == "Collapsed";
                if (folded && button->isVisible()) button->click();
            }
            // Rows that open slide in; they are measured once they are still.
            ASSERT_TRUE(test::waitUntil([&] {
                settle();
                for (auto* motion : container->findChildren<QAbstractAnimation*>())
                    if (motion->state() == QAbstractAnimation::Running) return false;
                return true;
            }));
            EXPECT_LE(container->width(), 345) << "the page is as narrow as the window makes it";
            // A display list that lands meanwhile rebuilds the cards: what counts is the page once it is still.
            int controls = 0;
            std::vector<std::string> unreachable;
            test::waitUntil([&] {
                settle();
                controls = 0;
                unreachable.clear();
                for (auto* widget : container->findChildren<QWidget*>()) {
                    if (!isControl(widget) || !widget->isVisible()) continue;
                    ++controls;
                    if (auto why = whyUnreachable(widget, window); !why.empty())
                        unreachable.push_back(describe(widget) + ": " + why);
                }
                return unreachable.empty() && !displays->isWorking();
            });
            for (const auto& why : unreachable) ADD_FAILURE() << why;
            EXPECT_GT(controls, 0);

            auto name = title(page);
            std::replace(name.begin(), name.end(), ' ', '-');
            auto image = window->grab().toImage();
            ASSERT_FALSE(image.isNull());
            auto file = test::rendersFolder() / ("minimum-" + name + "-" + theme + ".png");
            EXPECT_TRUE(image.save(QString::fromStdString(file.string())));
        }
    }
    platform::UserDefaults::standard().remove("theme");
}

} // namespace
} // namespace kivo

#include "support/UiTest.h"

#include "displays/DisplayController.h"
#include "platform/control/AccessibilityControl.h"
#include "platform/services/Bundle.h"
#include "platform/services/UserDefaults.h"
#include "shell/App.h"
#include "support/TestSupport.h"
#include "support/app/Renders.h"
#include "ui/MainWindowRoot.h"
#include "ui/MenuBarPanel.h"
#include "ui/PageHost.h"
#include "ui/PermissionsSheet.h"
#include "ui/SidebarPage.h"

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QFontInfo>
#include <QHash>
#include <QLabel>
#include <QMainWindow>
#include <QScrollArea>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace kivo {
namespace {

double luminance(QRgb rgb) {
    auto channel = [](int value) {
        double v = value / 255.0;
        return v <= 0.04045 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * channel(qRed(rgb)) + 0.7152 * channel(qGreen(rgb)) + 0.0722 * channel(qBlue(rgb));
}

double contrast(QRgb a, QRgb b) {
    const double first = luminance(a), second = luminance(b);
    return (std::max(first, second) + 0.05) / (std::min(first, second) + 0.05);
}

std::string hex(QRgb rgb) { return QColor(rgb).name().toStdString(); }

// The text a label or button shows, and how to set it.
struct ShownText {
    QString text;
    std::function<void(const QString&)> set;
};

std::optional<ShownText> shownText(QWidget* widget) {
    if (auto* label = qobject_cast<QLabel*>(widget))
        return ShownText{label->text(), [label](const QString& text) { label->setText(text); }};
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return ShownText{button->text(), [button](const QString& text) { button->setText(text); }};
    return std::nullopt;
}

// The part of `widget` a person sees in `window`, in the window's coordinates, after scrolling the areas
// it lies in so that it shows whole; empty when it cannot be seen.
QRect seenArea(QWidget* widget, QWidget* window) {
    if (widget->visibleRegion().boundingRect() != widget->rect())
        for (auto* parent = widget->parentWidget(); parent && parent != window; parent = parent->parentWidget())
            if (auto* area = qobject_cast<QScrollArea*>(parent); area && area->widget())
                area->ensureWidgetVisible(widget, 0, 0);
    return widget->visibleRegion().boundingRect().translated(widget->mapTo(window, QPoint()));
}

// The window's pixels in `area`, four to a point so every letter has pixels its colour fully covers, over
// the appearance's window colour (what shows through a translucent window).
QImage pixels(QWidget* window, const QRect& area) {
    constexpr int scale = 4;
    QImage image(area.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(QApplication::palette().color(QPalette::Window));
    window->render(&image, QPoint(), QRegion(area), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return image;
}

// Why the widget's text is hard to read, or empty. The text's colour and the colour behind it are read
// from what the window draws with the text and without it: the letters are the pixels that differ, the
// text's colour is the one farthest from what lies behind it, and the background is the commonest colour
// under the letters. Normal text needs 4.5:1; large text and text in the secondary tone 3:1.
std::string whyHardToRead(QWidget* widget, QWidget* window, int& read) {
    auto text = shownText(widget);
    if (!text || text->text.trimmed().isEmpty() || !widget->isVisible() || !widget->isEnabled()) return {};
    const QRect area = seenArea(widget, window);
    if (area.isEmpty()) return {};
    ++read;
    const QImage with = pixels(window, area);
    text->set(QString());
    const QImage without = pixels(window, area);
    text->set(text->text);

    QHash<QRgb, int> behind;
    QRgb letters = 0;
    int farthest = -1;
    for (int y = 0; y < with.height(); ++y) {
        const auto* a = reinterpret_cast<const QRgb*>(with.constScanLine(y));
        const auto* b = reinterpret_cast<const QRgb*>(without.constScanLine(y));
        for (int x = 0; x < with.width(); ++x) {
            if (a[x] == b[x]) continue;
            ++behind[b[x]];
            int distance = std::max({std::abs(qRed(a[x]) - qRed(b[x])), std::abs(qGreen(a[x]) - qGreen(b[x])),
                                     std::abs(qBlue(a[x]) - qBlue(b[x]))});
            if (distance > farthest) {
                farthest = distance;
                letters = a[x];
            }
        }
    }
    const std::string what =
        std::string(widget->metaObject()->className()) + " \"" + text->text.left(40).toStdString() + "\"";
    if (behind.isEmpty()) {
        // A widget of ours may draw its text through other widgets; Qt's own always draw it.
        const bool drawsItsText =
            qobject_cast<QLabel*>(widget) || QByteArray(widget->metaObject()->className()).startsWith('Q');
        return drawsItsText ? what + ": its text does not show" : std::string();
    }
    QRgb background = behind.begin().key();
    for (auto it = behind.begin(); it != behind.end(); ++it)
        if (it.value() > behind.value(background)) background = it.key();

    const QFontInfo font(widget->font());
    const bool large = font.pixelSize() >= 24 || (font.bold() && font.pixelSize() >= 19);
    const bool secondary = widget->foregroundRole() == QPalette::PlaceholderText;
    const double needed = large || secondary ? 3.0 : 4.5;
    const double ratio = contrast(letters, background);
    if (ratio >= needed) return {};
    char figures[64];
    std::snprintf(figures, sizeof figures, " is %.2f:1, needs %.1f:1", ratio, needed);
    return what + ": " + hex(letters) + " on " + hex(background) + figures;
}

// What is hard to read in the window; each text is counted in `read` as it is looked at.
std::vector<std::string> hardToRead(QWidget* window, int& read) {
    std::vector<std::string> found;
    for (auto* widget : window->findChildren<QWidget*>())
        if (auto why = whyHardToRead(widget, window, read); !why.empty()) found.push_back(why);
    return found;
}

void save(QWidget* window, const std::string& name) {
    auto image = window->grab().toImage();
    ASSERT_FALSE(image.isNull());
    EXPECT_TRUE(image.save(QString::fromStdString((test::rendersFolder() / (name + ".png")).string())));
}

// kivo's own windows, as the application makes them.
class ReadableText : public ::testing::Test {
  protected:
    void SetUp() override {
        test::testApplication();
        // The About section's sheen sweeps with the wall clock; its texts are read as they rest.
        platform::setReduceMotion(machine.root(), true);
        previousBundle = platform::Bundle::main().path();
        platform::Bundle::setMainBundlePath(KIVO_BUNDLE_DIR);
        ASSERT_TRUE(MainApp::claimSingleInstance());
        app = std::make_unique<MainApp>();
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        platform::UserDefaults::standard().remove("appearance");
        if (app) app->appearance().apply();
        app.reset();
        platform::Bundle::setMainBundlePath(previousBundle);
    }

    static void settle() { test::settleLayouts(); }
    static bool still(QWidget* widget) {
        settle();
        for (auto* motion : widget->findChildren<QAbstractAnimation*>())
            if (motion->state() == QAbstractAnimation::Running) return false;
        return true;
    }

    test::TempMachine machine;
    std::filesystem::path previousBundle;
    std::unique_ptr<MainApp> app;
};

TEST_F(ReadableText, EveryLabelAndButtonOfEveryPageThePanelAndSettingsReadsWellInLightAndDark) {
    auto* displays = app->controllers().display;
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return !displays->displays().empty() && !displays->isWorking();
    }));
    auto* window = app->mainWindow();
    window->show();
    settle();
    auto* root = window->findChild<MainWindowRoot*>();
    ASSERT_NE(root, nullptr);
    for (const std::string appearance : {"light", "dark"}) {
        SCOPED_TRACE(appearance);
        // As the Settings window changes it, while every window is open.
        platform::UserDefaults::standard().set("appearance", platform::DefaultValue::string(appearance));
        app->appearance().apply();
        settle();
        ASSERT_EQ(app->appearance().isDark(), appearance == "dark");
        for (auto page : allSidebarPages) {
            SCOPED_TRACE(title(page));
            root->select(page);
            settle();
            auto* container = root->pageHost()->container(page);
            ASSERT_NE(container, nullptr);
            // What folds away is read too once it is open: display details, shortcut groups.
            for (auto* button : container->findChildren<QAbstractButton*>()) {
                auto* tool = qobject_cast<QToolButton*>(button);
                const bool folded = (tool && tool->isCheckable() && !tool->isChecked()) ||
                                    button->accessibleDescription() == "Collapsed";
                if (folded && button->isVisible()) button->click();
            }
            ASSERT_TRUE(test::waitUntil([&] { return still(container); }));
            int read = 0;
            for (const auto& why : hardToRead(window, read)) ADD_FAILURE() << why;
            EXPECT_GE(read, 5) << "the toolbar and the page were read";
            auto name = title(page);
            std::replace(name.begin(), name.end(), ' ', '-');
            save(window, "readable-" + appearance + "-" + name);
        }

        auto* panel = app->menuBarPanel();
        panel->popUp(QPoint(400, 30));
        ASSERT_TRUE(test::waitUntil([&] { return still(panel) && !displays->isWorking(); }));
        int read = 0;
        for (const auto& why : hardToRead(panel, read)) ADD_FAILURE() << "panel: " << why;
        save(panel, "readable-" + appearance + "-panel");
        panel->hide();

        app->openSettings();
        auto* settings = app->settingsWindow();
        ASSERT_TRUE(test::waitUntil([&] { return still(settings); }));
        for (const auto& why : hardToRead(settings, read)) ADD_FAILURE() << "Settings: " << why;
        save(settings, "readable-" + appearance + "-settings");
        settings->hide();

        root->showPermissions();
        auto* sheet = root->permissionsSheet();
        ASSERT_NE(sheet, nullptr);
        settle();
        for (const auto& why : hardToRead(sheet, read)) ADD_FAILURE() << "sheet: " << why;
        EXPECT_GT(read, 30) << "the panel, Settings and the sheet were read";
        save(sheet, "readable-" + appearance + "-permissions");
        sheet->close();
        settle();
    }
}

} // namespace
} // namespace kivo

#include "support/UiTest.h"

#include "core/base/AppSupport.h"
#include "core/input/KeyCodes.h"
#include "core/input/Shortcut.h"
#include "core/services/SettingsStatus.h"
#include "core/widgets/PageBlocks.h"
#include "core/widgets/Symbols.h"
#include "displays/DisplayController.h"
#include "displays/DisplayProfiles.h"
#include "keyboard/KeyboardAutomationController.h"
#include "platform/control/AccessibilityControl.h"
#include "platform/control/FileFaults.h"
#include "platform/control/HotKeyControl.h"
#include "platform/services/Bundle.h"
#include "platform/services/UserDefaults.h"
#include "shell/App.h"
#include "support/TestSupport.h"
#include "support/app/Renders.h"
#include "ui/MainWindowRoot.h"
#include "ui/MenuBarPanel.h"
#include "ui/PageHost.h"
#include "ui/PanelRows.h"
#include "ui/PermissionsSheet.h"
#include "ui/SidebarPage.h"
#include "windows/WindowManager.h"

#include <QAbstractAnimation>
#include <QAbstractButton>
#include <QFontInfo>
#include <QHash>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QScrollArea>
#include <QToolButton>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kivo {
namespace {

using test::contrast;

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
// `backdrop` (what shows through a translucent window).
QImage pixels(QWidget* window, const QRect& area, const QColor& backdrop) {
    constexpr int scale = 4;
    QImage image(area.size() * scale, QImage::Format_ARGB32_Premultiplied);
    image.setDevicePixelRatio(scale);
    image.fill(backdrop);
    window->render(&image, QPoint(), QRegion(area), QWidget::DrawWindowBackground | QWidget::DrawChildren);
    return image;
}

// What shows behind a window: the appearance's window colour, and for a translucent window (the panel)
// whatever else may lie behind it, a black or a white window.
std::vector<QColor> backdrops(QWidget* window) {
    std::vector<QColor> colours{QApplication::palette().color(QPalette::Window)};
    if (window->testAttribute(Qt::WA_TranslucentBackground)) colours.insert(colours.end(), {Qt::black, Qt::white});
    return colours;
}

// One text as the window shows it: what it is, where it shows (in the window's coordinates), how to take
// it away and put it back, and how large and in which tone it is drawn.
struct TextOnScreen {
    std::string what;
    QRect area;
    std::function<void(bool shown)> show;
    bool large = false;
    bool secondary = false;
    // Qt's own widgets always draw their text; a widget of ours may draw it through other widgets.
    bool drawsItsText = true;
};

// Why the text is hard to read, or empty. The text's colour and the colour behind it are read from what
// the window draws with the text and without it: the letters are the pixels that differ, the text's
// colour is the one farthest from what lies behind it, and the background is the commonest colour under
// the letters. Normal text needs 4.5:1; large text and text in the secondary tone 3:1.
std::string whyHardToRead(const TextOnScreen& text, QWidget* window, const QColor& backdrop) {
    const QImage with = pixels(window, text.area, backdrop);
    text.show(false);
    const QImage without = pixels(window, text.area, backdrop);
    text.show(true);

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
    const std::string over = " (over " + hex(backdrop.rgb()) + ")";
    if (behind.isEmpty()) return text.drawsItsText ? text.what + ": its text does not show" + over : std::string();
    QRgb background = behind.begin().key();
    for (auto it = behind.begin(); it != behind.end(); ++it)
        if (it.value() > behind.value(background)) background = it.key();

    const double needed = text.large || text.secondary ? 3.0 : 4.5;
    const double ratio = contrast(letters, background);
    if (ratio >= needed) return {};
    char figures[64];
    std::snprintf(figures, sizeof figures, " is %.2f:1, needs %.1f:1", ratio, needed);
    return text.what + ": " + hex(letters) + " on " + hex(background) + figures + over;
}

bool isLarge(const QFont& font) {
    const QFontInfo info(font);
    return info.pixelSize() >= 24 || (info.bold() && info.pixelSize() >= 19);
}

// What is hard to read in the window over each of its backdrops: its labels, its buttons and the selected
// rows of its lists that a person can see, each scrolled into view as it is read and counted in `read`.
std::vector<std::string> hardToRead(QWidget* window, int& read) {
    std::vector<std::string> found;
    auto judge = [&](const TextOnScreen& text) {
        ++read;
        for (const auto& backdrop : backdrops(window))
            if (auto why = whyHardToRead(text, window, backdrop); !why.empty()) found.push_back(why);
    };
    for (auto* widget : window->findChildren<QWidget*>()) {
        if (!widget->isVisible() || !widget->isEnabled()) continue;
        if (auto* list = qobject_cast<QListWidget*>(widget)) {
            for (auto* item : list->selectedItems()) {
                if (item->text().trimmed().isEmpty()) continue;
                list->scrollToItem(item);
                const QRect area = list->visualItemRect(item)
                                       .intersected(list->viewport()->rect())
                                       .translated(list->viewport()->mapTo(window, QPoint()));
                if (area.isEmpty()) continue;
                const QString shown = item->text();
                judge({"selected row \"" + shown.toStdString() + "\"", area,
                       [item, shown](bool on) { item->setText(on ? shown : QString()); }, isLarge(item->font()), false,
                       true});
            }
            continue;
        }
        auto text = shownText(widget);
        if (!text || text->text.trimmed().isEmpty()) continue;
        const QRect area = seenArea(widget, window);
        if (area.isEmpty()) continue;
        const QByteArray type = widget->metaObject()->className();
        judge({type.toStdString() + " \"" + text->text.left(40).toStdString() + "\"", area,
               [set = text->set, shown = text->text](bool on) { set(on ? shown : QString()); }, isLarge(widget->font()),
               widget->foregroundRole() == QPalette::PlaceholderText,
               qobject_cast<QLabel*>(widget) || type.startsWith('Q')});
    }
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
        // Display settings that exist but cannot be read: the Displays and Power pages warn.
        const auto profiles = appSupportDirectory() / displayProfilesFileName;
        std::filesystem::create_directories(profiles.parent_path());
        std::ofstream(profiles) << "{}";
        platform::setFileFault(machine.root(), {displayProfilesFileName, FileOperation::read, EIO, std::nullopt});
        previousBundle = platform::Bundle::main().path();
        platform::Bundle::setMainBundlePath(KIVO_BUNDLE_DIR);
        ASSERT_TRUE(MainApp::claimSingleInstance());
        app = std::make_unique<MainApp>();
        QCoreApplication::processEvents();
    }
    void TearDown() override {
        platform::clearFileFaults(machine.root());
        for (const char* key : {"appearance", "theme", WindowManager::enabledKey})
            platform::UserDefaults::standard().remove(key);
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

// Every warning is on screen: the keyboard's, the settings file's, the window manager's and the display
// settings' (on the Displays and Power pages and the panel).
TEST_F(ReadableText, EveryTextOfEveryPageThePanelAndSettingsReadsWellWithEveryWarningInEveryLook) {
    const auto& controllers = app->controllers();
    auto* displays = controllers.display;
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return !displays->displays().empty() && !displays->isWorking();
    }));
    auto* window = app->mainWindow();
    window->show();
    settle();
    auto* root = test::childOfClass<MainWindowRoot>(window);
    ASSERT_NE(root, nullptr);

    // Settings kivo cannot store, a window shortcut the system holds, and the keyboard switched on from the
    // panel without its layouts.
    platform::setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::write, ENOSPC, std::nullopt});
    ASSERT_TRUE(platform::reserveHotKey(virtualKey::leftArrow, carbonModifiers(0xC0000)));
    auto* panel = app->menuBarPanel();
    panel->popUp(QPoint(400, 30));
    settle();
    ASSERT_TRUE(panel->press("Windows").pressed);
    // The keyboard switch is enabled once kivo has listed the input sources, which a slow tool answers late.
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return controllers.keyboard->available();
    }));
    ASSERT_TRUE(panel->press("Switch keyboard layout").pressed);
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return !controllers.windows->message().empty() && !controllers.keyboard->message().empty() &&
               !controllers.settingsStatus->warning().empty() && !displays->warning().empty();
    })) << "windows: "
        << controllers.windows->message() << "; keyboard: " << controllers.keyboard->message()
        << "; settings: " << controllers.settingsStatus->warning() << "; displays: " << displays->warning();
    panel->hide();

    for (const std::string theme : {"standard", "liquidGlass"}) {
        for (const std::string appearance : {"light", "dark"}) {
            const std::string look = appearance + (theme == "standard" ? "" : "-glass");
            SCOPED_TRACE(look);
            // As the Settings window changes them, while every window is open.
            platform::UserDefaults::standard().set("theme", platform::DefaultValue::string(theme));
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
                save(window, "readable-" + look + "-" + name);
            }

            panel->popUp(QPoint(400, 30));
            ASSERT_TRUE(test::waitUntil([&] { return still(panel) && !displays->isWorking(); }));
            int read = 0;
            for (const auto& why : hardToRead(panel, read)) ADD_FAILURE() << "panel: " << why;
            save(panel, "readable-" + look + "-panel");
            panel->hide();

            app->openSettings();
            auto* settings = app->settingsWindow();
            ASSERT_TRUE(test::waitUntil([&] { return still(settings); }));
            for (const auto& why : hardToRead(settings, read)) ADD_FAILURE() << "Settings: " << why;
            save(settings, "readable-" + look + "-settings");
            settings->hide();

            root->showPermissions();
            auto* sheet = root->permissionsSheet();
            ASSERT_NE(sheet, nullptr);
            settle();
            for (const auto& why : hardToRead(sheet, read)) ADD_FAILURE() << "sheet: " << why;
            EXPECT_GT(read, 30) << "the panel, Settings and the sheet were read";
            save(sheet, "readable-" + look + "-permissions");
            sheet->close();
            settle();
        }
    }
}

// The colour of a widget's drawing where it covers most: its pixel farthest from its commonest colour (what
// lies behind it).
QColor inkOf(QWidget* widget) {
    const QImage image = widget->grab().toImage().convertToFormat(QImage::Format_RGB32);
    QHash<QRgb, int> counts;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) ++counts[image.pixel(x, y)];
    QRgb background = counts.begin().key();
    for (auto it = counts.begin(); it != counts.end(); ++it)
        if (it.value() > counts.value(background)) background = it.key();
    QRgb ink = background;
    int farthest = 0;
    for (auto it = counts.begin(); it != counts.end(); ++it) {
        const QRgb pixel = it.key();
        const int distance = std::abs(qRed(pixel) - qRed(background)) + std::abs(qGreen(pixel) - qGreen(background)) +
                             std::abs(qBlue(pixel) - qBlue(background));
        if (distance > farthest) {
            farthest = distance;
            ink = pixel;
        }
    }
    return QColor(ink);
}

// The display settings' warning lasts as long as the file cannot be read; the menu-bar panel shows it
// as the Displays page does, and the Power page leaves it to them.
TEST_F(ReadableText, TheLastingDisplaySettingsWarningOnTheDisplaysPageAndThePanelIsInTheOneWarningColour) {
    auto* displays = app->controllers().display;
    ASSERT_TRUE(test::waitUntil([&] {
        QCoreApplication::processEvents();
        return !displays->displays().empty() && !displays->isWorking() && !displays->warning().empty();
    }));
    auto* window = app->mainWindow();
    window->show();
    settle();
    auto* root = test::childOfClass<MainWindowRoot>(window);
    ASSERT_NE(root, nullptr);
    auto inTheWarningColour = [](QLabel* warning) {
        const QColor colour = warningColor(warning->palette());
        // Of the warning's hue and about as saturated: the secondary tone is a grey.
        auto inWarningColour = [&](const QColor& ink) {
            return std::abs(ink.hsvHue() - colour.hsvHue()) <= 12 &&
                   ink.hsvSaturation() >= colour.hsvSaturation() * 6 / 10;
        };
        const QColor text = inkOf(warning);
        EXPECT_TRUE(inWarningColour(text)) << "the text is " << hex(text.rgb()) << ", not " << hex(colour.rgb());
        auto* triangle = test::childOfClass<SymbolView>(warning->parentWidget());
        ASSERT_NE(triangle, nullptr);
        ASSERT_TRUE(triangle->isVisible());
        const QColor strokes = inkOf(triangle);
        EXPECT_TRUE(inWarningColour(strokes)) << "the triangle is " << hex(strokes.rgb());
    };
    for (const char* appearance : {"light", "dark"}) {
        platform::UserDefaults::standard().set("appearance", platform::DefaultValue::string(appearance));
        for (auto page : {SidebarPage::displays, SidebarPage::power}) {
            SCOPED_TRACE(std::string(appearance) + " " + title(page));
            root->select(page);
            ASSERT_TRUE(test::waitUntil([&] { return still(window); }));
            auto* container = root->pageHost()->container(page);
            ASSERT_NE(container, nullptr);
            QLabel* warning = nullptr;
            for (auto* label : container->findChildren<QLabel*>())
                if (label->isVisible() && label->text() == QString::fromStdString(displays->warning())) warning = label;
            // The display settings are the Displays page's to speak of; the Power page says Keep Awake's.
            if (page == SidebarPage::power) {
                EXPECT_EQ(warning, nullptr) << "the display settings' warning is on the Power page";
                continue;
            }
            ASSERT_NE(warning, nullptr) << "the warning is not on the page";
            inTheWarningColour(warning);
        }
        SCOPED_TRACE(std::string(appearance) + " menu-bar panel");
        auto* panel = app->menuBarPanel();
        panel->popUp(QPoint(400, 30));
        ASSERT_TRUE(test::waitUntil([&] { return still(panel) && !displays->isWorking(); }));
        ASSERT_TRUE(panel->displayWarning()->isVisible()) << "the warning is not on the panel";
        EXPECT_EQ(panel->displayWarning()->text().toStdString(), displays->warning());
        inTheWarningColour(panel->displayWarning());
        panel->hide();
    }
}

} // namespace
} // namespace kivo

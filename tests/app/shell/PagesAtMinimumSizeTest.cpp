#include "MainWindowAtMinimum.h"
#include "core/sounds/SoundSettings.h"
#include "core/widgets/DisabledReason.h"
#include "platform/control/FileFaults.h"
#include "support/app/Renders.h"
#include "ui/MenuBarPanel.h"
#include "ui/SettingsStatusLabel.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSplitter>
#include <QStyleOptionButton>
#include <QStyleOptionComboBox>
#include <QStyleOptionSlider>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <sstream>
#include <string>
#include <vector>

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

// The length of a slider's groove, along which its handle is dragged.
int trackLength(const QAbstractSlider* slider) {
    QStyleOptionSlider option;
    option.initFrom(slider);
    option.orientation = slider->orientation();
    option.minimum = slider->minimum();
    option.maximum = slider->maximum();
    option.sliderPosition = slider->sliderPosition();
    option.subControls = QStyle::SC_All;
    auto groove = slider->style()->subControlRect(QStyle::CC_Slider, &option, QStyle::SC_SliderGroove, slider);
    return slider->orientation() == Qt::Horizontal ? groove.width() : groove.height();
}

// A text cut short of a whole word: a line whose room holds less than its first word and the ellipsis,
// or a text that wraps whose room is narrower than its longest word or shorter than its lines. A long line may give way
// on a narrow page, not down to a stub.
bool isCutMidWord(const QLabel* label) {
    const auto text = label->text();
    if (text.isEmpty() || !label->pixmap().isNull()) return false;
    if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(text)) return false;
    const auto metrics = label->fontMetrics();
    const int room = label->contentsRect().width();
    const auto words = text.split(' ', Qt::SkipEmptyParts);
    if (label->wordWrap())
        return label->heightForWidth(label->width()) > label->height() ||
               std::any_of(words.begin(), words.end(),
                           [&](const QString& word) { return metrics.horizontalAdvance(word) > room; });
    if (metrics.horizontalAdvance(text) <= room) return false;
    return words.isEmpty() || metrics.horizontalAdvance(words.first() + QStringLiteral("\u2026")) > room;
}

// A text of several words cut to an ellipsis on one line, where it could have wrapped onto the next.
bool isCutWhereItCouldWrap(const QLabel* label) {
    const auto text = label->text();
    if (label->wordWrap() || text.isEmpty() || !label->pixmap().isNull()) return false;
    if (label->textFormat() == Qt::RichText || Qt::mightBeRichText(text)) return false;
    return text.split(' ', Qt::SkipEmptyParts).size() > 1 &&
           label->fontMetrics().horizontalAdvance(text) > label->contentsRect().width();
}

// A button of several words too narrow for its text on one line, that does not take more lines instead.
bool isButtonCutWhereItCouldWrap(const QAbstractButton* button) {
    if (qobject_cast<const QPushButton*>(button) || button->text().split(' ', Qt::SkipEmptyParts).size() < 2)
        return false;
    if (button->hasHeightForWidth() && button->heightForWidth(button->width()) <= button->height()) {
        // It wraps: only a word wider than its room is cut.
        for (const auto& word : button->text().split(' ', Qt::SkipEmptyParts))
            if (button->fontMetrics().horizontalAdvance(word) > button->width()) return true;
        return false;
    }
    return button->sizeHint().width() > button->width();
}

// A picker too narrow for the choice it shows, beside something that could have gone above it (a
// picker as wide as its row has all the room there is).
bool hidesItsChoice(const QComboBox* picker) {
    if (picker->parentWidget() && picker->width() >= picker->parentWidget()->contentsRect().width()) return false;
    QStyleOptionComboBox option;
    option.initFrom(picker);
    option.currentText = picker->currentText();
    const auto field =
        picker->style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, picker);
    const int icon = picker->itemIcon(picker->currentIndex()).isNull() ? 0 : picker->iconSize().width() + 4;
    return picker->fontMetrics().horizontalAdvance(picker->currentText()) + icon > field.width();
}

// A push button too narrow for its text (and icon), which then shows cut at both ends.
bool isCutButton(const QPushButton* button) {
    if (button->text().isEmpty()) return false;
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    option.icon = button->icon();
    option.iconSize = button->iconSize();
    const auto needed =
        button->style()->sizeFromContents(QStyle::CT_PushButton, &option,
                                          QSize(button->fontMetrics().horizontalAdvance(button->text()) +
                                                    (button->icon().isNull() ? 0 : button->iconSize().width() + 4),
                                                button->fontMetrics().height()),
                                          button);
    return needed.width() > button->width();
}

// What shows something of its own: controls, texts, pictures; not the boxes that hold them.
bool isLeaf(const QWidget* widget) {
    for (auto* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible()) return false;
    return widget->width() > 0 && widget->height() > 0;
}

// Everything a person needs of a page: what is wrong with it, one line each.
std::vector<std::string> faultsOf(const QWidget* page, const QWidget* window) {
    std::vector<std::string> faults;
    std::vector<const QWidget*> shown;
    for (auto* widget : page->findChildren<QWidget*>()) {
        if (!widget->isVisible()) continue;
        if (isControl(widget)) {
            if (auto why = whyUnreachable(widget, window); !why.empty())
                faults.push_back(describe(widget) + ": " + why);
        }
        if (auto* slider = qobject_cast<const QAbstractSlider*>(widget);
            slider && !qobject_cast<const QScrollBar*>(widget)) {
            if (int track = trackLength(slider); track < 80)
                faults.push_back(describe(widget) + ": its track is " + std::to_string(track) + " px long");
        }
        if (auto* label = qobject_cast<const QLabel*>(widget); label && isCutMidWord(label))
            faults.push_back("the text \"" + label->text().toStdString() + "\" is cut to " +
                             std::to_string(label->contentsRect().width()) + " px");
        if (auto* label = qobject_cast<const QLabel*>(widget); label && isCutWhereItCouldWrap(label))
            faults.push_back("the text \"" + label->text().toStdString() + "\" is cut to " +
                             std::to_string(label->contentsRect().width()) + " px where it could wrap");
        if (auto* button = qobject_cast<const QAbstractButton*>(widget); button && isButtonCutWhereItCouldWrap(button))
            faults.push_back(describe(widget) + " is cut to " + std::to_string(button->width()) +
                             " px where it could wrap");
        if (auto* picker = qobject_cast<const QComboBox*>(widget); picker && hidesItsChoice(picker))
            faults.push_back(describe(widget) + " is too narrow to show its choice at " +
                             std::to_string(picker->width()) + " px");
        if (auto* button = qobject_cast<const QPushButton*>(widget); button && isCutButton(button))
            faults.push_back(describe(widget) + " is too narrow for its text at " + std::to_string(button->width()) +
                             " px");
        if ((isControl(widget) || isLeaf(widget)) && !qobject_cast<const QScrollBar*>(widget)) shown.push_back(widget);
    }
    auto where = [window](const QWidget* widget) { return QRect(widget->mapTo(window, QPoint(0, 0)), widget->size()); };
    for (std::size_t i = 0; i < shown.size(); ++i) {
        for (std::size_t j = i + 1; j < shown.size(); ++j) {
            auto *a = shown[i], *b = shown[j];
            if (a->isAncestorOf(b) || b->isAncestorOf(a)) continue;
            if (where(a).intersects(where(b)))
                faults.push_back(describe(a) + " at " + describe(where(a)) + " overlaps " + describe(b) + " at " +
                                 describe(where(b)));
        }
    }
    return faults;
}

// Drags the handle between the sidebar and the page as far towards the page as it goes.
void dragSidebarToWidest(QWidget* root) {
    auto* split = root->findChild<QSplitter*>("split");
    ASSERT_NE(split, nullptr);
    auto* handle = split->handle(1);
    const QPointF from = handle->rect().center();
    auto send = [&](QEvent::Type type, QPointF at, Qt::MouseButtons buttons) {
        QMouseEvent event(type, at, handle->mapToGlobal(at), Qt::LeftButton, buttons, Qt::NoModifier);
        QApplication::sendEvent(handle, &event);
    };
    send(QEvent::MouseButtonPress, from, Qt::LeftButton);
    for (int step = 20; step <= 200; step += 20) send(QEvent::MouseMove, from + QPointF(step, 0), Qt::LeftButton);
    send(QEvent::MouseButtonRelease, from + QPointF(200, 0), Qt::NoButton);
}

// What is wrong with the window's sidebar and toolbar title: every row shows whole without scrolling, and
// the title stands over the page it names, not over the sidebar.
std::vector<std::string> frameFaults(QWidget* window) {
    std::vector<std::string> faults;
    auto* sidebar = window->findChild<QListWidget*>("sidebar");
    auto* title = window->findChild<QLabel*>("navigationTitle");
    if (!sidebar || !title) return {"no sidebar or title"};
    if (sidebar->verticalScrollBar()->isVisible()) faults.push_back("the sidebar scrolls");
    const QRect view = sidebar->viewport()->rect();
    for (int row = 0; row < sidebar->count(); ++row) {
        auto* item = sidebar->item(row);
        if (item->text().isEmpty()) continue;
        const QRect shown = sidebar->visualItemRect(item);
        if (!view.contains(shown))
            faults.push_back("sidebar row \"" + item->text().toStdString() + "\" lies at " + describe(shown) +
                             " in a view " + describe(view));
    }
    if (auto* toolbar = window->findChild<QWidget*>("toolbar")) {
        for (auto* button : toolbar->findChildren<QPushButton*>())
            if (button->isVisible() && isCutButton(button))
                faults.push_back(describe(button) + " is too narrow for its text at " +
                                 std::to_string(button->width()) + " px");
        if (title->width() < title->sizeHint().width())
            faults.push_back("the title \"" + title->text().toStdString() + "\" is cut");
    }
    const int sidebarRight = sidebar->mapTo(window, QPoint(sidebar->width(), 0)).x();
    const int titleLeft = title->mapTo(window, QPoint(0, 0)).x();
    if (!title->text().isEmpty() && titleLeft < sidebarRight)
        faults.push_back("the title \"" + title->text().toStdString() + "\" starts at x " + std::to_string(titleLeft) +
                         ", over the sidebar, which ends at x " + std::to_string(sidebarRight));
    return faults;
}

struct Case {
    const char* theme;
    bool widestSidebar;
    const char* appearance;
};

using PagesAtMinimumSize = test::MainWindowAtMinimum;

TEST_F(PagesAtMinimumSize, EveryPageIsWholeAndUsableAtTheSmallestWindowWithAnySidebarInBothLayouts) {
    // The glass layout's sidebar has one width.
    for (const Case& look :
         {Case{"standard", false, "light"}, Case{"standard", true, "light"}, Case{"standard", true, "dark"},
          Case{"liquidGlass", false, "light"}, Case{"liquidGlass", false, "dark"}}) {
        const std::string name =
            std::string(look.theme) + (look.widestSidebar ? "-widest-sidebar" : "") + "-" + look.appearance;
        SCOPED_TRACE(name);
        set("theme", look.theme);
        set("appearance", look.appearance);
        ASSERT_EQ(root()->isGlassLayout(), std::string(look.theme) == "liquidGlass");
        if (look.widestSidebar) dragSidebarToWidest(root());
        settle();
        for (auto page : allSidebarPages) {
            SCOPED_TRACE(title(page));
            auto* container = openPage(page);
            ASSERT_NE(container, nullptr);
            EXPECT_LE(container->width(), 345) << "the page is as narrow as the window makes it";
            for (const auto& fault : faultsOf(container, window)) ADD_FAILURE() << fault;
            for (const auto& fault : frameFaults(window)) ADD_FAILURE() << fault;

            auto image = window->grab().toImage();
            ASSERT_FALSE(image.isNull());
            auto file = test::rendersFolder() / ("minimum-" + fileName(page) + "-" + name + ".png");
            EXPECT_TRUE(image.save(QString::fromStdString(file.string())));
            // And the whole of a page that scrolls, to look at what lies below the window's edge.
            if (auto* area = container->findChild<QScrollArea*>(); area && area->widget()) {
                auto whole = test::rendersFolder() / ("minimum-" + fileName(page) + "-" + name + "-whole.png");
                EXPECT_TRUE(area->widget()->grab().save(QString::fromStdString(whole.string())));
            }
        }
    }
}

// In a large window every page's content stands centred at its greatest width, as the pages' shared
// layout puts it (a layout of its own, with one item, that is not one of Qt's).
TEST_F(PagesAtMinimumSize, EveryPageIsCentredInALargeWindow) {
    window->resize(1400, 900);
    settle();
    for (auto page : allSidebarPages) {
        SCOPED_TRACE(title(page));
        auto* container = openPage(page);
        ASSERT_NE(container, nullptr);
        for (auto* holder : container->findChildren<QWidget*>()) {
            auto* layout = holder->layout();
            if (!holder->isVisible() || !layout || std::string(layout->metaObject()->className()) != "QLayout" ||
                layout->count() != 1 || !layout->itemAt(0)->widget())
                continue;
            auto* content = layout->itemAt(0)->widget();
            if (content->width() >= holder->width() - 48) continue;
            const auto inside = holder->contentsRect().adjusted(24, 0, -24, 0);
            EXPECT_NEAR(content->geometry().center().x(), inside.center().x(), 1)
                << "content at x " << content->x() << ", " << content->width() << " wide, in " << holder->width();
        }
    }
}

// kivo with features off: window management, automatic hiding of the Dock and the interface sounds, so
// the controls that wait for them are disabled.
class DisabledControls : public test::MainWindowAtMinimum {
  protected:
    void SetUp() override {
        platform::UserDefaults::standard().set(interfaceSoundsEnabledKey, platform::DefaultValue::boolean(false));
        test::MainWindowAtMinimum::SetUp();
    }
};

// Every disabled control of every page, of Settings and of the panel says why, as the user is told it. The
// walk takes the pages from the sidebar's own list and every control they show, so a control added later
// is asked too; those named here must be among them.
TEST_F(DisabledControls, EveryDisabledControlOfEveryWindowSaysWhy) {
    std::set<std::string> found;
    auto walk = [&](QWidget* place) {
        for (auto* control : place->findChildren<QWidget*>()) {
            if (!isControl(control) || !control->isVisible() || control->isEnabled()) continue;
            found.insert(control->accessibleName().toStdString());
            EXPECT_FALSE(whyDisabled(control).isEmpty()) << describe(control) << " is disabled and says nothing";
        }
    };
    for (auto page : allSidebarPages) {
        SCOPED_TRACE(title(page));
        if (auto* container = openPage(page)) walk(container);
    }
    app->openSettings();
    settle();
    walk(app->settingsWindow());
    app->settingsWindow()->hide();
    app->menuBarPanel()->popUp(QPoint(400, 30));
    // Once the display list it asks for is in: a switch busy meanwhile is the focus rules' business.
    auto* displays = app->controllers().display;
    EXPECT_TRUE(test::waitUntil([&] {
        settle();
        return !displays->isWorking();
    }));
    settle();
    walk(app->menuBarPanel());
    for (const char* name : {"Minimize from the Dock", "Hide from the Dock", "Delay", "Animation", "kivo Sound Volume"})
        EXPECT_TRUE(found.contains(name)) << name << " was not found disabled";
}

// kivo started while its settings file cannot be read: the warning banner stands above every page.
class PagesUnderTheSettingsBanner : public test::MainWindowAtMinimum {
  protected:
    void SetUp() override {
        platform::setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::read, EIO, {}});
        test::MainWindowAtMinimum::SetUp();
    }
};

// The banner takes room from the page: every page still shows its controls whole, scrolling where it no
// longer fits. Each is saved as an image to look at.
TEST_F(PagesUnderTheSettingsBanner, EveryPageIsWholeAndUsableAtTheSmallestWindowUnderTheBanner) {
    auto* banner = test::childOfClass<SettingsStatusLabel>(window);
    ASSERT_NE(banner, nullptr);
    ASSERT_TRUE(banner->isVisible()) << "no banner to test under";
    EXPECT_FALSE(banner->shownText().empty());
    for (auto page : allSidebarPages) {
        SCOPED_TRACE(title(page));
        auto* container = openPage(page);
        ASSERT_NE(container, nullptr);
        EXPECT_TRUE(banner->isVisible());
        for (const auto& fault : faultsOf(container, window)) ADD_FAILURE() << fault;
        auto file = test::rendersFolder() / ("minimum-banner-" + fileName(page) + ".png");
        EXPECT_TRUE(window->grab().save(QString::fromStdString(file.string())));
    }
}

} // namespace
} // namespace kivo

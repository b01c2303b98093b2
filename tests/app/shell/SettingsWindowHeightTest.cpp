/*
 * Checks that the Settings window resizes to fit its form when the form grows and shrinks while
 * the window is open, with the main window at its minimum size. Settings is opened through the
 * main window's menu bar. The form then grows in two ways: the glass theme's opacity row appears,
 * and a failed write of the settings file brings up a status notice. After undoing both, the
 * window must return to the height it opened with. At each stage, overlaps() checks the layout,
 * and any fault it finds is reported without stopping the test.
 */
#include "MainWindowAtMinimum.h"
#include "support/app/Renders.h"

#include "core/services/SettingsStatus.h"
#include "core/widgets/SheenLabel.h"
#include "platform/control/AccessibilityControl.h"
#include "platform/control/FileFaults.h"
#include "ui/AboutSection.h"
#include "ui/SettingsStatusLabel.h"
#include "ui/SettingsView.h"

#include <QAction>
#include <QMenuBar>
#include <gtest/gtest.h>

#include <cerrno>
#include <sstream>
#include <string>
#include <vector>

namespace kivo {
namespace {

// Maps the widget's origin into the window's coordinates and keeps its size, so widgets nested at
// different depths can be compared in one space.
QRect placeIn(const QWidget* widget, const QWidget* window) {
    return {widget->mapTo(window, QPoint()), widget->size()};
}

// QRect's bottom() and right() are inclusive: a rect at y 10 with height 20 prints "y 10–29".
std::string describe(const QRect& rect) {
    std::ostringstream text;
    text << "y " << rect.top() << "–" << rect.bottom() << ", x " << rect.left() << "–" << rect.right();
    return text.str();
}

// What is wrong with the Settings form as it stands: the logo over the name or the version, a section
// over another, or a section past the window's bottom.
std::vector<std::string> overlaps(SettingsView* settings) {
    std::vector<std::string> faults;
    auto* about = settings->aboutSection();
    const QRect logo = placeIn(about->logo(), settings);
    for (const QWidget* text :
         {static_cast<QWidget*>(about->nameLabel()), static_cast<QWidget*>(about->versionLabel())})
        if (placeIn(text, settings).intersects(logo))
            faults.push_back("the logo at " + describe(logo) + " covers \"" +
                             text->property("text").toString().toStdString() + "\" at " +
                             describe(placeIn(text, settings)));
    // The form's sections, one under the other.
    std::vector<const QWidget*> sections;
    // Only visible direct children of the about section's parent count as sections; hidden ones
    // take no place in the layout.
    for (auto* child : about->parentWidget()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
        if (child->isVisible()) sections.push_back(child);
    for (std::size_t i = 0; i < sections.size(); ++i) {
        const QRect place = placeIn(sections[i], settings);
        // Because bottom() is inclusive, a window 600 px high has its last row at 599, so a bottom
        // of 600 already lies outside.
        if (place.bottom() >= settings->height())
            faults.push_back(std::string(sections[i]->metaObject()->className()) + " at " + describe(place) +
                             " reaches past the window's height " + std::to_string(settings->height()));
        // A section counts as squeezed if it is shorter than its minimum size hint, or, when its
        // height depends on its width, shorter than the height it needs at the width it was given.
        if (place.height() < sections[i]->minimumSizeHint().height() ||
            (sections[i]->hasHeightForWidth() && place.height() < sections[i]->heightForWidth(place.width())))
            faults.push_back(std::string(sections[i]->metaObject()->className()) + " is squeezed to " +
                             std::to_string(place.height()) + " px");
        // Starting j after i checks each pair of sections once.
        for (std::size_t j = i + 1; j < sections.size(); ++j)
            if (place.intersects(placeIn(sections[j], settings)))
                faults.push_back(std::string(sections[i]->metaObject()->className()) + " overlaps " +
                                 sections[j]->metaObject()->className());
    }
    return faults;
}

using SettingsWindowHeight = test::MainWindowAtMinimum;

TEST_F(SettingsWindowHeight, TheWindowTakesTheHeightItsFormNeedsWhenTheFormGrowsWhileItIsOpen) {
    platform::setReduceMotion(machine.root(), true);
    QAction* open = nullptr;
    // Matches on the exact text, including the single ellipsis character; if several actions
    // match, the last one wins.
    for (auto* action : window->menuBar()->findChildren<QAction*>())
        if (action->text() == "Settings\u2026") open = action;
    ASSERT_NE(open, nullptr);
    open->trigger();
    auto* settings = dynamic_cast<SettingsView*>(app->settingsWindow());
    ASSERT_NE(settings, nullptr);
    settle();
    ASSERT_TRUE(settings->isVisible());
    // The opacity row starts hidden, so the baseline height is measured without it.
    ASSERT_TRUE(settings->glassOpacityRow()->isHidden());
    for (const auto& fault : overlaps(settings)) ADD_FAILURE() << "as opened: " << fault;
    const int opened = settings->height();

    // The glass theme's opacity row, and the notice that kivo cannot store its settings.
    test::choose(settings->themeControl(), "Liquid Glass");
    settle();
    ASSERT_FALSE(settings->glassOpacityRow()->isHidden());
    // The fault is set before the appearance change so that the save this change triggers fails
    // with ENOSPC and the notice appears.
    platform::setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::write, ENOSPC, std::nullopt});
    test::choose(settings->appearanceControl(), "Dark");
    const auto& status = *app->controllers().settingsStatus;
    // Each poll lets the UI settle, then requires both the service's warning and its visible
    // label, since the label follows the warning only after layout.
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return !status.warning().empty() && settings->settingsStatusLabel()->isVisible();
    })) << "the settings file's notice never showed";
    settle();
    // The height must be strictly greater; keeping the opened height fails even if nothing
    // overlaps.
    EXPECT_GT(settings->height(), opened) << "the window keeps its old height";
    for (const auto& fault : overlaps(settings)) ADD_FAILURE() << "grown: " << fault;
    EXPECT_TRUE(settings->grab().save(
        QString::fromStdString((test::rendersFolder() / "settings-grown-while-open.png").string())));

    // Back to the standard theme and a file kivo can write: it gives the room back.
    platform::clearFileFaults(machine.root());
    // The fault is cleared first, so the saves from these changes succeed and clear the warning.
    test::choose(settings->themeControl(), "Standard");
    test::choose(settings->appearanceControl(), "Light");
    ASSERT_TRUE(test::waitUntil([&] {
        settle();
        return status.warning().empty() && !settings->settingsStatusLabel()->isVisible();
    }));
    settle();
    for (const auto& fault : overlaps(settings)) ADD_FAILURE() << "shrunk: " << fault;
    // Shrinking must give back exactly the opened height, not just something smaller than the
    // grown one.
    EXPECT_EQ(settings->height(), opened);
    settings->hide();
}

} // namespace
} // namespace kivo

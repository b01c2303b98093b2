/*
 * Checks that the page registry keeps the first factory for each title and throws
 * std::invalid_argument for an empty title, an empty factory or a duplicate title. Lookup is
 * case-sensitive and returns a pointer to the stored factory, or null when nothing is found.
 */
#include "support/UiTest.h"

#include "common/VirtualTime.h"
#include "core/widgets/PageRegistry.h"

#include <QWidget>
#include <gtest/gtest.h>

#include <stdexcept>

namespace kivo {
namespace {

TEST(PageRegistry, KeepsOneFactoryPerTitleAndRefusesTheRest) {
    test::testApplication();
    PageRegistry registry;
    QWidget* made = nullptr;
    registry.add("Displays", [&made](const PageEnvironment&, QWidget* parent) { return made = new QWidget(parent); });
    auto other = [](const PageEnvironment&, QWidget* parent) { return new QWidget(parent); };
    struct Case {
        const char* title;
        PageFactory factory;
        const char* message;
    };
    for (const auto& c : std::vector<Case>{{"", other, "A page needs a title."},
                                           {"Mouse", {}, "The page \"Mouse\" needs a factory."},
                                           {"Displays", other, "The page \"Displays\" is already registered."}}) {
        try {
            // Each case must throw, and its message is compared exactly.
            registry.add(c.title, c.factory);
            ADD_FAILURE() << "accepted " << c.title;
        } catch (const std::invalid_argument& error) {
            EXPECT_STREQ(error.what(), c.message);
        }
    }
    EXPECT_EQ(registry.find("Mouse"), nullptr);
    // "displays" finds nothing, because the title is matched exactly.
    EXPECT_EQ(registry.find("displays"), nullptr);
    const auto* factory = registry.find("Displays");
    ASSERT_NE(factory, nullptr);
    VirtualScheduler main;
    QWidget parent;
    // Calling the found factory returns the widget made by the first lambda, parented to the given
    // widget.
    EXPECT_EQ((*factory)(PageEnvironment{.controllers = {}, .main = main}, &parent), made);
    EXPECT_EQ(made->parentWidget(), &parent) << "the first factory stays";
}

} // namespace
} // namespace kivo

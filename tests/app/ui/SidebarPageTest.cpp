/*
 * Checks the sidebar's page table against one expected row per page. For each page it checks the
 * order of allSidebarPages, the title, the symbol name and that a drawing exists for it, the
 * edition flag, the reverse lookup from title, and the promo text. Pages of the other edition must
 * carry a promo description and the rest none. The two sidebar groups must split exactly where the
 * edition flag turns. A second test checks that the title lookup accepts only exact matches, with
 * case and spaces counted.
 */
#include "ui/SidebarPage.h"
#include "core/widgets/Symbols.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

// One expected row; otherEdition also decides whether promoText must have a description.
struct Row {
    SidebarPage page;
    const char* title;
    const char* symbol;
    bool otherEdition;
    const char* headline;
};

// The sidebar as the main window presents it, in declaration order.
const std::vector<Row> sidebar = {
    {SidebarPage::displays, "Displays", "display.2", false, "Displays"},
    {SidebarPage::windows, "Windows", "macwindow.on.rectangle", false, "Windows"},
    {SidebarPage::mouse, "Mouse", "computermouse", false, "Mouse"},
    {SidebarPage::keyboard, "Keyboard", "keyboard", false, "Keyboard"},
    {SidebarPage::power, "Power", "powerplug.fill", false, "Power"},
    {SidebarPage::notch, "Notch", "macbook.gen2", true, "Your notch, made useful"},
    {SidebarPage::menuBar, "Menu Bar", "menubar.rectangle", true, "Live stats in the menu bar"},
    {SidebarPage::sound, "Sound", "slider.horizontal.3", true, "Shape everything you hear"},
    {SidebarPage::transcribe, "Transcribe", "waveform", true, "Dictation that stays on your Mac"},
    {SidebarPage::capture, "Capture", "rectangle.stack", true, "Capture, then ask AI"},
    {SidebarPage::clean, "Clean", "bubbles.and.sparkles", true, "Uninstall for real"},
    {SidebarPage::activity, "Activity", "waveform.path.ecg.rectangle", true, "See what slows your Mac"},
};

TEST(SidebarPage, TitlesSymbolsAndEditionsFollowTheSidebarInDeclarationOrder) {
    // ASSERT rather than EXPECT: the indexed loop below reads allSidebarPages[i] and would run
    // past its end if the sizes differed.
    ASSERT_EQ(allSidebarPages.size(), sidebar.size());
    for (std::size_t i = 0; i < sidebar.size(); ++i) {
        const auto& row = sidebar[i];
        // Names the row in each failure, since one test reports on all twelve rows.
        SCOPED_TRACE(row.title);
        EXPECT_EQ(allSidebarPages[i], row.page);
        EXPECT_EQ(title(row.page), row.title);
        EXPECT_EQ(symbolName(row.page), row.symbol);
        EXPECT_TRUE(hasSymbolDrawing(row.symbol));
        EXPECT_EQ(isOtherEditionPage(row.page), row.otherEdition);
        EXPECT_EQ(sidebarPageFromTitle(row.title), row.page);
        auto text = promoText(row.page);
        EXPECT_EQ(text.headline, row.headline);
        // Only other-edition pages have a description: Displays expects an empty one, Notch
        // expects text.
        EXPECT_EQ(text.description.empty(), !row.otherEdition);
    }
    EXPECT_EQ(promoText(SidebarPage::transcribe).description,
              "Hold the right \u2318 key and talk. Transcribed on this Mac, with no subscription.");

    const std::vector<std::vector<SidebarPage>> groups = {
        {SidebarPage::displays, SidebarPage::windows, SidebarPage::mouse, SidebarPage::keyboard, SidebarPage::power},
        {SidebarPage::notch, SidebarPage::menuBar, SidebarPage::sound, SidebarPage::transcribe, SidebarPage::capture,
         SidebarPage::clean, SidebarPage::activity}};
    EXPECT_EQ(sidebarGroups(), groups);
}

TEST(SidebarPage, OnlyAnExactTitleNamesAPage) {
    // Different case, different spacing, a stray leading or trailing space, the empty string and
    // an unknown name all give nullopt.
    for (const char* text : {"displays", "Menu bar", "MenuBar", " Sound", "Sound ", "", "Settings"})
        EXPECT_EQ(sidebarPageFromTitle(text), std::nullopt) << '"' << text << '"';
}

} // namespace
} // namespace kivo

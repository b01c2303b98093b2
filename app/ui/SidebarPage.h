#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace kivo {

// The twelve pages of the main window's sidebar, in declaration order (the order the page host preloads
// them in). Pages from Notch on present the other edition's modules.
enum class SidebarPage {
    displays,
    windows,
    mouse,
    keyboard,
    power,
    notch,
    menuBar,
    sound,
    transcribe,
    capture,
    clean,
    activity,
};

inline constexpr std::array<SidebarPage, 12> allSidebarPages = {
    SidebarPage::displays,   SidebarPage::windows, SidebarPage::mouse,   SidebarPage::keyboard,
    SidebarPage::power,      SidebarPage::notch,   SidebarPage::menuBar, SidebarPage::sound,
    SidebarPage::transcribe, SidebarPage::capture, SidebarPage::clean,   SidebarPage::activity};

// The page's title, also its raw value ("Displays", "Menu Bar" ...).
const std::string& title(SidebarPage page);
// The system symbol of its sidebar row ("display.2" ...).
const std::string& symbolName(SidebarPage page);
bool isOtherEditionPage(SidebarPage page);
// The page whose title equals the text exactly (case-sensitive), or nothing.
std::optional<SidebarPage> sidebarPageFromTitle(const std::string& text);

// The headline and description of a page: the other-edition pages' own words; a feature page gets its
// title and an empty description.
struct PromoText {
    std::string headline;
    std::string description;
};
PromoText promoText(SidebarPage page);

// The sidebar's two groups: the feature pages, then the other edition's pages, each in declaration order.
const std::vector<std::vector<SidebarPage>>& sidebarGroups();

} // namespace kivo

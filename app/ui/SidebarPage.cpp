/*
 * Each sidebar page's title, symbol name and promo text come from one table indexed by the enum's
 * integer value, so the table's rows must stay in SidebarPage's declaration order. Lookup by title
 * scans every page in that order, and the two sidebar groups are split where the other edition's
 * pages begin.
 */
#include "ui/SidebarPage.h"

#include <cstddef>

namespace kivo {

namespace {
struct Row {
    std::string title;
    std::string symbol;
    std::string headline;
    std::string description;
};

// Feature pages carry an empty headline and description; only the other-edition rows fill them.
const std::array<Row, 12>& rows() {
    static const std::array<Row, 12> table = {{
        {"Displays", "display.2", "", ""},
        {"Windows", "macwindow.on.rectangle", "", ""},
        {"Mouse", "computermouse", "", ""},
        {"Keyboard", "keyboard", "", ""},
        {"Power", "powerplug.fill", "", ""},
        {"Notch", "macbook.gen2", "Your notch, made useful",
         "Music, files, your calendar and widgets, plus your own scripts, GitHub, server status, markets and AI "
         "usage, right under the notch."},
        {"Menu Bar", "menubar.rectangle", "Live stats in the menu bar",
         "CPU, memory, disk, network and the equalizer, always in sight."},
        {"Sound", "slider.horizontal.3", "Shape everything you hear",
         "An equalizer for the whole Mac and a volume for each app."},
        {"Transcribe", "waveform", "Dictation that stays on your Mac",
         "Hold the right \u2318 key and talk. Transcribed on this Mac, with no subscription."},
        {"Capture", "rectangle.stack", "Capture, then ask AI",
         "Pick any area or a whole scrolling page, then ask AI about it."},
        {"Clean", "bubbles.and.sparkles", "Uninstall for real",
         "Remove an app and everything it left, control what starts with your Mac, and see what fills your "
         "disk."},
        {"Activity", "waveform.path.ecg.rectangle", "See what slows your Mac",
         "Every app and process with its CPU, memory and disk use, and a button to quit it."},
    }};
    return table;
}

// The enumerators have no explicit values, so SidebarPage::notch is 5 and picks the sixth row,
// "Notch".
const Row& row(SidebarPage page) { return rows()[static_cast<std::size_t>(page)]; }
} // namespace

const std::string& title(SidebarPage page) { return row(page).title; }

const std::string& symbolName(SidebarPage page) { return row(page).symbol; }

// Rests on declaration order: notch and every enumerator after it count as other-edition pages, so
// a page appended after activity would too.
bool isOtherEditionPage(SidebarPage page) { return page >= SidebarPage::notch; }

// A linear scan in which the first exact match wins; "menu bar" finds nothing because the stored
// title is "Menu Bar".
std::optional<SidebarPage> sidebarPageFromTitle(const std::string& text) {
    for (auto page : allSidebarPages)
        if (title(page) == text) return page;
    return std::nullopt;
}

PromoText promoText(SidebarPage page) {
    // A feature page such as Mouse gives {"Mouse", ""}.
    if (!isOtherEditionPage(page)) return {title(page), ""};
    return {row(page).headline, row(page).description};
}

const std::vector<std::vector<SidebarPage>>& sidebarGroups() {
    // Built once on the first call. Group 0 gets displays to power (five pages) and group 1 gets
    // notch to activity (seven pages).
    static const std::vector<std::vector<SidebarPage>> groups = [] {
        std::vector<std::vector<SidebarPage>> result(2);
        for (auto page : allSidebarPages) result[isOtherEditionPage(page) ? 1 : 0].push_back(page);
        return result;
    }();
    return groups;
}

} // namespace kivo

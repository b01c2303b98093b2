/*
 * Turns window-action identifiers into data and plans, touching no window. The catalogue and its
 * groups are split once from the space-separated id strings of the group table. Layout ids map to
 * unit rectangles, either from the fixed table or built from the eighth and ninth column and row
 * offsets, and unitFrameOn scales a unit onto a visible frame. planWindowAction tries the unit
 * layouts first, then named moves, display moves, relative moves and resizes, then the window
 * controls. A "win-" id must go through resolveWinAction first, or it plans as unavailable.
 */
#include "windows/WindowActions.h"

#include <algorithm>
#include <cctype>
#include <sstream>
#include <utility>

namespace kivo {

namespace {
// Shared fractions for the unit table; two thirds are written as 2 * third rather than as a
// separate constant.
constexpr double third = 1.0 / 3.0;
constexpr double sixth = 1.0 / 6.0;
// Written as its own fraction: five times a sixth is one rounding below it, a point off on most widths.
constexpr double fiveSixths = 5.0 / 6.0;

// Group order here is catalogue order and the order windowActionGroups returns. Adjacent literals
// concatenate, so each broken line ends in a space to keep neighbouring ids apart. The eighths and
// ninths listed here have no entry in unitTable; unitRectForAction builds them.
const std::pair<const char*, const char*> groupTable[] = {
    {"Halves", "left-half right-half center-half top-half bottom-half"},
    {"Corners", "top-left top-right bottom-left bottom-right"},
    {"Thirds", "first-third center-third last-third first-two-thirds center-two-thirds last-two-thirds"},
    {"More thirds", "top-third bottom-third top-left-third top-right-third bottom-left-third bottom-right-third "
                    "top-two-thirds bottom-two-thirds top-left-two-thirds top-right-two-thirds "
                    "bottom-left-two-thirds bottom-right-two-thirds"},
    {"Maximize", "maximize almost-maximize maximize-height"},
    {"Center and restore", "center upper-center restore last"},
    {"Displays", "next-display previous-display next-display-ratio prev-display-ratio"},
    {"Win Arrow Keys", "win-left win-right win-up win-down"},
    {"Fourths and fifths", "first-fourth second-fourth third-fourth last-fourth first-three-fourths "
                           "center-three-fourths last-three-fourths first-fifth second-fifth third-fifth "
                           "fourth-fifth last-fifth"},
    {"Sixths and eighths", "top-left-sixth top-center-sixth top-right-sixth bottom-left-sixth bottom-center-sixth "
                           "bottom-right-sixth first-sixth last-sixth top-left-eighth top-center-left-eighth "
                           "top-center-right-eighth top-right-eighth bottom-left-eighth bottom-center-left-eighth "
                           "bottom-center-right-eighth bottom-right-eighth"},
    {"Ninths", "top-left-ninth top-center-ninth top-right-ninth middle-left-ninth middle-center-ninth "
               "middle-right-ninth bottom-left-ninth bottom-center-ninth bottom-right-ninth"},
    {"Move and resize", "move-left move-right move-up move-down nudge-left nudge-right nudge-up nudge-down larger "
                        "smaller larger-width smaller-width larger-height smaller-height"},
    {"Window controls", "fullscreen close minimize hide-app quit-app"},
};

// Each unit is x, y, width, height as fractions of the visible frame with y measured from the
// bottom, so "top-half" starts at y 0.5 and "center-two-thirds" starts at a sixth, leaving a sixth
// on each side. Lookup is exact and linear.
const std::pair<const char*, Rect> unitTable[] = {
    {"left-half", {0, 0, 0.5, 1}},
    {"right-half", {0.5, 0, 0.5, 1}},
    {"center-half", {0.25, 0, 0.5, 1}},
    {"top-half", {0, 0.5, 1, 0.5}},
    {"bottom-half", {0, 0, 1, 0.5}},
    {"top-left", {0, 0.5, 0.5, 0.5}},
    {"top-right", {0.5, 0.5, 0.5, 0.5}},
    {"bottom-left", {0, 0, 0.5, 0.5}},
    {"bottom-right", {0.5, 0, 0.5, 0.5}},
    {"first-third", {0, 0, third, 1}},
    {"center-third", {third, 0, third, 1}},
    {"last-third", {2 * third, 0, third, 1}},
    {"first-two-thirds", {0, 0, 2 * third, 1}},
    {"center-two-thirds", {sixth, 0, 2 * third, 1}},
    {"last-two-thirds", {third, 0, 2 * third, 1}},
    {"top-third", {0, 2 * third, 1, third}},
    {"bottom-third", {0, 0, 1, third}},
    {"top-left-third", {0, 2 * third, 0.5, third}},
    {"top-right-third", {0.5, 2 * third, 0.5, third}},
    {"bottom-left-third", {0, 0, 0.5, third}},
    {"bottom-right-third", {0.5, 0, 0.5, third}},
    {"top-two-thirds", {0, third, 1, 2 * third}},
    {"bottom-two-thirds", {0, 0, 1, 2 * third}},
    {"top-left-two-thirds", {0, third, 0.5, 2 * third}},
    {"top-right-two-thirds", {0.5, third, 0.5, 2 * third}},
    {"bottom-left-two-thirds", {0, 0, 0.5, 2 * third}},
    {"bottom-right-two-thirds", {0.5, 0, 0.5, 2 * third}},
    {"maximize", {0, 0, 1, 1}},
    {"almost-maximize", {0.05, 0.05, 0.9, 0.9}},
    {"first-fourth", {0, 0, 0.25, 1}},
    {"second-fourth", {0.25, 0, 0.25, 1}},
    {"third-fourth", {0.5, 0, 0.25, 1}},
    {"last-fourth", {0.75, 0, 0.25, 1}},
    {"first-three-fourths", {0, 0, 0.75, 1}},
    {"center-three-fourths", {0.125, 0, 0.75, 1}},
    {"last-three-fourths", {0.25, 0, 0.75, 1}},
    {"first-fifth", {0, 0, 0.2, 1}},
    {"second-fifth", {0.2, 0, 0.2, 1}},
    {"third-fifth", {0.4, 0, 0.2, 1}},
    {"fourth-fifth", {0.6, 0, 0.2, 1}},
    {"last-fifth", {0.8, 0, 0.2, 1}},
    {"top-left-sixth", {0, 0.5, third, 0.5}},
    {"top-center-sixth", {third, 0.5, third, 0.5}},
    {"top-right-sixth", {2 * third, 0.5, third, 0.5}},
    {"bottom-left-sixth", {0, 0, third, 0.5}},
    {"bottom-center-sixth", {third, 0, third, 0.5}},
    {"bottom-right-sixth", {2 * third, 0, third, 0.5}},
    {"first-sixth", {0, 0, sixth, 1}},
    {"last-sixth", {fiveSixths, 0, sixth, 1}},
};

// Left edges of four quarter-width columns; unitRectForAction pairs each with "top-" at y 0.5 or
// "bottom-" at y 0, both half height.
const std::pair<const char*, double> eighthColumns[] = {
    {"left", 0}, {"center-left", 0.25}, {"center-right", 0.5}, {"right", 0.75}};
// Ninth ids name the row before the column, so "middle-center-ninth" becomes {third, third, third,
// third}.
const std::pair<const char*, double> ninthColumns[] = {{"left", 0}, {"center", third}, {"right", 2 * third}};
const std::pair<const char*, double> ninthRows[] = {{"bottom", 0}, {"middle", third}, {"top", 2 * third}};

// rfind starting at position 0 can only match at the start, so the text is not searched.
bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }
bool endsWith(const std::string& text, const std::string& suffix) {
    // The size check comes first so the unsigned offset passed to compare cannot wrap.
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Matches by Screen equality and returns the first hit. When the screen is not in the list,
// display moves plan nothing.
std::optional<std::size_t> indexOf(const std::vector<Screen>& screens, const Screen& screen) {
    for (std::size_t i = 0; i < screens.size(); ++i)
        if (screens[i] == screen) return i;
    return std::nullopt;
}

ActionPlan move(const Rect& target, const Rect& visible) {
    // Whole points, so repeating a relative move does not creep by the fitting's rounding.
    return {ActionPlan::Kind::move, roundedToPoints(target), visible, {}};
}

// Target and visible frame stay default; only the control is read for this kind.
ActionPlan control(WindowControl which) { return {ActionPlan::Kind::control, {}, {}, which}; }

// "restore" and "last" may go back to another display: that display's visible frame fits them.
ActionPlan moveBack(const std::optional<Rect>& frame, const std::vector<Screen>& screens, const Rect& visible) {
    // A default ActionPlan has Kind nothing, so a missing history entry does nothing rather than
    // reporting unavailable.
    if (!frame) return {};
    Rect fitting = visible;
    // The first screen whose frame holds the saved frame's centre supplies the fitting frame. If
    // no screen does, for example after that display is gone, the current visible frame is kept.
    for (const auto& screen : screens)
        if (screen.frame.contains(frame->center())) {
            fitting = screen.visibleFrame;
            break;
        }
    return move(*frame, fitting);
}
} // namespace

const std::vector<WindowAction>& windowActionCatalog() {
    // Built on first call; the static is initialised once even if several threads call. The >>
    // operator splits on any whitespace.
    static const auto catalog = [] {
        std::vector<WindowAction> list;
        for (const auto& [group, ids] : groupTable) {
            std::istringstream words(ids);
            for (std::string id; words >> id;) list.push_back({id, group});
        }
        return list;
    }();
    return catalog;
}

const std::vector<std::string>& windowActionGroups() {
    // Groups in first-appearance order. The linear find runs only once.
    static const auto groups = [] {
        std::vector<std::string> list;
        for (const auto& action : windowActionCatalog())
            if (std::find(list.begin(), list.end(), action.group) == list.end()) list.push_back(action.group);
        return list;
    }();
    return groups;
}

bool isCatalogAction(const std::string& id) {
    // A linear scan on every call. Generated ids such as "top-left-eighth" pass because they
    // appear in groupTable.
    const auto& catalog = windowActionCatalog();
    return std::any_of(catalog.begin(), catalog.end(), [&](const WindowAction& action) { return action.id == id; });
}

std::string actionTitle(const std::string& id) {
    // Only the text after the first colon is used, so "x:My:Layout" reads "My:Layout".
    if (auto colon = id.find(':'); colon != std::string::npos) return id.substr(colon + 1);
    std::string title;
    std::istringstream pieces(id);
    // Empty pieces from doubled hyphens are skipped, which also means piece[0] exists. Each piece
    // is lowercased and then capitalised, except "2x2" and "2x3", which are kept as written. For
    // example, "first-two-thirds" becomes "First Two Thirds".
    for (std::string piece; std::getline(pieces, piece, '-');) {
        if (piece.empty()) continue;
        if (piece != "2x2" && piece != "2x3") {
            for (auto& c : piece) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            piece[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(piece[0])));
        }
        if (!title.empty()) title += ' ';
        title += piece;
    }
    return title;
}

std::optional<Rect> unitRectForAction(const std::string& id) {
    // The fixed table is checked first, then eighths, then ninths. Ids such as "center" or
    // "move-left" get none. For example, "bottom-center-right-eighth" gives {0.5, 0, 0.25, 0.5}.
    for (const auto& [name, unit] : unitTable)
        if (id == name) return unit;
    for (const auto& [column, offset] : eighthColumns) {
        if (id == std::string("top-") + column + "-eighth") return Rect{offset, 0.5, 0.25, 0.5};
        if (id == std::string("bottom-") + column + "-eighth") return Rect{offset, 0, 0.25, 0.5};
    }
    for (const auto& [row, rowOffset] : ninthRows)
        for (const auto& [column, columnOffset] : ninthColumns)
            if (id == std::string(row) + "-" + column + "-ninth") return Rect{columnOffset, rowOffset, third, third};
    return std::nullopt;
}

Rect unitFrameOn(const Rect& unit, const Rect& visible) {
    // integral floors the low edges and ceils the high ones. On a visible width of 1000,
    // "first-third" ends at ceil(333.3) = 334 and "center-third" starts at floor(333.3) = 333, so
    // neighbouring thirds overlap by a point and never leave a gap.
    return integral({visible.minX() + unit.x * visible.width, visible.minY() + unit.y * visible.height,
                     unit.width * visible.width, unit.height * visible.height});
}

const std::map<std::string, Shortcut>& defaultWindowShortcuts() {
    // Built once and keyed by action id, each with its key code, modifier mask and shown label.
    // "maximize-height" shares the key code of "top-half" but uses a different mask.
    static const auto shortcuts = [] {
        constexpr std::uint32_t controlOption = 0xC0000;
        struct Entry {
            const char* action;
            std::uint32_t keyCode;
            const char* label;
            std::uint32_t modifiers;
        };
        const Entry entries[] = {
            {"left-half", 123, "←", controlOption},
            {"right-half", 124, "→", controlOption},
            {"top-half", 126, "↑", controlOption},
            {"bottom-half", 125, "↓", controlOption},
            {"top-left", 32, "U", controlOption},
            {"top-right", 34, "I", controlOption},
            {"bottom-left", 38, "J", controlOption},
            {"bottom-right", 40, "K", controlOption},
            {"first-third", 2, "D", controlOption},
            {"center-third", 3, "F", controlOption},
            {"last-third", 5, "G", controlOption},
            {"first-two-thirds", 14, "E", controlOption},
            {"center-two-thirds", 15, "R", controlOption},
            {"last-two-thirds", 17, "T", controlOption},
            {"maximize", 36, "Return", controlOption},
            {"maximize-height", 126, "↑", 0xE0000},
            {"center", 8, "C", controlOption},
            {"restore", 51, "Delete", controlOption},
        };
        std::map<std::string, Shortcut> map;
        for (const auto& entry : entries) map[entry.action] = Shortcut{entry.keyCode, entry.modifiers, entry.label};
        return map;
    }();
    return shortcuts;
}

const std::array<std::string, 8>& defaultThrowSectors() {
    // Indexed by the throwSector result, which counts counterclockwise from the rightward
    // direction in 45-degree steps: 0 is right, 2 is up and 4 is left.
    static const std::array<std::string, 8> sectors = {"right-half", "top-right",   "maximize",        "top-left",
                                                       "left-half",  "bottom-left", "almost-maximize", "bottom-right"};
    return sectors;
}

std::string resolveWinAction(const std::string& id, const std::optional<std::string>& lastAction) {
    if (!startsWith(id, "win-")) return id;
    // Without a last action the text is empty and falls into the last column.
    const std::string last = lastAction.value_or("");
    // Column from the last action: top-half 0, bottom-half 1, left-half 2, right-half 3, anything
    // else 4.
    int column = last == "top-half"      ? 0
                 : last == "bottom-half" ? 1
                 : last == "left-half"   ? 2
                 : last == "right-half"  ? 3
                                         : 4;
    // For example, win-left after top-half gives "top-left", win-up after left-half gives
    // "top-left", and win-down after maximize gives "bottom-half".
    static const char* const table[4][5] = {
        {"top-left", "bottom-left", "left-half", "left-half", "left-half"},
        {"top-right", "bottom-right", "right-half", "right-half", "right-half"},
        {"maximize", "maximize", "top-left", "top-right", "maximize"},
        {"bottom-half", "bottom-half", "bottom-left", "bottom-right", "bottom-half"},
    };
    // Any "win-" id other than left, right or up takes row 3, the win-down row.
    int row = id == "win-left" ? 0 : id == "win-right" ? 1 : id == "win-up" ? 2 : 3;
    return table[row][column];
}

ActionPlan planWindowAction(const std::string& id, const Rect& frame, const Screen& screen,
                            const std::vector<Screen>& screens, const WindowHistory& history) {
    const Rect& v = screen.visibleFrame;
    // Unit layouts skip move(), so they are not rounded; their edges come whole from unitFrameOn
    // instead.
    if (auto unit = unitRectForAction(id)) return {ActionPlan::Kind::move, unitFrameOn(*unit, v), v, {}};
    const double w = frame.width, h = frame.height;
    if (id == "center") return move({v.midX() - w / 2, v.midY() - h / 2, w, h}, v);
    // y grows upward, so the top edge lands on v.maxY().
    if (id == "upper-center") return move({v.midX() - w / 2, v.maxY() - h, w, h}, v);
    // Keeps the window's x and width and spans the visible height.
    if (id == "maximize-height") return move({frame.x, v.minY(), w, v.height}, v);
    if (id == "restore") return moveBack(history.original, screens, v);
    if (id == "last") return moveBack(history.previous, screens, v);
    if (id == "next-display" || id == "next-display-ratio" || id == "previous-display" || id == "prev-display-ratio") {
        auto index = indexOf(screens, screen);
        // Fewer than two screens, or a screen missing from the list, plans nothing.
        if (screens.size() < 2 || !index) return {};
        auto count = screens.size();
        // count is added before subtracting so the unsigned index does not wrap. For example,
        // "previous" from index 0 of 3 gives (0 + 3 - 1) % 3 = 2.
        auto target = startsWith(id, "next") ? (*index + 1) % count : (*index + count - 1) % count;
        const Rect& v2 = screens[target].visibleFrame;
        bool ratio = endsWith(id, "ratio");
        double w2 = ratio ? w / v.width * v2.width : w;
        double h2 = ratio ? h / v.height * v2.height : h;
        // The origin keeps its fraction of the visible frame. For example, x 100 on a frame at 0
        // with width 1000 becomes 1000 + 0.1 * 2000 = 1200 on a frame at 1000 with width 2000.
        // Only the "-ratio" variants also scale the size.
        double x2 = v2.minX() + (frame.x - v.minX()) / v.width * v2.width;
        double y2 = v2.minY() + (frame.y - v.minY()) / v.height * v2.height;
        return move({x2, y2, w2, h2}, v2);
    }
    // The suffix picks the direction. An id with none of these suffixes returns none and falls
    // through to the later checks.
    auto direction = [&](double step) -> std::optional<Rect> {
        if (endsWith(id, "left")) return Rect{frame.x - step, frame.y, w, h};
        if (endsWith(id, "right")) return Rect{frame.x + step, frame.y, w, h};
        if (endsWith(id, "down")) return Rect{frame.x, frame.y - step, w, h};
        if (endsWith(id, "up")) return Rect{frame.x, frame.y + step, w, h};
        return std::nullopt;
    };
    if (startsWith(id, "move-"))
        if (auto target = direction(0.1 * std::min(v.width, v.height))) return move(*target, v);
    if (startsWith(id, "nudge-"))
        if (auto target = direction(20)) return move(*target, v);
    if (startsWith(id, "larger") || startsWith(id, "smaller")) {
        // Changes size by 30 around the same centre. "-width" changes only the width and "-height"
        // only the height. Each changed side has a floor of 150 wide or 100 high, which applies
        // even to "larger": a 120-wide window grows only to 150.
        double d = startsWith(id, "larger") ? 30 : -30;
        double newHeight = endsWith(id, "width") ? h : std::max(h + d, 100.0);
        double newWidth = endsWith(id, "height") ? w : std::max(w + d, 150.0);
        return move({frame.midX() - newWidth / 2, frame.midY() - newHeight / 2, newWidth, newHeight}, v);
    }
    if (id == "fullscreen") return control(WindowControl::fullScreen);
    if (id == "minimize") return control(WindowControl::minimize);
    if (id == "close") return control(WindowControl::close);
    if (id == "hide-app") return control(WindowControl::hideApp);
    if (id == "quit-app") return control(WindowControl::quitApp);
    // Also the result for a "win-" id that was not resolved first.
    return {ActionPlan::Kind::unavailable, {}, {}, {}};
}

} // namespace kivo

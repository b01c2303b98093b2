/*
 * Draws the small thumbnails beside window actions. glyphUnitRect decides whether an action places
 * the window by fractions. If it does, paintEvent draws a faint rounded screen and fills the
 * rectangle that glyphHighlight maps into it. Otherwise glyphSymbol turns the action id into a
 * symbol name, and drawSymbol strokes that symbol's lines in a muted text colour. The widget keeps
 * only the action id, and setAction repaints when that id changes.
 */
#include "windows/pages/WindowActionGlyph.h"

#include "windows/WindowActions.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <map>

namespace kivo {
namespace {

// True when text ends with suffix. The size check comes first, so compare never starts before the
// string, and an empty suffix always matches.
bool endsWith(const std::string& text, const std::string& suffix) {
    return text.size() >= suffix.size() && text.compare(text.size() - suffix.size(), suffix.size(), suffix) == 0;
}

// Our own line drawing of each symbol a thumbnail can show, in a square of side s centred on c.
void drawSymbol(QPainter& painter, const std::string& symbol, QPointF c, double s) {
    // h is half the side, and every point below is c plus multiples of h, so a symbol scales with
    // s and stays within about 0.95h of the centre.
    const double h = s / 2;
    QPainterPath path;
    // Draws a shaft 1.6h long through c along the unit vector direction, then a head of two
    // strokes that reach back 0.5h along it and 0.5h to either side; side is direction turned a
    // quarter turn. For arrow.left with h = 5, the shaft runs from c + (4, 0) to c − (4, 0) and
    // the head strokes end at c + (−1.5, ∓2.5).
    auto arrow = [&](QPointF direction) {
        QPointF from = c - direction * h * 0.8, to = c + direction * h * 0.8;
        QPointF side(-direction.y(), direction.x());
        path.moveTo(from);
        path.lineTo(to);
        path.moveTo(to - direction * h * 0.5 + side * h * 0.5);
        path.lineTo(to);
        path.lineTo(to - direction * h * 0.5 - side * h * 0.5);
    };
    if (symbol == "arrow.left") {
        arrow({-1, 0});
    } else if (symbol == "arrow.right") {
        arrow({1, 0});
    } else if (symbol == "arrow.up") {
        arrow({0, -1});
    } else if (symbol == "arrow.down") {
        arrow({0, 1});
    } else if (symbol == "arrow.uturn.backward") {
        // The U-turn is a short bottom stroke into a half ellipse on the right, running from 270°
        // (the bottom) through 0° to the top. A top stroke then runs back to the left, with an
        // arrowhead at its left end.
        path.moveTo(c + QPointF(h * 0.1, h * 0.6));
        path.lineTo(c + QPointF(h * 0.3, h * 0.6));
        path.arcTo(QRectF(c.x() - h * 0.1, c.y() - h * 0.6, h * 0.8, h * 1.2), 270, 180);
        path.lineTo(c + QPointF(-h * 0.8, -h * 0.6));
        path.moveTo(c + QPointF(-h * 0.45, -h * 0.95));
        path.lineTo(c + QPointF(-h * 0.8, -h * 0.6));
        path.lineTo(c + QPointF(-h * 0.45, -h * 0.25));
    } else if (symbol == "display.2") {
        // Two overlapping rounded rectangles, the first above and to the left of the second.
        path.addRoundedRect(QRectF(c.x() - h * 0.9, c.y() - h * 0.7, h * 1.1, h * 0.9), 1, 1);
        path.addRoundedRect(QRectF(c.x() - h * 0.1, c.y() - h * 0.3, h * 1.0, h * 0.8), 1, 1);
    } else if (symbol == "plus" || symbol == "minus") {
        path.moveTo(c - QPointF(h * 0.7, 0));
        path.lineTo(c + QPointF(h * 0.7, 0));
        if (symbol == "plus") {
            path.moveTo(c - QPointF(0, h * 0.7));
            path.lineTo(c + QPointF(0, h * 0.7));
        }
    } else if (symbol == "arrow.up.left.and.arrow.down.right") {
        // With diagonal unit vectors both shafts lie on one diagonal through c, so the pair reads
        // as one line with heads at opposite corners.
        arrow(QPointF(-0.7071, -0.7071));
        path.moveTo(c);
        arrow(QPointF(0.7071, 0.7071));
    } else if (symbol == "xmark") {
        path.moveTo(c + QPointF(-h * 0.6, -h * 0.6));
        path.lineTo(c + QPointF(h * 0.6, h * 0.6));
        path.moveTo(c + QPointF(h * 0.6, -h * 0.6));
        path.lineTo(c + QPointF(-h * 0.6, h * 0.6));
    } else if (symbol == "minus.square") {
        path.addRoundedRect(QRectF(c.x() - h * 0.8, c.y() - h * 0.8, h * 1.6, h * 1.6), 2, 2);
        path.moveTo(c - QPointF(h * 0.45, 0));
        path.lineTo(c + QPointF(h * 0.45, 0));
    } else if (symbol == "eye.slash") {
        path.moveTo(c + QPointF(-h * 0.9, 0));
        path.quadTo(c + QPointF(0, -h * 0.9), c + QPointF(h * 0.9, 0));
        path.quadTo(c + QPointF(0, h * 0.9), c + QPointF(-h * 0.9, 0));
        path.addEllipse(c, h * 0.25, h * 0.25);
        path.moveTo(c + QPointF(-h * 0.7, -h * 0.7));
        path.lineTo(c + QPointF(h * 0.7, h * 0.7));
    } else if (symbol == "power") {
        // arcMoveTo starts the path on the circle at 60° without a line from the previous point.
        // The 300° sweep leaves a 60° opening, and the stroke from the top down to c is the bar.
        path.arcMoveTo(QRectF(c.x() - h * 0.75, c.y() - h * 0.7, h * 1.5, h * 1.5), 60);
        path.arcTo(QRectF(c.x() - h * 0.75, c.y() - h * 0.7, h * 1.5, h * 1.5), 60, 300);
        path.moveTo(c + QPointF(0, -h * 0.9));
        path.lineTo(c + QPointF(0, 0));
    } else {
        // "macwindow": a window with its title bar.
        QRectF window(c.x() - h * 0.85, c.y() - h * 0.65, h * 1.7, h * 1.3);
        path.addRoundedRect(window, 2, 2);
        path.moveTo(window.left(), window.top() + h * 0.4);
        path.lineTo(window.right(), window.top() + h * 0.4);
    }
    // The path is stroked with the caller's pen and brush; paintEvent sets no brush, so the closed
    // shapes stay outlines.
    painter.drawPath(path);
}

} // namespace

// The three ids checked first get a fixed rectangle. Every other id takes unitRectForAction's
// answer, and an empty answer sends paintEvent to a symbol.
std::optional<Rect> glyphUnitRect(const std::string& actionID) {
    if (actionID == "center") return Rect{0.2, 0.2, 0.6, 0.6};
    if (actionID == "upper-center") return Rect{0.2, 0.4, 0.6, 0.6};
    if (actionID == "maximize-height") return Rect{0.3, 0, 0.4, 1};
    return unitRectForAction(actionID);
}

// Maps the fractions into the box inset by 2 on each side and flips y, because Rect counts y from
// the bottom and Qt counts from the top. Each side is at least 2, so a sliver still shows. For
// center in a 27 × 18 thumbnail: w = 23 and h = 14, giving x = 6.6, y = 2 + (1 − 0.2 − 0.6) × 14 =
// 4.8, and a size of 13.8 × 8.4.
QRectF glyphHighlight(const Rect& unit, double width, double height) {
    const double w = width - 4, h = height - 4;
    return QRectF(unit.x * w + 2, 2 + (1 - unit.y - unit.height) * h, std::max(unit.width * w, 2.0),
                  std::max(unit.height * h, 2.0));
}

std::string glyphSymbol(const std::string& id) {
    // Directional suffixes are checked before the table, so any id ending in -left, -right, -up or
    // -down gets an arrow even if the table names it. Ids that match neither fall back to
    // macwindow.
    for (const auto& [suffix, symbol] : std::vector<std::pair<std::string, std::string>>{
             {"-left", "arrow.left"}, {"-right", "arrow.right"}, {"-up", "arrow.up"}, {"-down", "arrow.down"}})
        if (endsWith(id, suffix)) return symbol;
    static const std::map<std::string, std::string> symbols = {
        {"restore", "arrow.uturn.backward"},
        {"last", "arrow.uturn.backward"},
        {"next-display", "display.2"},
        {"previous-display", "display.2"},
        {"next-display-ratio", "display.2"},
        {"prev-display-ratio", "display.2"},
        {"larger", "plus"},
        {"larger-width", "plus"},
        {"larger-height", "plus"},
        {"smaller", "minus"},
        {"smaller-width", "minus"},
        {"smaller-height", "minus"},
        {"fullscreen", "arrow.up.left.and.arrow.down.right"},
        {"close", "xmark"},
        {"minimize", "minus.square"},
        {"hide-app", "eye.slash"},
        {"quit-app", "power"},
    };
    auto it = symbols.find(id);
    return it == symbols.end() ? "macwindow" : it->second;
}

WindowActionGlyph::WindowActionGlyph(std::string actionID, int width, QWidget* parent)
    : QWidget(parent), action_(std::move(actionID)) {
    // The height is the width × 0.68, rounded: a width of 27 gives lround(18.36) = 18.
    setFixedSize(width, static_cast<int>(std::lround(width * 0.68)));
    // Clicks pass through to the row beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAccessibleName(QString());
}

void WindowActionGlyph::setAction(std::string actionID) {
    // The same id causes no repaint.
    if (actionID == action_) return;
    action_ = std::move(actionID);
    update();
}

void WindowActionGlyph::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double w = width(), h = height();
    QColor text = palette().color(QPalette::WindowText);
    // A placed action draws a screen and its highlight, then returns; the symbol path below runs
    // only when glyphUnitRect gives nothing.
    if (auto unit = glyphUnitRect(action_)) {
        QColor fill = text;
        fill.setAlphaF(0.1);
        QColor border = text;
        border.setAlphaF(0.3);
        QPainterPath screen;
        // The outline is inset by 0.25, so the 0.5-wide border stroke stays inside the widget.
        screen.addRoundedRect(QRectF(0.25, 0.25, w - 0.5, h - 0.5), 3.5, 3.5);
        painter.fillPath(screen, fill);
        painter.setPen(QPen(border, 0.5));
        painter.drawPath(screen);
        QPainterPath highlight;
        highlight.addRoundedRect(glyphHighlight(*unit, w, h), 1.5, 1.5);
        painter.fillPath(highlight, palette().color(QPalette::Highlight));
        return;
    }
    QColor secondary = text;
    secondary.setAlphaF(0.6);
    // The pen width grows with the height but never drops below 1.2: at h = 18 it is 1.26, and the
    // symbol square is 0.62 × h, which is 11.16 at that height.
    painter.setPen(QPen(secondary, std::max(1.2, h * 0.07), Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    drawSymbol(painter, glyphSymbol(action_), QPointF(w / 2, h / 2), h * 0.62);
}

} // namespace kivo

/*
 * Draws a fixed set of named line symbols with QPainter and offers them as widgets and icons. Each
 * name maps to a drawing made in a 16 x 16 box. paintSymbol fits that box into the largest centred
 * square of any rectangle, sets a round 1.3-unit pen and no brush in the given colour, runs the
 * drawing and then restores the painter. SymbolView, SymbolTile and the QIcon engine all paint
 * through paintSymbol; they differ only in where the colour comes from and what they paint around
 * it. A name without a drawing yields a rounded square and a single warning per name, and the
 * names seen so far can be read back.
 */
#include "core/widgets/Symbols.h"

#include "core/widgets/Tones.h"

#include <QApplication>
#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPainterPathStroker>
#include <QPalette>

#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <numbers>
#include <set>

namespace kivo {

namespace {
// Each drawing works in a 16 x 16 box with the pen and brush already set to the symbol's colour.
using Drawing = std::function<void(QPainter&)>;

// Corners of 1.2 units. Every caller here draws this while no brush is set, so it always comes out
// as an outline.
void screen(QPainter& p, QRectF r) { p.drawRoundedRect(r, 1.2, 1.2); }

// A filled speaker with `waves` sound waves.
void speaker(QPainter& p, int waves) {
    // The body is a rectangle on the left (x 1.5 to 4) joined to a cone that widens to x 7.5,
    // spanning y 3 to 13. It is filled with the pen colour.
    const QPointF body[] = {{1.5, 6}, {4, 6}, {7.5, 3}, {7.5, 13}, {4, 10}, {1.5, 10}};
    p.setBrush(p.pen().color());
    p.drawPolygon(body, 6);
    p.setBrush(Qt::NoBrush);
    for (int wave = 1; wave <= waves; ++wave) {
        double r = 1.8 * wave;
        // Qt arc angles are in sixteenths of a degree, so starting at -50 degrees and spanning 100
        // gives an arc centred on the right of (8, 8). Radii grow by 1.8 per wave: three waves
        // give 1.8, 3.6 and 5.4, and the outermost reaches x 13.4.
        p.drawArc(QRectF(8 - r, 8 - r, 2 * r, 2 * r), -50 * 16, 100 * 16);
    }
}

// A filled sun: a disc and eight rays of the given length.
void sun(QPainter& p, double disc, double rayFrom, double rayTo) {
    QPointF c(8, 8);
    p.setBrush(p.pen().color());
    p.drawEllipse(c, disc, disc);
    // Rays run out from the centre at 45-degree steps. With sun.max.fill's values each ray spans
    // 5.2 to 7.4 units out, leaving a 2-unit gap after the 3.2 disc.
    for (int ray = 0; ray < 8; ++ray) {
        double angle = ray * std::numbers::pi / 4;
        QPointF direction(std::cos(angle), std::sin(angle));
        p.drawLine(c + direction * rayFrom, c + direction * rayTo);
    }
}

// The table is built once on first call as a function-local static and only read after that.
// paintSymbol and hasSymbolDrawing both look names up here, and a name must match exactly.
const std::map<std::string, Drawing>& drawings() {
    static const std::map<std::string, Drawing> table = {
        {"display.2",
         [](QPainter& p) {
             // Two screen outlines, with the second drawn over the first and offset down and to
             // the right. The two lines below it form a stand under the front one.
             screen(p, {1, 2.5, 9, 6.5});
             screen(p, {6, 5.5, 9, 6.5});
             p.drawLine(QPointF(10.5, 14), QPointF(10.5, 12));
             p.drawLine(QPointF(8.5, 14.2), QPointF(12.5, 14.2));
         }},
        {"macwindow.on.rectangle",
         [](QPainter& p) {
             // A window with its title bar in front of the corner of another.
             const QPointF behind[] = {{4, 4.5}, {4, 1.5}, {15, 1.5}, {15, 9}, {12.5, 9}};
             // The back outline is left open and ends just short of the front window's edges, so
             // the two outlines never cross.
             p.drawPolyline(behind, 5);
             screen(p, {1, 5.5, 11, 9});
             p.drawLine(QPointF(1.3, 8), QPointF(11.7, 8));
         }},
        {"computermouse",
         [](QPainter& p) {
             p.drawRoundedRect(QRectF(4, 1, 8, 14), 4, 4);
             p.drawLine(QPointF(8, 1.5), QPointF(8, 5.5));
         }},
        {"keyboard",
         [](QPainter& p) {
             p.drawRoundedRect(QRectF(0.8, 4, 14.4, 8.5), 1.5, 1.5);
             // Two rows of five keys at x 3, 5.5, 8, 10.5 and 13, drawn as single points. The
             // round pen cap turns each point into a dot 1.3 units wide.
             for (int row = 0; row < 2; ++row)
                 for (int key = 0; key < 5; ++key) p.drawPoint(QPointF(3 + key * 2.5, 6.5 + row * 2));
             p.drawLine(QPointF(5, 10.5), QPointF(11, 10.5));
         }},
        {"display",
         [](QPainter& p) {
             screen(p, {1, 2, 14, 9.5});
             p.drawLine(QPointF(8, 11.5), QPointF(8, 14));
             p.drawLine(QPointF(5, 14.2), QPointF(11, 14.2));
         }},
        {"macwindow",
         [](QPainter& p) {
             // The title bar line sits 3 units below the top edge.
             screen(p, {1, 2.5, 14, 11});
             p.drawLine(QPointF(1.3, 5.5), QPointF(14.7, 5.5));
         }},
        {"speaker.wave.2.fill", [](QPainter& p) { speaker(p, 2); }},
        {"speaker.wave.3.fill", [](QPainter& p) { speaker(p, 3); }},
        {"speaker.slash.fill",
         [](QPainter& p) {
             speaker(p, 0);
             // The slash crosses the whole speaker, from the top left to the bottom right.
             p.drawLine(QPointF(1.5, 1.5), QPointF(12.5, 14.5));
         }},
        {"sun.max",
         [](QPainter& p) {
             QPointF c(8, 8);
             // Unlike sun.max.fill, this sets no brush, so the disc stays an outline; its rays run
             // from 5 to 7.2.
             p.drawEllipse(c, 3, 3);
             for (int ray = 0; ray < 8; ++ray) {
                 double angle = ray * std::numbers::pi / 4;
                 QPointF direction(std::cos(angle), std::sin(angle));
                 p.drawLine(c + direction * 5, c + direction * 7.2);
             }
         }},
        {"cup.and.saucer.fill",
         [](QPainter& p) {
             // The cup body is filled, and the brush is cleared again before the handle is drawn.
             p.setBrush(p.pen().color());
             p.drawRoundedRect(QRectF(2.5, 3.5, 8.5, 7.5), 1.5, 1.5);
             p.setBrush(Qt::NoBrush);
             // The arc starts at -90 degrees (the bottom) and turns 180 degrees counter-clockwise,
             // which gives the right half of a circle as the handle.
             p.drawArc(QRectF(9.5, 4.5, 4.5, 4.5), -90 * 16, 180 * 16);
             p.drawLine(QPointF(1, 13.5), QPointF(13, 13.5));
         }},
        {"moon.zzz.fill",
         [](QPainter& p) {
             QPainterPath moon;
             // Subtracting an offset disc from the moon disc leaves a crescent, which is then
             // filled. The Z is three strokes through four corners.
             moon.addEllipse(QRectF(1, 4, 11, 11));
             QPainterPath bite;
             bite.addEllipse(QRectF(5, 1.5, 10, 10));
             p.setBrush(p.pen().color());
             p.drawPath(moon.subtracted(bite));
             p.setBrush(Qt::NoBrush);
             const QPointF z[] = {{10, 1.5}, {14, 1.5}, {10, 5.5}, {14, 5.5}};
             p.drawPolyline(z, 4);
         }},
        {"timer",
         [](QPainter& p) {
             // The dial is centred a little low, at (8, 9), so the button line at y 1.5 fits above
             // it.
             p.drawEllipse(QPointF(8, 9), 6, 6);
             p.drawLine(QPointF(8, 9), QPointF(8, 5.5));
             p.drawLine(QPointF(6.5, 1.5), QPointF(9.5, 1.5));
         }},
        {"checkmark",
         [](QPainter& p) {
             const QPointF tick[] = {{2.5, 8.5}, {6.5, 12.5}, {13.5, 3.5}};
             p.drawPolyline(tick, 3);
         }},
        {"power",
         [](QPainter& p) {
             // Starting at 120 degrees and spanning 300 leaves a 60-degree gap centred on the top.
             // The vertical line at x 8 passes through that gap.
             p.drawArc(QRectF(2, 2.5, 12, 12), 120 * 16, 300 * 16);
             p.drawLine(QPointF(8, 1), QPointF(8, 8));
         }},
        {"chart.xyaxis.line",
         [](QPainter& p) {
             const QPointF axes[] = {{1.5, 1.5}, {1.5, 14.5}, {14.5, 14.5}};
             p.drawPolyline(axes, 3);
             const QPointF line[] = {{3.5, 11.5}, {6.5, 6.5}, {9.5, 9}, {14, 3}};
             p.drawPolyline(line, 4);
         }},
        {"cursorarrow.click.2",
         [](QPainter& p) {
             const QPointF arrow[] = {{6, 6}, {6, 15}, {8.3, 12.6}, {10, 15.5}, {11.4, 14.8}, {9.8, 11.9}, {13, 11.6}};
             // No brush is set, so the arrow polygon is only an outline. The four short lines are
             // the click marks above and to the left of its tip.
             p.drawPolygon(arrow, 7);
             p.drawLine(QPointF(6, 0.8), QPointF(6, 3));
             p.drawLine(QPointF(0.8, 6), QPointF(3, 6));
             p.drawLine(QPointF(2.3, 2.3), QPointF(3.8, 3.8));
             p.drawLine(QPointF(9.7, 2.3), QPointF(8.2, 3.8));
         }},
        {"pause.circle",
         [](QPainter& p) {
             p.drawEllipse(QPointF(8, 8), 6.8, 6.8);
             p.drawLine(QPointF(6.3, 5.3), QPointF(6.3, 10.7));
             p.drawLine(QPointF(9.7, 5.3), QPointF(9.7, 10.7));
         }},
        {"arrow.counterclockwise",
         [](QPainter& p) {
             // Most of a circle, open at the upper left, with the arrow head on its start.
             p.drawArc(QRectF(2, 2, 12, 12), 150 * 16, -300 * 16);
             // The negative span runs the arc clockwise from 150 degrees, drawing 300 of the 360
             // degrees. The three-point head is placed at the arc's start.
             const QPointF head[] = {{1.2, 2.6}, {2.8, 5}, {5.6, 4.2}};
             p.drawPolyline(head, 3);
         }},
        {"powerplug.fill",
         [](QPainter& p) {
             p.drawLine(QPointF(6, 1), QPointF(6, 4.5));
             p.drawLine(QPointF(10, 1), QPointF(10, 4.5));
             // The prongs are stroked before the brush is set. The body is filled, and the cord
             // below it is stroked.
             p.setBrush(p.pen().color());
             p.drawRoundedRect(QRectF(3.5, 4.5, 9, 5.5), 1.5, 1.5);
             p.drawLine(QPointF(8, 10), QPointF(8, 15));
         }},
        {"keyboard.badge.ellipsis",
         [](QPainter& p) {
             // A smaller keyboard with a filled badge whose three dots are cut out.
             p.drawRoundedRect(QRectF(0.8, 2.5, 11.5, 7), 1.3, 1.3);
             for (int key = 0; key < 4; ++key) p.drawPoint(QPointF(3 + key * 2.3, 5));
             p.drawLine(QPointF(4, 7.5), QPointF(9, 7.5));
             QPainterPath badge;
             badge.addEllipse(QPointF(12, 12), 3.6, 3.6);
             QPainterPath dots;
             for (int dot = -1; dot <= 1; ++dot) dots.addEllipse(QPointF(12 + dot * 1.8, 12), 0.65, 0.65);
             // fillPath takes its colour directly and ignores pen and brush, so the badge comes
             // out solid with its three dots (at x 10.2, 12 and 13.8) left empty.
             p.fillPath(badge.subtracted(dots), p.pen().color());
         }},
        {"xmark.circle.fill",
         [](QPainter& p) {
             QPainterPath cross;
             cross.moveTo(5.5, 5.5);
             cross.lineTo(10.5, 10.5);
             cross.moveTo(10.5, 5.5);
             cross.lineTo(5.5, 10.5);
             // The stroker turns the two crossing lines into a 1.4-wide outline with round ends.
             // Subtracting that outline from the disc cuts the cross out of the filled circle.
             QPainterPathStroker stroker;
             stroker.setWidth(1.4);
             stroker.setCapStyle(Qt::RoundCap);
             QPainterPath disc;
             disc.addEllipse(QPointF(8, 8), 7, 7);
             p.fillPath(disc.subtracted(stroker.createStroke(cross)), p.pen().color());
         }},
        {"chevron.right",
         [](QPainter& p) {
             const QPointF chevron[] = {{6, 3}, {11, 8}, {6, 13}};
             p.drawPolyline(chevron, 3);
         }},
        {"info.circle",
         [](QPainter& p) {
             p.drawEllipse(QPointF(8, 8), 6.8, 6.8);
             p.drawLine(QPointF(8, 7), QPointF(8, 11.5));
             p.setBrush(p.pen().color());
             // The dot is both filled and stroked: a 1.2 diameter plus 0.65 of pen on each side
             // makes it about 2.5 units across.
             p.drawEllipse(QPointF(8, 4.6), 0.6, 0.6);
         }},
        {"macbook.gen2",
         [](QPainter& p) {
             screen(p, {2.5, 3, 11, 7.5});
             p.drawLine(QPointF(0.8, 12.5), QPointF(15.2, 12.5));
             p.drawLine(QPointF(6.5, 3.3), QPointF(9.5, 3.3));
         }},
        {"menubar.rectangle",
         [](QPainter& p) {
             screen(p, {1, 2.5, 14, 11});
             p.setBrush(p.pen().color());
             // Fills the top 2.5 units of the screen outline as a solid band.
             p.drawRect(QRectF(1, 2.5, 14, 2.5));
         }},
        {"slider.horizontal.3",
         [](QPainter& p) {
             // Knob x positions for the three rails, which lie at y 3, 8 and 13.
             const double knobs[] = {5, 11, 7};
             for (int i = 0; i < 3; ++i) {
                 double y = 3 + i * 5;
                 p.drawLine(QPointF(1, y), QPointF(15, y));
                 p.setBrush(p.pen().color());
                 p.drawEllipse(QPointF(knobs[i], y), 1.6, 1.6);
             }
         }},
        {"waveform",
         [](QPainter& p) {
             // Bar heights, each bar centred on y 8. For example, bar 2 at x 6 is 11 high and
             // spans y 2.5 to 13.5.
             const double heights[] = {3, 7, 11, 6, 9, 4, 2};
             for (int i = 0; i < 7; ++i) {
                 double x = 2 + i * 2;
                 p.drawLine(QPointF(x, 8 - heights[i] / 2), QPointF(x, 8 + heights[i] / 2));
             }
         }},
        {"rectangle.stack",
         [](QPainter& p) {
             screen(p, {1, 6, 14, 8.5});
             p.drawLine(QPointF(2.5, 4), QPointF(13.5, 4));
             p.drawLine(QPointF(4, 2), QPointF(12, 2));
         }},
        {"bubbles.and.sparkles",
         [](QPainter& p) {
             p.drawEllipse(QPointF(5.5, 10), 4, 4);
             p.drawEllipse(QPointF(11.5, 12), 2.3, 2.3);
             QPainterPath star;
             QPointF c(11.5, 4.5);
             for (int i = 0; i < 8; ++i) {
                 // Even points lie 3.5 out and odd points 1.1 out, starting straight up at -90
                 // degrees (y grows downward). This gives a four-pointed star: the first point
                 // starts the path and the rest extend it.
                 double radius = i % 2 ? 1.1 : 3.5;
                 double angle = i * std::numbers::pi / 4 - std::numbers::pi / 2;
                 QPointF point = c + QPointF(std::cos(angle) * radius, std::sin(angle) * radius);
                 i ? star.lineTo(point) : star.moveTo(point);
             }
             star.closeSubpath();
             p.setBrush(p.pen().color());
             p.drawPath(star);
         }},
        {"waveform.path.ecg.rectangle",
         [](QPainter& p) {
             screen(p, {1, 2, 14, 12});
             // The trace sits on y 8, with one spike up to 4.5 and one down to 11.5.
             const QPointF line[] = {{2.5, 8}, {5.5, 8}, {7, 4.5}, {9, 11.5}, {10.5, 8}, {13.5, 8}};
             p.drawPolyline(line, 6);
         }},
        {"hand.raised",
         [](QPainter& p) {
             for (int finger = 0; finger < 4; ++finger) {
                 double x = 4.5 + finger * 2.2;
                 // Fingers sit at x 4.5, 6.7, 8.9 and 11.1. The outer two start lower, at y 4, and
                 // the middle two at y 2.
                 p.drawLine(QPointF(x, finger == 0 || finger == 3 ? 4 : 2), QPointF(x, 8.5));
             }
             p.drawLine(QPointF(2, 8), QPointF(4, 10.5));
             p.drawRoundedRect(QRectF(3.5, 8, 8.5, 6.5), 3, 3);
         }},
        {"laptopcomputer",
         [](QPainter& p) {
             screen(p, {2.5, 3, 11, 8});
             p.drawLine(QPointF(0.8, 12.8), QPointF(15.2, 12.8));
         }},
        {"sun.min.fill", [](QPainter& p) { sun(p, 3, 5, 6.2); }},
        {"sun.max.fill", [](QPainter& p) { sun(p, 3.2, 5.2, 7.4); }},
        {"cursorarrow.rays",
         [](QPainter& p) {
             const QPointF arrow[] = {{7, 6}, {7, 15}, {9.2, 12.6}, {11, 15.5}, {12.3, 14.8}, {10.6, 12}, {13.6, 12}};
             p.drawPolygon(arrow, 7);
             p.drawLine(QPointF(7, 1), QPointF(7, 3.2));
             p.drawLine(QPointF(2, 6), QPointF(4.2, 6));
             p.drawLine(QPointF(3.2, 2.2), QPointF(4.8, 3.8));
             p.drawLine(QPointF(10.8, 2.2), QPointF(9.2, 3.8));
         }},
        {"cursorarrow.motionlines",
         [](QPainter& p) {
             const QPointF arrow[] = {{8, 1.5}, {8, 12}, {10.4, 9.4}, {12.3, 13.2}, {13.8, 12.5}, {12, 8.8}, {15, 8.8}};
             p.drawPolygon(arrow, 7);
             p.drawLine(QPointF(1, 5), QPointF(5, 5));
             p.drawLine(QPointF(2.5, 8.5), QPointF(5.5, 8.5));
             p.drawLine(QPointF(1, 12), QPointF(5, 12));
         }},
        {"scroll",
         [](QPainter& p) {
             // A sheet rolled up at the top and the bottom.
             p.drawRoundedRect(QRectF(3.5, 1, 10, 3), 1.5, 1.5);
             p.drawRoundedRect(QRectF(2.5, 12, 10, 3), 1.5, 1.5);
             p.drawLine(QPointF(5, 4), QPointF(4, 12));
             p.drawLine(QPointF(12, 4), QPointF(11, 12));
             p.drawLine(QPointF(6.5, 7), QPointF(9.5, 7));
             p.drawLine(QPointF(6.2, 9.5), QPointF(9.2, 9.5));
         }},
        {"waveform.path",
         [](QPainter& p) {
             const QPointF wave[] = {{0.8, 8}, {3, 8},    {4.8, 3}, {7, 13},  {9, 2},
                                     {11, 14}, {12.8, 6}, {14, 8},  {15.2, 8}};
             p.drawPolyline(wave, 9);
         }},
        {"square.and.arrow.up.on.square",
         [](QPainter& p) {
             // Both outlines are left open. The back square has a gap in its top edge from x 6 to
             // 12 where the arrow rises, and the front one stops where it meets the back square's
             // edges.
             const QPointF behind[] = {{6, 4.5}, {4.5, 4.5}, {4.5, 12.5}, {13.5, 12.5}, {13.5, 4.5}, {12, 4.5}};
             p.drawPolyline(behind, 6);
             const QPointF front[] = {{4.5, 6.5}, {2.5, 6.5}, {2.5, 15}, {11.5, 15}, {11.5, 12.5}};
             p.drawPolyline(front, 5);
             p.drawLine(QPointF(9, 1), QPointF(9, 9));
             const QPointF head[] = {{6.8, 3.2}, {9, 1}, {11.2, 3.2}};
             p.drawPolyline(head, 3);
         }},
        {"exclamationmark.triangle",
         [](QPainter& p) {
             const QPointF triangle[] = {{8, 1.5}, {15, 14}, {1, 14}};
             // The triangle is an outline. The dot at y 11.8 is a single point, made round by the
             // pen cap.
             p.drawPolygon(triangle, 3);
             p.drawLine(QPointF(8, 6), QPointF(8, 9.5));
             p.drawPoint(QPointF(8, 11.8));
         }},
        {"dock.rectangle",
         [](QPainter& p) {
             screen(p, {1, 2, 14, 12});
             p.setBrush(p.pen().color());
             // A filled pill, 8 wide and 1.6 high, near the bottom of the screen outline.
             p.drawRoundedRect(QRectF(4, 10.5, 8, 1.6), 0.8, 0.8);
         }},
        {"dock.arrow.down.rectangle",
         [](QPainter& p) {
             // The Dock with an arrow going down into it.
             screen(p, {1, 2, 14, 12});
             p.drawLine(QPointF(8, 4.5), QPointF(8, 8.3));
             const QPointF head[] = {{6.2, 6.7}, {8, 8.5}, {9.8, 6.7}};
             p.drawPolyline(head, 3);
             p.setBrush(p.pen().color());
             p.drawRoundedRect(QRectF(4, 10.5, 8, 1.6), 0.8, 0.8);
         }},
        {"eye.slash",
         [](QPainter& p) {
             QPainterPath eye;
             eye.moveTo(1, 8);
             // Two quadratic curves, with control points (8, 1) and (8, 15), meet at both corners.
             // Each bulges only halfway to its control point, so the eye spans y 4.5 to 11.5.
             eye.quadTo(8, 1, 15, 8);
             eye.quadTo(8, 15, 1, 8);
             p.drawPath(eye);
             p.drawEllipse(QPointF(8, 8), 2.2, 2.2);
             p.drawLine(QPointF(2.5, 2), QPointF(13.5, 14));
         }},
        {"hare",
         [](QPainter& p) {
             // A crouching hare facing right: body and head as one outline, two long ears and a tail.
             QPainterPath body;
             body.addEllipse(QRectF(1.5, 7.5, 10, 6.5));
             QPainterPath head;
             head.addEllipse(QRectF(9.5, 5.5, 5, 4.5));
             // united merges the two ellipses into one outline, so no line is drawn where the head
             // overlaps the body.
             p.drawPath(body.united(head));
             p.drawLine(QPointF(11, 6), QPointF(9, 1.2));
             p.drawLine(QPointF(12.6, 5.7), QPointF(12.8, 1));
             p.drawLine(QPointF(0.8, 9), QPointF(1.8, 9.8));
             p.drawLine(QPointF(9, 14), QPointF(11.5, 14));
         }},
        {"gearshape",
         [](QPainter& p) {
             QPointF c(8, 8);
             for (int tooth = 0; tooth < 8; ++tooth) {
                 double angle = tooth * std::numbers::pi / 4;
                 QPointF direction(std::cos(angle), std::sin(angle));
                 // Eight teeth drawn as strokes from the 4.8 rim out to 7, at 45-degree steps.
                 p.drawLine(c + direction * 4.8, c + direction * 7);
             }
             p.drawEllipse(c, 4.8, 4.8);
             p.drawEllipse(c, 1.8, 1.8);
         }},
    };
    return table;
}

// A page that names a symbol without a drawing shows a plain square; say so once, so it is noticed.
std::mutex missingMutex;
// Names that have already been warned about. Guarded by missingMutex, which
// symbolsDrawnWithoutDrawing also takes.
std::set<std::string> missingDrawings;

void warnOnceOfMissingDrawing(const std::string& name) {
    std::lock_guard lock(missingMutex);
    // insert reports true only for a new name, so each name warns once, however often it is
    // painted.
    if (missingDrawings.insert(name).second) qWarning("The symbol \"%s\" has no drawing.", name.c_str());
}

// An icon engine that draws the symbol afresh at whatever size is asked for, rather than scaling a
// stored image. It keeps only the name.
class SymbolEngine : public QIconEngine {
  public:
    explicit SymbolEngine(std::string name) : name_(std::move(name)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode, QIcon::State) override {
        auto palette = QApplication::palette();
        // The colour follows the icon mode. Disabled uses the disabled palette group, Selected
        // uses HighlightedText, and Normal and Active both use the active Text colour. The icon
        // state is ignored.
        auto color = palette.color(mode == QIcon::Disabled ? QPalette::Disabled : QPalette::Active,
                                   mode == QIcon::Selected ? QPalette::HighlightedText : QPalette::Text);
        paintSymbol(*painter, rect, name_, color);
    }

    QPixmap pixmap(const QSize& size, QIcon::Mode mode, QIcon::State state) override {
        // A fresh transparent pixmap of the requested size, painted through paint so it gets the
        // same mode-dependent colour.
        QPixmap image(size);
        image.fill(Qt::transparent);
        QPainter painter(&image);
        paint(&painter, QRect(QPoint(0, 0), size), mode, state);
        return image;
    }

    // Returns a new engine with the same name, owned by the caller.
    QIconEngine* clone() const override { return new SymbolEngine(name_); }
    QString key() const override { return QStringLiteral("kivo.symbol"); }

  private:
    std::string name_;
};
} // namespace

void paintSymbol(QPainter& painter, const QRectF& rect, const std::string& name, const QColor& color) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    // Example: for a 40 x 24 rectangle the side is 24, so the box is shifted 8 to the right and
    // scaled by 1.5. The 1.3 pen then draws 1.95 pixels wide.
    double side = std::min(rect.width(), rect.height());
    painter.translate(rect.x() + (rect.width() - side) / 2, rect.y() + (rect.height() - side) / 2);
    painter.scale(side / 16, side / 16);
    painter.setPen(QPen(color, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    auto found = drawings().find(name);
    if (found != drawings().end()) {
        found->second(painter);
    } else {
        // Fallback for unknown names: a 12 x 12 rounded square inset 2 units, drawn with the same
        // pen as real symbols.
        painter.drawRoundedRect(QRectF(2, 2, 12, 12), 3, 3);
        warnOnceOfMissingDrawing(name);
    }
    // Undoes the brush changes the drawings make, along with the transform, pen and hint set
    // above, leaving the caller's painter as it was.
    painter.restore();
}

SymbolWidget::SymbolWidget(std::string name, int side, QWidget* parent) : QWidget(parent), name_(std::move(name)) {
    // The widget is a fixed square, so paintSymbol's square fills it completely. The symbol name
    // also serves as the accessible name.
    setFixedSize(side, side);
    setAccessibleName(QString::fromStdString(name_));
}

void SymbolWidget::setName(const std::string& name) {
    // An unchanged name skips the repaint.
    if (name == name_) return;
    name_ = name;
    setAccessibleName(QString::fromStdString(name_));
    update();
}

SymbolView::SymbolView(std::string name, int size, bool secondary, QWidget* parent)
    : SymbolWidget(std::move(name), size, parent) {
    // setSecondaryTone is applied only when asked. paintEvent then reads the colour from the
    // palette's foreground role.
    if (secondary) setSecondaryTone(this);
}

void SymbolView::setAngle(double degrees) {
    if (degrees == angle_) return;
    angle_ = degrees;
    update();
}

void SymbolView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    auto color = palette().color(foregroundRole());
    // Rotation turns about the widget centre: move the origin there, rotate (positive degrees turn
    // clockwise on screen), then move back. paintSymbol centres its square in the same rect, so
    // the symbol turns in place. An angle of zero skips the transform.
    if (angle_ != 0) {
        auto centre = QRectF(rect()).center();
        painter.translate(centre);
        painter.rotate(angle_);
        painter.translate(-centre);
    }
    paintSymbol(painter, QRectF(rect()), name(), color);
}

SymbolTile::SymbolTile(std::string name, int side, int cornerRadius, QWidget* parent)
    : SymbolWidget(std::move(name), side, parent), radius_(cornerRadius) {}

void SymbolTile::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The backing uses the window text colour at 10% opacity, drawn behind a symbol in the full
    // colour.
    QColor fill = palette().color(QPalette::WindowText);
    fill.setAlphaF(0.1);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), radius_, radius_);
    painter.fillPath(shape, fill);
    // The symbol gets the middle 56% of the tile. A 40-wide tile insets 8.8 on each side, leaving
    // 22.4, so the box scales by 1.4. Width is used for both axes because the tile is a fixed
    // square.
    double inset = width() * 0.22;
    paintSymbol(painter, QRectF(rect()).adjusted(inset, inset, -inset, -inset), name(),
                palette().color(QPalette::WindowText));
}

// QIcon takes ownership of the engine.
QIcon symbolIcon(const std::string& name) { return QIcon(new SymbolEngine(name)); }

// True only for names with an entry in the table; the fallback square does not count.
bool hasSymbolDrawing(const std::string& name) { return drawings().count(name) > 0; }

// Returns a copy, taken under the lock, of every name painted so far without a drawing.
std::set<std::string> symbolsDrawnWithoutDrawing() {
    std::lock_guard lock(missingMutex);
    return missingDrawings;
}

} // namespace kivo

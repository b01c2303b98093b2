/*
 * Draws a white cube once per process and hands the image, or nothing when it cannot be allocated,
 * to the menu-bar icon. Each of three faces is cut into a 3-by-3 grid of inset tiles, whose
 * corners come from facePoint blending the face's four corners. drawMenuBarIcon caches that
 * result, and menuBarIcon shows it at scale 4, else a themed or hand-drawn cube symbol.
 */
#include "ui/MenuBarIcon.h"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <atomic>
#include <mutex>

namespace kivo {

namespace {
// Incremented only by draw(), which runs only inside drawMenuBarIcon's call_once.
std::atomic<int> drawCount{0};

struct Point {
    double x, y;
};
using Face = std::array<Point, 4>;

// Corners P0..P3 of the three visible faces, origin at the bottom left.
constexpr std::array<Face, 3> faces = {{
    {{{38, 73}, {71, 54}, {38, 35}, {5, 54}}}, // top
    {{{5, 54}, {38, 35}, {38, 1}, {5, 20}}},   // left
    {{{38, 35}, {71, 54}, {71, 20}, {38, 1}}}, // right
}};

constexpr int side = 76;

// Bilinear blend: u runs from P0 toward P1 and v from P0 toward P3. For example, u = v = 0.5 on
// the top face gives the corners' average, (38, 54).
Point facePoint(const Face& face, double u, double v) {
    auto blend = [&](double Point::*axis) {
        return face[0].*axis * (1 - u) * (1 - v) + face[1].*axis * u * (1 - v) + face[2].*axis * u * v +
               face[3].*axis * (1 - u) * v;
    };
    return {blend(&Point::x), blend(&Point::y)};
}

std::optional<QImage> draw() {
    ++drawCount;
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    // A failed allocation leaves a null image; returning nothing makes menuBarIcon fall back to
    // the symbol.
    if (image.isNull()) return std::nullopt;
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    // Drawing coordinates have y growing upwards from the bottom edge.
    painter.translate(0, side);
    painter.scale(1, -1);
    for (const auto& face : faces) {
        for (int r = 0; r < 3; ++r) {
            for (int c = 0; c < 3; ++c) {
                // Each tile spans 0.035 to 0.965 of its third, so neighbours leave transparent
                // seams. For example, column 1 covers u from 0.345 to 0.655.
                double u0 = (c + 0.035) / 3, u1 = (c + 0.965) / 3;
                double v0 = (r + 0.035) / 3, v1 = (r + 0.965) / 3;
                QPainterPath tile;
                tile.setFillRule(Qt::WindingFill);
                auto p = facePoint(face, u0, v0);
                tile.moveTo(p.x, p.y);
                p = facePoint(face, u1, v0);
                tile.lineTo(p.x, p.y);
                p = facePoint(face, u1, v1);
                tile.lineTo(p.x, p.y);
                p = facePoint(face, u0, v1);
                tile.lineTo(p.x, p.y);
                tile.closeSubpath();
                painter.fillPath(tile, Qt::white);
            }
        }
    }
    painter.end();
    return image;
}

QPixmap cubeSymbol() {
    // A plain filled cube, the stand-in for the system's "cube.fill" symbol.
    QPixmap pixmap(38, 38);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(Qt::white);
    QPolygonF hexagon({{19, 2}, {35, 10}, {35, 28}, {19, 36}, {3, 28}, {3, 10}});
    painter.drawPolygon(hexagon);
    pixmap.setDevicePixelRatio(2);
    return pixmap;
}
} // namespace

const std::optional<QImage>& drawMenuBarIcon() {
    // call_once lets concurrent first callers draw just once. The heap copy is never deleted, so
    // the returned reference stays valid until process exit.
    static std::once_flag once;
    static std::optional<QImage>* image = nullptr;
    std::call_once(once, [] { image = new std::optional<QImage>(draw()); });
    return *image;
}

int menuBarIconDrawCount() { return drawCount.load(); }

QIcon menuBarIcon() { return menuBarIcon(drawMenuBarIcon()); }

QIcon menuBarIcon(const std::optional<QImage>& image) {
    if (!image) return QIcon::fromTheme("cube.fill", QIcon(cubeSymbol()));
    auto pixmap = QPixmap::fromImage(*image);
    // Scale 4 shows the 76-pixel image at 19 points.
    pixmap.setDevicePixelRatio(4);
    return QIcon(pixmap);
}

} // namespace kivo

// Draws the application's Dock icon in its light and dark variants: a rounded tile with a geometric "k".
//
//   kivo-make-icons FOLDER      writes FOLDER/AppIcon.png and FOLDER/AppIconDark.png

#include <QDir>
#include <QImage>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QString>

#include <cstdio>

namespace {

// The canvas is 512 px square; the tile sits 40 px in from each edge, leaving 432 px.
constexpr int side = 512;

// The two ends of the tile's vertical gradient, the rim stroke, the two ends of the glyph's
// diagonal gradient and the shadow colour.
struct Palette {
    QColor tileTop, tileBottom, rim, glyphFrom, glyphTo, shadow;
};

QImage drawIcon(const Palette& palette) {
    QImage image(side, side, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::transparent);
    QPainter painter(&image);
    painter.setRenderHint(QPainter::Antialiasing);

    const QRectF tile(40, 40, side - 80, side - 80);
    const qreal radius = 96;

    // A soft shadow under the tile: translucent layers, each a little wider, add up to a blur.
    painter.setPen(Qt::NoPen);
    // Draws 13 layers (spread 24, 22, … 0), each at a tenth of the shadow's alpha and shifted 10
    // px down. The inner layers overlap most, so the shadow is darkest near the tile.
    for (int spread = 24; spread >= 0; spread -= 2) {
        QColor shade = palette.shadow;
        shade.setAlphaF(shade.alphaF() / 10);
        painter.setBrush(shade);
        // At spread 24 the rectangle runs from (28, 38) to (484, 494), and its radius grows by the
        // same half-spread so the corners stay concentric.
        painter.drawRoundedRect(tile.adjusted(-spread / 2.0, 10 - spread / 2.0, spread / 2.0, 10 + spread / 2.0),
                                radius + spread / 2.0, radius + spread / 2.0);
    }

    QLinearGradient fill(tile.topLeft(), tile.bottomLeft());
    fill.setColorAt(0, palette.tileTop);
    fill.setColorAt(1, palette.tileBottom);
    painter.setBrush(fill);
    painter.setPen(QPen(palette.rim, 3));
    // Inset by half of the 3 px pen so the rim stroke stays inside the tile.
    painter.drawRoundedRect(tile.adjusted(1.5, 1.5, -1.5, -1.5), radius, radius);

    QPainterPath glyph;
    // Three separate subpaths, started by moveTo: the stem and two diagonals.
    glyph.moveTo(196, 146);
    glyph.lineTo(196, 366);
    glyph.moveTo(206, 276);
    glyph.lineTo(318, 164);
    glyph.moveTo(250, 236);
    glyph.lineTo(326, 366);
    QLinearGradient accent(QPointF(170, 140), QPointF(340, 380));
    accent.setColorAt(0, palette.glyphFrom);
    accent.setColorAt(1, palette.glyphTo);
    // No brush, so the open strokes are only stroked, never filled.
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(QBrush(accent), 52, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.drawPath(glyph);
    return image;
}

} // namespace

int main(int argc, char** argv) {
    // Exits 2 on a usage error and 1 when the folder cannot be made or a file cannot be written.
    if (argc != 2) {
        std::fprintf(stderr, "usage: kivo-make-icons FOLDER\n");
        return 2;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    if (!QDir().mkpath(folder)) {
        std::fprintf(stderr, "kivo-make-icons: cannot create %s\n", argv[1]);
        return 1;
    }
    const Palette light{QColor(0xF6, 0xF8, 0xFC), QColor(0xD9, 0xE1, 0xEE), QColor(255, 255, 255, 200),
                        QColor(0x2F, 0x7B, 0xF6), QColor(0x7A, 0x5A, 0xF8), QColor(20, 30, 60, 90)};
    const Palette dark{QColor(0x33, 0x37, 0x40), QColor(0x15, 0x17, 0x1C), QColor(255, 255, 255, 40),
                       QColor(0x5A, 0xA2, 0xFF), QColor(0xA4, 0x8B, 0xFF), QColor(0, 0, 0, 140)};
    // Writes the light icon first and stops at the first failed save, which can leave the light
    // file written without the dark one.
    for (const auto& [name, palette] : {std::pair{"AppIcon", light}, std::pair{"AppIconDark", dark}}) {
        const QString file = folder + "/" + name + ".png";
        if (!drawIcon(palette).save(file, "PNG")) {
            std::fprintf(stderr, "kivo-make-icons: cannot write %s\n", qPrintable(file));
            return 1;
        }
    }
    return 0;
}

#include "mouse/pages/MouseCardParts.h"

#include "core/sounds/KIVOSounds.h"
#include "core/widgets/PageBlocks.h"
#include "core/widgets/Symbols.h"

#include <QHBoxLayout>
#include <QLocale>
#include <QSignalBlocker>

#include <cmath>

namespace kivo {

QFont headlineFont(QFont font) {
    font.setWeight(QFont::DemiBold);
    return font;
}

QFont scaledFont(QFont font, double factor) {
    font.setPointSizeF(font.pointSizeF() * factor);
    return font;
}

QLabel* secondaryText(const QString& text, double scale, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(scaledFont(label->font(), scale));
    label->setWordWrap(true);
    // A role rather than a colour, so the text follows the appearance.
    label->setForegroundRole(QPalette::PlaceholderText);
    return label;
}

SymbolLabel::SymbolLabel(const std::string& symbol, const QString& text, QWidget* parent) : QWidget(parent) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    icon_ = new QLabel(this);
    icon_->setProperty("symbol", QString::fromStdString(symbol));
    layout->addWidget(icon_);
    text_ = new QLabel(text, this);
    text_->setWordWrap(true);
    layout->addWidget(text_, 1);
    setTextFont(font());
}

void SymbolLabel::setTextFont(const QFont& font) {
    text_->setFont(font);
    const int size = QFontMetrics(font).height();
    icon_->setPixmap(symbolIcon(icon_->property("symbol").toString().toStdString()).pixmap(size, size));
}

GlassSurface* mouseCard(QWidget* parent) { return new GlassSurface(parent, 18); }

QString twoFractionDigits(double value) { return QLocale().toString(value, 'f', 2); }

QLabel* valueLabel(int width, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFixedWidth(width);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto font = label->font();
    font.setStyleHint(QFont::Monospace);
    label->setFont(font);
    return label;
}

ValueSlider::ValueSlider(double minimum, double maximum, KIVOSounds* sounds, QWidget* parent)
    : QSlider(Qt::Horizontal, parent) {
    setRange(static_cast<int>(std::lround(minimum * steps)), static_cast<int>(std::lround(maximum * steps)));
    connect(this, &QSlider::sliderPressed, this, [sounds] {
        if (sounds) sounds->play(SoundKind::control);
    });
    connect(this, &QSlider::valueChanged, this, [this](int position) {
        if (onChange) onChange(position / steps);
    });
}

double ValueSlider::value() const { return QSlider::value() / steps; }

void ValueSlider::showValue(double value) {
    if (isSliderDown()) return;
    QSignalBlocker blocker(this);
    setValue(static_cast<int>(std::lround(value * steps)));
}

void ValueSlider::moveTo(double value) { setValue(static_cast<int>(std::lround(value * steps))); }

} // namespace kivo

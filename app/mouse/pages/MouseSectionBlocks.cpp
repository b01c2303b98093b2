/*
 * Builds the shared pieces of the mouse cards: a padded glass card, font and tone helpers, a
 * symbol-led label, a reset button whose drawing depends on whether it is enabled, and a slider
 * row that maps values through a SliderScale. The slider row holds no value of its own. Its owner
 * calls show() with the controller's value on each redraw, which places the slider under a signal
 * blocker and re-enables or disables the reset button through setValues. User drags and reset
 * clicks go straight to the row's setter, so the row changes only when the owner redraws.
 */
#include "mouse/pages/MouseSectionBlocks.h"

#include "core/sounds/KIVOSounds.h"
#include "core/widgets/Symbols.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kivo {

// `content` is an out parameter: it receives the card's own layout so the caller can add rows to
// it. Top alignment keeps the rows at the top when the card is taller than they are.
GlassSurface* makeMouseCard(int spacing, QVBoxLayout*& content, QWidget* parent) {
    auto* card = new GlassSurface(parent, 18);
    card->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    content = new QVBoxLayout(card);
    content->setContentsMargins(16, 16, 16, 16);
    content->setSpacing(spacing);
    content->setAlignment(Qt::AlignTop);
    return card;
}

QFont headlineFont(QFont font) {
    font.setBold(true);
    return font;
}

QFont footnoteFont(QFont font) {
    // Footnote and caption scale the given size, e.g. a 13-point font becomes 11.05 points as a
    // footnote and 10.4 points as a caption.
    font.setPointSizeF(font.pointSizeF() * 0.85);
    return font;
}

QFont captionFont(QFont font) {
    font.setPointSizeF(font.pointSizeF() * 0.8);
    return font;
}

void setSecondaryTone(QLabel* label) { label->setForegroundRole(QPalette::PlaceholderText); }

void setTertiaryTone(QLabel* label) {
    // The secondary colour, faded: follows the palette without a colour of its own.
    label->setForegroundRole(QPalette::PlaceholderText);
    // The effect is parented to the label and fades the whole label, text and any background, to
    // 70% opacity on top of the placeholder colour.
    auto* fade = new QGraphicsOpacityEffect(label);
    fade->setOpacity(0.7);
    label->setGraphicsEffect(fade);
}

QWidget* symbolLabel(const char* symbol, const QString& text, const QFont& font, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    // The icon's side equals the font's line height, so the symbol is as tall as a line of its
    // text.
    const int side = QFontMetrics(font).height();
    auto* icon = new QLabel(row);
    icon->setPixmap(symbolIcon(symbol).pixmap(side, side));
    layout->addWidget(icon, 0, Qt::AlignVCenter);
    auto* label = new QLabel(text, row);
    // Named "text" so callers can reach the label inside the row through findChild.
    label->setObjectName("text");
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    layout->addWidget(label, 0, Qt::AlignVCenter);
    // The trailing stretch keeps icon and text packed at the leading edge however wide the row
    // grows.
    layout->addStretch(1);
    return row;
}

ResetToDefaultButton::ResetToDefaultButton(const QString& title, QWidget* parent) : QToolButton(parent) {
    setAutoRaise(true);
    setIcon(symbolIcon("arrow.counterclockwise"));
    setToolTip("Reset to default");
    setAccessibleName("Reset " + title);
    // Starting at (0, 0) leaves the button disabled, and so undrawn, until show() passes a value
    // away from the default.
    setValues(0, 0);
}

void ResetToDefaultButton::setValues(double value, double defaultValue) {
    // Enabled only when the gap reaches the tolerance: 1.00005 against a default of 1.0 stays
    // disabled, while 1.001 enables it.
    setEnabled(std::abs(value - defaultValue) >= tolerance);
}

void ResetToDefaultButton::paintEvent(QPaintEvent* event) {
    // At the default it keeps its place in the row but draws nothing.
    if (isEnabled()) QToolButton::paintEvent(event);
}

// position() does not clamp, so values outside the range give positions below 0 or above 1;
// value() clamps the position first. With low 0.5 and high 2.5, position(1.5) is 0.5 and
// value(1.2) is 2.5.
SliderScale linearScale(double low, double high) {
    return {
        [low, high](double value) { return (value - low) / (high - low); },
        [low, high](double position) { return low + std::clamp(position, 0.0, 1.0) * (high - low); },
    };
}

SettingSliderRow::SettingSliderRow(const QString& title, const QString& caption, SliderScale scale, double defaultValue,
                                   std::function<void(double)> set, KIVOSounds* sounds, QWidget* parent)
    : QWidget(parent), scale_(std::move(scale)), default_(defaultValue), set_(std::move(set)),
      title_(new QLabel(title, this)), slider_(new QSlider(Qt::Horizontal, this)), value_(new QLabel(this)),
      reset_(new ResetToDefaultButton(title, this)) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(3);
    auto* line = new QHBoxLayout();
    line->setSpacing(12);
    title_->setTextFormat(Qt::PlainText);
    title_->setFixedWidth(150);
    line->addWidget(title_);
    // With a resolution of 1000, a slider position of 500 stands for scale position 0.5.
    slider_->setRange(0, resolution);
    slider_->setAccessibleName(title);
    line->addWidget(slider_, 1);
    value_->setFixedWidth(72);
    value_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto digits = value_->font();
    digits.setStyleHint(QFont::Monospace);
    digits.setFamily("monospace");
    value_->setFont(digits);
    line->addWidget(value_);
    line->addWidget(reset_);
    stack->addLayout(line);
    if (!caption.isEmpty()) {
        caption_ = new QLabel(caption, this);
        caption_->setTextFormat(Qt::PlainText);
        caption_->setWordWrap(true);
        caption_->setFont(captionFont(caption_->font()));
        setTertiaryTone(caption_);
        // The indent is the title's fixed 150 plus the line's 12 spacing, so the caption starts
        // under the slider.
        caption_->setContentsMargins(162, 0, 0, 0);
        stack->addWidget(caption_);
    }

    connect(slider_, &QSlider::sliderPressed, this, [sounds] {
        if (sounds) sounds->play(SoundKind::control);
    });
    // Redraws block the slider's signals, so a move is always the user's.
    connect(slider_, &QSlider::valueChanged, this,
            [this](int position) { set_(scale_.value(static_cast<double>(position) / resolution)); });
    // Reset only hands the default to the setter; the row shows it once the owner redraws.
    connect(reset_, &QToolButton::clicked, this, [this] { set_(default_); });
}

void SettingSliderRow::show(double value, const QString& valueText, const QString& accessibleValue) {
    // While the user holds the slider it is left where it is, so a redraw does not pull it out
    // from under the drag.
    if (!slider_->isSliderDown()) {
        QSignalBlocker blocker(slider_);
        // Out-of-range values pin the slider to an end, and rounding picks the nearest step, e.g.
        // scale position 0.3337 becomes slider value 334.
        slider_->setValue(static_cast<int>(std::lround(std::clamp(scale_.position(value), 0.0, 1.0) * resolution)));
    }
    slider_->setAccessibleDescription(accessibleValue);
    value_->setText(valueText);
    reset_->setValues(value, default_);
}

void SettingSliderRow::setTitle(const QString& title) {
    title_->setText(title);
    slider_->setAccessibleName(title);
    reset_->setAccessibleName("Reset " + title);
}

} // namespace kivo

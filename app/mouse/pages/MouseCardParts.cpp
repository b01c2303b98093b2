/*
 * Building blocks shared by the Mouse page's cards: tone helpers, wrapped secondary labels, labels
 * led by a symbol, the card surface with its top-aligned stack, fixed-width titles and value
 * labels, and SettingSliderRow. SettingSliderRow puts a title, a slider, a value label, an
 * optional reset button and an optional caption into a TitledRowLayout, which decides whether the
 * title sits beside or above the controls. The row holds no value. show() pushes the owner's
 * current value into the slider, the labels and the reset button. Each slider move or reset goes
 * straight to the setter given at construction.
 */
#include "mouse/pages/MouseCardParts.h"

#include "core/sounds/KIVOSounds.h"
#include "core/widgets/Symbols.h"
#include "core/widgets/TitledRowLayout.h"
#include "mouse/pages/ResetToDefaultButton.h"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLocale>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>
#include <utility>

namespace kivo {

void setTertiaryTone(QWidget* widget) {
    // The secondary colour, faded no further than still reads on a glass card.
    setSecondaryTone(widget);
    auto* fade = new QGraphicsOpacityEffect(widget);
    fade->setOpacity(0.8);
    // Qt deletes any effect already set on the widget, so calling this twice leaves one fade; the
    // effect is also parented to the widget.
    widget->setGraphicsEffect(fade);
}

QLabel* secondaryText(const QString& text, const QFont& font, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    // Plain text keeps any markup-like characters in the message from being read as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(font);
    label->setWordWrap(true);
    setSecondaryTone(label);
    return label;
}

SymbolLabel::SymbolLabel(const std::string& symbol, const QString& text, const QFont& font, QWidget* parent,
                         bool secondary)
    : QWidget(parent), symbol_(new SymbolView(symbol, QFontMetrics(font).height(), secondary, this)),
      text_(new QLabel(text, this)) {
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(symbol_, 0, Qt::AlignVCenter);
    text_->setTextFormat(Qt::PlainText);
    text_->setWordWrap(true);
    text_->setFont(font);
    if (secondary) setSecondaryTone(text_);
    // Stretch 1 gives the text all the spare width, where it wraps, while the symbol keeps its own
    // size.
    layout->addWidget(text_, 1, Qt::AlignVCenter);
}

MouseCard::MouseCard(QWidget* parent) : GlassSurface(parent, 18) {
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

QVBoxLayout* MouseCard::stack(int horizontalPadding, int verticalPadding, int spacing) {
    // A card given more height than it needs keeps its content at the top, under a stretch rather than by
    // aligning the layout: an aligned layout is only as tall as it would be at its preferred width, which
    // squeezes rows that wrap on a narrow page.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(horizontalPadding, verticalPadding, horizontalPadding, verticalPadding);
    outer->setSpacing(0);
    auto* layout = new QVBoxLayout();
    layout->setSpacing(spacing);
    outer->addLayout(layout);
    outer->addStretch(1);
    return layout;
}

namespace {
class RowTitle : public QLabel {
  public:
    RowTitle(const QString& text, int width, QWidget* parent) : QLabel(text, parent), width_(width) {
        setTextFormat(Qt::PlainText);
        // Only a maximum is set, with no minimum, so a layout may shrink the title below `width`
        // on a narrow row.
        setMaximumWidth(width);
    }
    // The hint's width is always `width_`, whatever the text length, so titles in different rows
    // line up; the height is the label's own.
    QSize sizeHint() const override { return {width_, QLabel::sizeHint().height()}; }

  private:
    int width_;
};
} // namespace

QLabel* rowTitle(const QString& text, int width, QWidget* parent) { return new RowTitle(text, width, parent); }

// Uses the default locale, so 1.5 shows as "1.50" or "1,50" depending on the user's decimal
// separator.
QString twoFractionDigits(double value) { return QLocale().toString(value, 'f', 2); }

QLabel* valueLabel(int width, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFixedWidth(width);
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    // Digits of even width keep the label's text from shifting as the value changes.
    label->setFont(monospacedDigits(label->font()));
    return label;
}

SettingSliderRow::SettingSliderRow(const QString& title, const QString& caption, SliderScale scale,
                                   std::optional<double> defaultValue, std::function<void(double)> set,
                                   KIVOSounds* sounds, QWidget* parent, int valueWidth)
    : QWidget(parent), title_(rowTitle(title, 150, this)), slider_(new ValueSlider(std::move(scale), sounds, this)),
      value_(kivo::valueLabel(valueWidth, this)) {
    if (defaultValue)
        reset_ = new ResetToDefaultButton(
            title, *defaultValue, [set, value = *defaultValue] { set(value); }, this);
    auto* line = new QHBoxLayout();
    line->setSpacing(12);
    slider_->setAccessibleName(title);
    line->addWidget(slider_, 1);
    line->addWidget(value_);
    if (reset_) line->addWidget(reset_);
    if (!caption.isEmpty()) {
        caption_ = new QLabel(caption, this);
        caption_->setTextFormat(Qt::PlainText);
        caption_->setWordWrap(true);
        caption_->setFont(captionFont(caption_->font()));
        setTertiaryTone(caption_);
    }
    // The caption sits under the slider, wherever the title leaves it.
    layout_ = new TitledRowLayout(title_, line, caption_, this);
    // Assigned last because `set` is moved away here; the reset lambda already holds its own copy.
    slider_->onChange = std::move(set);
}

void SettingSliderRow::show(double value, const QString& valueText, const QString& accessibleValue) {
    slider_->showValue(value);
    slider_->setAccessibleDescription(accessibleValue);
    value_->setText(valueText);
    // The reset button is given every shown value as well, when the row has one.
    if (reset_) reset_->showValue(value);
}

// Asked of the layout at the current width, because the indent depends on whether the title sits
// beside the slider or above it.
int SettingSliderRow::controlsIndent() const { return layout_->controlsIndent(width()); }

void SettingSliderRow::setTitle(const QString& title) {
    title_->setText(title);
    // Keeps the slider's accessible name in step with the visible title, as the constructor set
    // it.
    slider_->setAccessibleName(title);
    if (reset_) reset_->setTitle(title);
}

} // namespace kivo

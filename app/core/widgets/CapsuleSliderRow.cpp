#include "core/widgets/CapsuleSliderRow.h"

#include "core/widgets/Symbols.h"

#include <QHBoxLayout>

namespace kivo {

CapsuleSliderRow::CapsuleSliderRow(const std::string& leadingSymbol, const std::string& trailingSymbol,
                                   const QString& accessibleName, KIVOSounds* sounds, bool compact, QWidget* parent)
    : GlassSurface(parent, -1), compact_(compact) {
    auto* layout = new QHBoxLayout(this);
    layout->setSpacing(9);
    if (compact)
        layout->setContentsMargins(10, 5, 10, 5);
    else
        layout->setContentsMargins(12, 8, 12, 8);

    leading_ = new SymbolView(leadingSymbol, 11, true, this);
    layout->addWidget(leading_, 0, Qt::AlignVCenter);

    slider_ = new ValueSlider(linearScale(0, 1, resolution), sounds, this);
    slider_->setSingleStep(resolution / 100);
    slider_->setPageStep(resolution / 10);
    slider_->setAccessibleName(accessibleName);
    // The large control is taller, so it is easier to grab.
    slider_->setMinimumHeight(compact ? 18 : 26);
    layout->addWidget(slider_, 1, Qt::AlignVCenter);

    trailing_ = new SymbolView(trailingSymbol, 16, true, this);
    layout->addWidget(trailing_, 0, Qt::AlignVCenter);

    slider_->onChange = [this](double value) { emit userChangedValue(value); };
}

double CapsuleSliderRow::value() const { return slider_->value(); }

void CapsuleSliderRow::setValue(double value) { slider_->showValue(value); }

} // namespace kivo

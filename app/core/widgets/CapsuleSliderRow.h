#pragma once

#include "core/widgets/PageBlocks.h"

#include <QString>

#include <string>

class QSlider;

namespace kivo {

class KIVOSounds;
class SymbolView;

// A slider over 0…1 between a small and a large symbol, on a capsule of glass: spacing 9, the symbols
// in the secondary style. The compact form (the menu-bar panel) has the regular control size and
// padding 10 by 5; the other form a large control and padding 12 by 8.
//
// Only the user changes the value through the row's signal: a value shown from state (setValue) emits
// nothing and plays nothing, so a view that shows what its controller publishes cannot feed back into it.
// When a drag on the slider starts, the control sound plays once.
class CapsuleSliderRow : public GlassSurface {
    Q_OBJECT
  public:
    // Slider positions per unit: fine enough that a drag shows no steps.
    static constexpr int resolution = 10000;

    // `sounds`, when given, must outlive the row.
    CapsuleSliderRow(const std::string& leadingSymbol, const std::string& trailingSymbol, const QString& accessibleName,
                     KIVOSounds* sounds, bool compact = true, QWidget* parent = nullptr);

    double value() const;
    // Shows a value from state, clamped to 0…1 (not a number shows 0); emits nothing.
    void setValue(double value);
    bool isCompact() const { return compact_; }

    QSlider* slider() const { return slider_; }
    SymbolView* leadingSymbol() const { return leading_; }
    SymbolView* trailingSymbol() const { return trailing_; }

  signals:
    // The user moved the slider (drag, click or key) to this value.
    void userChangedValue(double value);

  private:
    QSlider* slider_ = nullptr;
    SymbolView* leading_ = nullptr;
    SymbolView* trailing_ = nullptr;
    bool compact_;
};

} // namespace kivo

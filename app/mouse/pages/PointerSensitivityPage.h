#pragma once

#include "mouse/pages/MouseCardParts.h"

class QCheckBox;
class QLabel;

namespace kivo {

class InputRateChart;
class KIVOSounds;
class MouseController;
class ResetToDefaultButton;

// The pointer sensitivity card of the Mouse page: the switch and speed of the chosen mouse's pointer
// resolution, and the rate of movement events it sends with their recent history. It keeps no state of
// its own: it redraws from the controller on every change and calls only its operations.
class PointerSensitivityPage : public MouseCard {
  public:
    // `sounds`, when given, plays the toggle and control sounds.
    PointerSensitivityPage(MouseController& mouse, KIVOSounds* sounds, QWidget* parent = nullptr);

    QCheckBox* enabledSwitch() const { return enabled_; }
    ValueSlider* speedSlider() const { return speed_; }
    QLabel* speedValueLabel() const { return speedValue_; }
    ResetToDefaultButton* resetButton() const { return reset_; }
    QLabel* unavailableLabel() const { return unavailable_; }
    QLabel* rateLabel() const { return rate_; }
    InputRateChart* chart() const { return chart_; }

  private:
    void redraw();
    void redrawRate();

    MouseController& mouse_;
    QCheckBox* enabled_ = nullptr;
    ValueSlider* speed_ = nullptr;
    QLabel* speedValue_ = nullptr;
    ResetToDefaultButton* reset_ = nullptr;
    QLabel* unavailable_ = nullptr;
    QLabel* rate_ = nullptr;
    InputRateChart* chart_ = nullptr;
};

} // namespace kivo

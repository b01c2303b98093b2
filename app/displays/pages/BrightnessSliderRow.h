#pragma once

#include "common/DisplayRecord.h"

#include <QWidget>

namespace kivo {

class CapsuleSliderRow;
class DisplayController;
class KIVOSounds;

// One display's brightness slider, shared by the menu-bar panel (compact) and the Displays page. It
// shows the controller's published level for the display, else the fallback, and sends every change the
// user makes to DisplayController::setBrightness with remember set, so the display follows the drag.
// The row keeps no level of its own: sync() shows the published one again and calls no operation.
class BrightnessSliderRow : public QWidget {
  public:
    // `sounds`, when given, plays the control sound when a drag starts; it must outlive the row.
    BrightnessSliderRow(DisplayController& controller, DisplayRecord display, double fallback, bool compact,
                        KIVOSounds* sounds, QWidget* parent = nullptr);

    // Shows the controller's level for the display (else the fallback).
    void sync();
    // A newer record or fallback for the same display (the list was refreshed); shows it at once.
    void setDisplay(DisplayRecord display, double fallback);

    const DisplayRecord& display() const { return display_; }
    double fallback() const { return fallback_; }
    // The level the row shows.
    double value() const;
    CapsuleSliderRow* capsule() const { return capsule_; }

  private:
    DisplayController& controller_;
    DisplayRecord display_;
    double fallback_;
    CapsuleSliderRow* capsule_ = nullptr;
};

} // namespace kivo

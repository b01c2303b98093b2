#pragma once

#include "mouse/MouseEnhancements.h"
#include "mouse/pages/MouseSectionBlocks.h"

#include <QWidget>

class QCheckBox;

namespace kivo {

class ScrollPreview;

// The value texts of the three rows: "380 ms", "1.2×", and "Gentle", "Balanced" or "Firm".
QString glideDurationText(double seconds);
QString scrollBoostText(double acceleration);
QString brakingText(double brake);

// The Mouse page's card of smooth wheel scrolling: its switch, the preview of three quick wheel steps
// and the rows of glide duration, fast-scroll boost and braking. It shows the chosen mouse's record as
// the controller publishes it and changes it only through the controller, so a refused change springs
// back.
class SmoothScrollingPage : public QWidget {
  public:
    explicit SmoothScrollingPage(MouseSectionEnvironment environment, QWidget* parent = nullptr);

    QCheckBox* enabledSwitch() const { return enabled_; }
    ScrollPreview* preview() const { return preview_; }
    SettingSliderRow* durationRow() const { return duration_; }
    SettingSliderRow* boostRow() const { return boost_; }
    SettingSliderRow* brakingRow() const { return braking_; }

  private:
    void redraw();

    MouseController& mouse_;
    // The reset buttons' values.
    const MouseEnhancements defaults_;
    QCheckBox* enabled_ = nullptr;
    ScrollPreview* preview_ = nullptr;
    SettingSliderRow* duration_ = nullptr;
    SettingSliderRow* boost_ = nullptr;
    SettingSliderRow* braking_ = nullptr;
};

// The card for the Mouse page.
QWidget* makeSmoothScrollingSection(const MouseSectionEnvironment& environment, QWidget* parent);

} // namespace kivo

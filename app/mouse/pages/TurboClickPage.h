#pragma once

#include "mouse/MouseEnhancements.h"
#include "mouse/pages/MouseCardParts.h"

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kivo {

// The interval sliders' logarithmic scale: 5 ms at one end, 500 ms at the other, 50 ms in the middle.
double turboSliderPosition(double milliseconds);
double turboSliderValue(double position);

// "20 clicks per second", or "13–20 clicks per second" for a random interval with distinct bounds.
QString turboClickRateText(const MouseEnhancements& record);

// The Mouse page's card of turbo clicking: the buttons that repeat, the pause/resume binding, the
// interval (fixed or random between two bounds) and the click rate, with a notice and "Resume" while
// turbo clicking is paused. It shows the chosen mouse's record as the controller publishes it and
// changes it only through the controller, so a refused change springs back.
class TurboClickPage : public MouseCard {
  public:
    explicit TurboClickPage(MouseSectionEnvironment environment, QWidget* parent = nullptr);

    QWidget* pausedNotice() const { return paused_; }
    QPushButton* resumeButton() const { return resume_; }
    QCheckBox* leftSwitch() const { return left_; }
    QCheckBox* rightSwitch() const { return right_; }
    ShortcutRecorderView* recorder() const { return recorder_; }
    QCheckBox* randomSwitch() const { return random_; }
    SettingSliderRow* intervalRow() const { return interval_; }
    SettingSliderRow* maximumRow() const { return maximum_; }
    QLabel* rateLabel() const { return rate_; }

  protected:
    void resizeEvent(QResizeEvent* event) override;

  private:
    void redraw();
    // A switch of one button, added to the card's stack.
    QCheckBox* toggle(const QString& title, void (*apply)(MouseEnhancements&, bool), KIVOSounds* sounds,
                      QVBoxLayout* layout);

    MouseController& mouse_;
    QWidget* paused_ = nullptr;
    QPushButton* resume_ = nullptr;
    QCheckBox* left_ = nullptr;
    QCheckBox* right_ = nullptr;
    ShortcutRecorderView* recorder_ = nullptr;
    QCheckBox* random_ = nullptr;
    SettingSliderRow* interval_ = nullptr;
    SettingSliderRow* maximum_ = nullptr;
    QLabel* rate_ = nullptr;
};

// The card for the Mouse page.
QWidget* makeTurboClickSection(const MouseSectionEnvironment& environment, QWidget* parent);

} // namespace kivo

#pragma once

#include "common/DisplayRecord.h"
#include "common/Scheduler.h"

#include <QWidget>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;

namespace kivo {

class BrightnessSliderRow;
class DisplayController;
class KIVOSounds;
class RevealBox;

// The power switch is disabled while a display-tool run is in progress, and for a display that is on
// but cannot be turned off (no other display shows a picture): the last picture is never switched off
// from here. A display that is off can always be switched on.
bool powerSwitchEnabled(bool isWorking, bool displayOn, bool canTurnOff);

// One display's block in the menu-bar panel: its power switch and, while it is on, its brightness
// control switch and, while that is on and a level is known, its brightness slider. It shows the
// controller's state when the panel asks and calls the controller only for what the user does.
class PanelDisplayBlock : public QWidget {
  public:
    // `refreshPanel` redraws the whole panel after a user's change, so a refused change springs back.
    PanelDisplayBlock(DisplayController& controller, const DisplayRecord& record, Scheduler& main, KIVOSounds& sounds,
                      std::function<void()> refreshPanel, QWidget* parent = nullptr);

    // The display's record and name, when the list is new or changed.
    void setDisplay(const DisplayRecord& record, const std::string& name);
    // Shows the controller's state for the display; the first time without the slider's transition.
    void showState();
    std::uint32_t displayID() const { return record_.id; }

    QLabel* nameLabel() const { return name_; }
    QCheckBox* powerSwitch() const { return power_; }
    QWidget* brightnessControlRow() const { return controlRow_; }
    QCheckBox* brightnessControlSwitch() const { return control_; }
    // Holds the brightness slider; revealed() says whether it is in or on its way in.
    RevealBox* sliderBox() const { return sliderBox_; }
    BrightnessSliderRow* slider() const { return slider_; }

  private:
    DisplayController& controller_;
    std::function<void()> refreshPanel_;
    DisplayRecord record_;
    std::string identityKey_;
    std::string shownName_;
    QLabel* name_;
    QCheckBox* power_;
    QWidget* controlRow_;
    QCheckBox* control_;
    RevealBox* sliderBox_;
    BrightnessSliderRow* slider_;
    bool shown_ = false;
};

} // namespace kivo

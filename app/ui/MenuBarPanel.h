#pragma once

#include "common/DisplayRecord.h"
#include "common/Scheduler.h"
#include "platform/services/UserDefaults.h"
#include "ui/Controllers.h"

#include <nlohmann/json.hpp>

#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QVBoxLayout;

namespace kivo {

class AwakeTimerMenu;
class KIVOSounds;
class PanelCaption;
class PanelDisplayBlock;
class SettingsStatusLabel;
class SoundVolumeRow;
class Spinner;

struct MenuBarPanelEnvironment {
    // Changes of the sound settings are shown on it; the display blocks' transitions run on its clock.
    Scheduler& main;
    // Plays the switches' and sliders' sounds; its bank follows the panel's sound settings.
    KIVOSounds& sounds;
    // "Open kivo": makes the application regular and opens the window "main". "Quit": the quit procedure.
    std::function<void()> openMainWindow;
    std::function<void()> quit;
    // When given, gets what the panel shows (describe()) after it is shown and after each change shown.
    std::function<void(const nlohmann::json&)> publish = {};
};

// The content of the menu-bar item, a frameless popup under it: the interface sounds and their volume,
// a block per display, the Windows, keyboard, Keep Awake and Keep Awake + switches, the display and
// keyboard messages, and "Open kivo" and "Quit". It keeps no state of its own: it shows the display,
// keyboard and window controllers' published state and the stored sound settings, in place, each time
// one of them changes while it is on screen (never while hidden), and calls operations only for what
// the user does.
class MenuBarPanel : public QWidget {
  public:
    // Uses the display, keyboard and window controllers, which must outlive it.
    MenuBarPanel(const Controllers& controllers, MenuBarPanelEnvironment environment, QWidget* parent = nullptr);
    ~MenuBarPanel() override;

    // Shows the panel with its top edge at the anchor point, kept on the anchor's screen.
    void popUp(const QPoint& anchor);
    // Clicks the shown control with that accessibility label, as the user would; false when there is none.
    struct Press {
        bool pressed = false;
        // Why the control with the label cannot be pressed, when the only such one is disabled.
        std::optional<std::string> disabled;
    };
    Press press(const QString& label);
    // What the panel shows, control by control.
    nlohmann::json describe() const;

    QCheckBox* soundsSwitch() const { return soundsSwitch_; }
    QLabel* volumeText() const { return volumeText_; }
    SoundVolumeRow* volumeRow() const { return volumeRow_; }
    // The blocks in the order of the display list.
    std::vector<PanelDisplayBlock*> displayBlocks() const;
    PanelCaption* displaysPlaceholder() const { return displaysPlaceholder_; }
    QCheckBox* windowsSwitch() const { return windowsSwitch_; }
    QCheckBox* keyboardSwitch() const { return keyboardSwitch_; }
    QCheckBox* keepAwakeSwitch() const { return keepAwakeSwitch_; }
    QCheckBox* keepAwakePlusSwitch() const { return keepAwakePlusSwitch_; }
    AwakeTimerMenu* keepAwakeTimer() const { return keepAwakeTimer_; }
    AwakeTimerMenu* keepAwakePlusTimer() const { return keepAwakePlusTimer_; }
    QWidget* keepAwakePlusSpinner() const;
    PanelCaption* displayWarning() const { return displayWarning_; }
    // The warning with its triangle; shown while the warning is.
    QWidget* displayWarningRow() const { return displayWarningRow_; }
    PanelCaption* displayMessage() const { return displayMessage_; }
    PanelCaption* keyboardMessage() const { return keyboardMessage_; }
    SettingsStatusLabel* settingsStatusLabel() const { return settingsStatus_; }
    QPushButton* openButton() const { return open_; }
    QPushButton* quitButton() const { return quitButton_; }

  protected:
    void showEvent(QShowEvent* event) override;
    bool event(QEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

  private:
    // Takes the size of its content and stays within the anchor's screen, top edge at the anchor where
    // there is room.
    void fitOnScreen();
    void keepOnScreen();
    void showSoundSettings();
    void showControllers();
    void showDisplays();
    void published();

    Controllers controllers_;
    MenuBarPanelEnvironment env_;
    QCheckBox* soundsSwitch_ = nullptr;
    QLabel* volumeText_ = nullptr;
    SoundVolumeRow* volumeRow_ = nullptr;
    QWidget* displayArea_ = nullptr;
    QVBoxLayout* displayLayout_ = nullptr;
    PanelCaption* displaysPlaceholder_ = nullptr;
    std::map<std::uint32_t, PanelDisplayBlock*> blocks_;
    // The list the blocks were laid out for, so a change of levels alone leaves the layout alone; none
    // when the panel opens, so the blocks follow the list afresh even when it is now empty.
    std::optional<std::vector<DisplayRecord>> laidOut_;
    std::vector<std::uint32_t> order_;
    QCheckBox* windowsSwitch_ = nullptr;
    QCheckBox* keyboardSwitch_ = nullptr;
    QCheckBox* keepAwakeSwitch_ = nullptr;
    QCheckBox* keepAwakePlusSwitch_ = nullptr;
    AwakeTimerMenu* keepAwakeTimer_ = nullptr;
    AwakeTimerMenu* keepAwakePlusTimer_ = nullptr;
    Spinner* keepAwakePlusSpinner_ = nullptr;
    QWidget* displayWarningRow_ = nullptr;
    PanelCaption* displayWarning_ = nullptr;
    PanelCaption* displayMessage_ = nullptr;
    PanelCaption* keyboardMessage_ = nullptr;
    SettingsStatusLabel* settingsStatus_ = nullptr;
    QPushButton* open_ = nullptr;
    QPushButton* quitButton_ = nullptr;
    std::optional<QPoint> anchor_;
    bool publishPending_ = false;
    nlohmann::json lastPublished_;
    // Tasks posted to the main queue hold it weakly: it goes with the panel, so a task that runs later
    // finds it gone and leaves the panel alone.
    std::shared_ptr<const bool> alive_ = std::make_shared<const bool>(true);
    platform::UserDefaults::Observation soundSettingsObservation_;
};

} // namespace kivo

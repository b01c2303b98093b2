#pragma once

#include "common/DisplayRecord.h"
#include "common/Scheduler.h"
#include "core/widgets/PageBlocks.h"

#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

class QAbstractAnimation;
class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QSlider;
class QToolButton;
class QVBoxLayout;

namespace kivo {

class BrightnessSliderRow;
class DisplayController;
class KIVOSounds;
class SymbolTile;
class ValueSlider;

// Hands an address to the system, which opens it; false when it could not.
using OpenURL = std::function<bool(const std::string& url)>;

// The system settings pane of the displays.
inline constexpr const char* displaySettingsURL = "x-apple.systempreferences:com.apple.Displays-Settings.extension";
// Opens that pane through `openURL`; nothing happens without one.
inline void openDisplaySettings(const OpenURL& openURL) {
    if (openURL) openURL(displaySettingsURL);
}

// The back-end badge, then "EDR/XDR" and "DDC" when they apply.
std::vector<std::string> displayBadges(const DisplayRecord& display, const std::set<std::uint32_t>& extendedCapableIDs,
                                       const std::set<std::uint32_t>& softwareBrightnessIDs,
                                       const std::map<std::uint32_t, DDCControlsReport>& ddcReports);
// "ID 3 · VID 0610 · PID A112 · Serial 0 · Origin -1920, 0".
std::string displayIdentifierLine(const DisplayRecord& display);
// A DDC reading as a slider position: current / max within 0…1, 0 when the maximum is below 1.
double deviceControlFraction(const DDCControlReading& reading);
// The resolution choices: the modes usable for the desktop and the current one, largest first (width,
// then height, then refresh rate).
std::vector<DisplayMode> resolutionChoices(const DisplayRecord& display);

// A slider row of the DDC block: a title, a slider over 0…1 and the value as a percentage.
class DeviceLevelRow : public QWidget {
  public:
    // `sounds`, when given, plays the control sound when the user starts to move the slider.
    DeviceLevelRow(const QString& title, KIVOSounds* sounds, QWidget* parent = nullptr);
    // Shows a value from state; emits nothing.
    void setFraction(double fraction);
    ValueSlider* slider() const { return slider_; }
    QLabel* percentLabel() const { return percent_; }

  private:
    ValueSlider* slider_;
    QLabel* percent_;
};

// One display's card: header with badges and the on/off switch; the brightness switch and slider, and
// the folded details, while the display is on. Reads everything from the controller on redraw().
class DisplayCard : public GlassSurface {
  public:
    DisplayCard(DisplayController& controller, DisplayRecord display, KIVOSounds* sounds, OpenURL openURL,
                QWidget* parent = nullptr);

    // What every card of one redraw shares: the names shown for the displays.
    struct Context {
        std::map<std::uint32_t, std::string> names;
    };
    void redraw(const DisplayRecord& display, const Context& context);
    const DisplayRecord& display() const { return display_; }

    SymbolTile* icon() const { return icon_; }
    QLabel* nameLabel() const { return name_; }
    // The badge texts, in order.
    QStringList badgeTexts() const;
    QCheckBox* powerSwitch() const { return power_; }
    QCheckBox* brightnessSwitch() const { return brightnessControl_; }
    // Nothing until the slider was first shown.
    BrightnessSliderRow* brightnessRow() const { return brightnessRow_; }
    // Whether the slider is shown or on its way in (a slider on its way out is not).
    bool showsBrightnessRow() const;
    QToolButton* disclosure() const { return disclosure_; }
    QWidget* details() const { return details_; }
    QComboBox* resolutionPicker() const { return resolution_; }
    QComboBox* mirrorPicker() const { return mirror_; }
    QLabel* rotationLabel() const { return rotation_; }
    QPushButton* settingsButton() const { return settingsButton_; }
    QWidget* deviceControls() const { return ddc_; }
    DeviceLevelRow* contrastRow() const { return contrast_; }
    DeviceLevelRow* volumeRow() const { return volume_; }
    QWidget* inputRow() const { return inputRow_; }
    QComboBox* inputPicker() const { return input_; }
    QCheckBox* displayPowerSwitch() const { return displayPower_; }
    QLabel* deviceNote() const { return note_; }
    QLabel* identifierLabel() const { return identifiers_; }

  private:
    void buildDetails(KIVOSounds* sounds);
    void redrawDetails(const Context& context);
    void redrawDeviceControls();
    // After a user's change: a change the controller refused springs back.
    void resync();
    // Brings the slider in or takes it out, with a short fade and slide while the card is on screen.
    void showBrightnessRow(bool shown);

    DisplayController& controller_;
    DisplayRecord display_;
    KIVOSounds* sounds_;
    OpenURL openURL_;
    Context context_;
    QVBoxLayout* layout_ = nullptr;
    SymbolTile* icon_ = nullptr;
    QLabel* name_ = nullptr;
    QWidget* badges_ = nullptr;
    QCheckBox* power_ = nullptr;
    QCheckBox* brightnessControl_ = nullptr;
    BrightnessSliderRow* brightnessRow_ = nullptr;
    bool brightnessRowShown_ = false;
    QPointer<QAbstractAnimation> brightnessRowMotion_;
    QToolButton* disclosure_ = nullptr;
    QWidget* details_ = nullptr;
    QComboBox* resolution_ = nullptr;
    QComboBox* mirror_ = nullptr;
    QLabel* rotation_ = nullptr;
    QPushButton* settingsButton_ = nullptr;
    QWidget* ddc_ = nullptr;
    DeviceLevelRow* contrast_ = nullptr;
    DeviceLevelRow* volume_ = nullptr;
    QWidget* inputRow_ = nullptr;
    QComboBox* input_ = nullptr;
    QCheckBox* displayPower_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* identifiers_ = nullptr;
};

// The Displays page: a card per display of the controller's list, an empty state when there is none,
// and the controller's message. It keeps no state of its own but the cards' folded details: it redraws
// from the controller on every change and calls an operation only for what the user did. Becoming the
// visible page lists the displays again.
class DisplaysPanelView : public QWidget {
  public:
    // `sounds`, when given, plays the toggle and control sounds; `openURL` opens the settings pane.
    DisplaysPanelView(DisplayController& controller, Scheduler& mainQueue, KIVOSounds* sounds, OpenURL openURL,
                      QWidget* parent = nullptr);

    // The cards in the list's order.
    std::vector<DisplayCard*> cards() const;
    DisplayCard* card(std::uint32_t displayID) const;
    QWidget* emptyState() const { return empty_; }
    QWidget* warningRow() const { return warningRow_; }
    QLabel* warningLabel() const { return warning_; }
    QWidget* messageRow() const { return messageRow_; }
    QLabel* messageLabel() const { return message_; }

  private:
    void redraw();
    // The message under the card of the display it answers, else at the foot of the page.
    void placeMessage();

    DisplayController& controller_;
    KIVOSounds* sounds_;
    OpenURL openURL_;
    QVBoxLayout* cardsLayout_ = nullptr;
    QVBoxLayout* footLayout_ = nullptr;
    std::map<std::uint32_t, DisplayCard*> cards_;
    std::vector<std::uint32_t> order_;
    std::vector<DisplayRecord> namedDisplays_;
    std::map<std::uint32_t, std::string> names_;
    QWidget* empty_ = nullptr;
    QWidget* warningRow_ = nullptr;
    QLabel* warning_ = nullptr;
    QWidget* messageRow_ = nullptr;
    QLabel* message_ = nullptr;
};

// The Displays page for the main window's page host: the view in a vertical scroll area.
QWidget* makeDisplaysPage(DisplayController& controller, Scheduler& mainQueue, KIVOSounds* sounds, OpenURL openURL,
                          QWidget* parent = nullptr);

} // namespace kivo

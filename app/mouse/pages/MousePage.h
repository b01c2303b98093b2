#pragma once

#include "common/Scheduler.h"
#include "core/services/PermissionsModel.h"
#include "mouse/MouseDeviceNames.h"
#include "mouse/MouseDevices.h"

#include <QString>
#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QCheckBox;
class QComboBox;
class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace kivo {

class KIVOSounds;
class MouseController;
class PointerSensitivityPage;
class SettingSliderRow;

// Makes one section of the page inside the given parent.
using MousePageSection = std::function<QWidget*(QWidget* parent)>;

struct MousePageEnvironment {
    MouseController& mouse;
    PermissionsModel& permissions;
    // The page's activity actions run on it.
    Scheduler& main;
    // Plays the sounds of the switches and sliders when given.
    KIVOSounds* sounds = nullptr;
    // Hands a System Settings address to the system.
    std::function<bool(const std::string& url)> openURL = {};
    // The smooth-scrolling and turbo-click sections, below the scrolling card; an empty one leaves its
    // place empty.
    MousePageSection smoothScrolling = {};
    MousePageSection turboClick = {};
};

// One entry of the mouse picker: the selection key it stands for and its text.
struct MousePickerItem {
    std::string key;
    std::string text;
    bool operator==(const MousePickerItem&) const = default;
};

// The picker's entries: the placeholder while nothing is chosen, every listed mouse, and a chosen mouse
// that is not listed (by its remembered name, marked disconnected).
std::vector<MousePickerItem> mousePickerItems(const std::vector<MouseDevice>& devices, const std::string& selected,
                                              const MouseDeviceNames& memory);

// The three lines of a mouse's diagnostics block: name, transport with vendor and product, registry
// with location and acceleration.
std::vector<std::string> mouseDiagnosticsLines(const MouseDevice& device);

// The Mouse page's content: the chosen mouse with its picker and permission banners, pointer
// acceleration, pointer sensitivity, wheel speed and direction, the smooth-scrolling and turbo-click
// sections, diagnostics of the connected mice, profile import and export, and the latest messages. It
// keeps no state: it redraws from the controller and the permissions on every change and calls only the
// controller's operations, so a refused change springs back. While it is the visible page the
// controller checks its state again and the input-rate monitor runs.
class MousePage : public QWidget {
  public:
    // A permission banner and its button.
    struct Banner {
        QWidget* row = nullptr;
        QLabel* text = nullptr;
        QPushButton* openSettings = nullptr;
    };

    explicit MousePage(MousePageEnvironment environment, QWidget* parent = nullptr);

    QComboBox* devicePicker() const { return picker_; }
    const Banner& inputMonitoringBanner() const { return inputMonitoringBanner_; }
    const Banner& accessibilityBanner() const { return accessibilityBanner_; }
    QCheckBox* accelerationSwitch() const { return acceleration_; }
    PointerSensitivityPage* sensitivity() const { return sensitivity_; }
    SettingSliderRow* verticalSpeed() const { return vertical_; }
    SettingSliderRow* horizontalSpeed() const { return horizontal_; }
    QCheckBox* invertVerticalSwitch() const { return invertVertical_; }
    QCheckBox* invertHorizontalSwitch() const { return invertHorizontal_; }
    // The cards and sections in page order (an empty section place holds nothing).
    std::vector<QWidget*> items() const;
    QToolButton* diagnosticsToggle() const { return diagnosticsToggle_; }
    QWidget* diagnosticsContent() const { return diagnosticsContent_; }
    // The texts of the diagnostics, in order.
    QStringList diagnosticsTexts() const;
    QPushButton* importButton() const { return import_; }
    QPushButton* exportButton() const { return export_; }
    // Each is hidden while it has nothing to say.
    QWidget* warningRow() const { return warningRow_; }
    QLabel* warningLabel() const { return warning_; }
    QWidget* messageRow() const { return messageRow_; }
    QLabel* messageLabel() const { return message_; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    QWidget* makeDeviceCard();
    Banner makeBanner(const QString& text, PermissionsModel::Kind kind, QWidget* parent);
    QWidget* makePointerCard();
    QWidget* makeScrollingCard();
    SettingSliderRow* makeSliderRow(const QString& title, std::function<void(double)> setter, QWidget* parent);
    QWidget* makeDiagnosticsCard();
    QWidget* makeProfilesCard();
    QWidget* makeNote(const std::string& symbol, QLabel*& label);
    void becameActive();
    // Puts the warning under the card last acted in and scrolls it into view.
    void showWarningByActedItem();
    void redraw();
    void redrawPicker();
    void redrawDiagnostics();

    MousePageEnvironment env_;
    std::vector<QWidget*> items_;
    QVBoxLayout* column_ = nullptr;
    QWidget* actedItem_ = nullptr;
    QComboBox* picker_ = nullptr;
    Banner inputMonitoringBanner_;
    Banner accessibilityBanner_;
    QCheckBox* acceleration_ = nullptr;
    PointerSensitivityPage* sensitivity_ = nullptr;
    SettingSliderRow* vertical_ = nullptr;
    SettingSliderRow* horizontal_ = nullptr;
    QCheckBox* invertVertical_ = nullptr;
    QCheckBox* invertHorizontal_ = nullptr;
    QToolButton* diagnosticsToggle_ = nullptr;
    QWidget* diagnosticsContent_ = nullptr;
    // The devices the diagnostics were last built from, so frequent redraws (each input-rate sample)
    // rebuild them only when the list changed.
    std::vector<MouseDevice> diagnosedDevices_;
    bool diagnosticsBuilt_ = false;
    QPushButton* import_ = nullptr;
    QPushButton* export_ = nullptr;
    QWidget* warningRow_ = nullptr;
    QLabel* warning_ = nullptr;
    QWidget* messageRow_ = nullptr;
    QLabel* message_ = nullptr;
};

// The Mouse page for the main window's page host: the page in a vertical scroll area.
QWidget* makeMousePage(MousePageEnvironment environment, QWidget* parent = nullptr);

} // namespace kivo

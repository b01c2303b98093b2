#pragma once

#include "common/Scheduler.h"

#include <QWidget>

class QCheckBox;
class QComboBox;
class QLabel;

namespace kivo {

class KeyboardAutomationController;
class KIVOSounds;
class LabeledRow;

// The Keyboard page: one card with the automation's switch, the external keyboard, the switch mode, a
// status line, the two layouts and the controller's messages. It keeps no state of its own: it redraws
// from the controller on every change and calls only the controller's operations, and only for what the
// user did, so redrawing never writes a setting.
class KeyboardAutomationView : public QWidget {
  public:
    // Why the switch (while off) and the layout pickers cannot be used, here and in the panel.
    static constexpr const char* layoutsUnlistedReason = "The keyboard layouts could not be listed.";

    // `sounds`, when given, plays the toggle sound for the switch.
    KeyboardAutomationView(KeyboardAutomationController& controller, Scheduler& mainQueue, KIVOSounds* sounds,
                           QWidget* parent = nullptr);

    // The status line's text while the automation is on.
    static QString statusText(const KeyboardAutomationController& controller);

    QCheckBox* enabledSwitch() const { return enabled_; }
    QComboBox* devicePicker() const { return devices_; }
    QComboBox* modePicker() const { return modes_; }
    QComboBox* disconnectedLayoutPicker() const { return disconnectedLayout_; }
    QComboBox* connectedLayoutPicker() const { return connectedLayout_; }
    LabeledRow* disconnectedLayoutRow() const { return disconnectedRow_; }
    LabeledRow* connectedLayoutRow() const { return connectedRow_; }
    // Each is hidden while it has nothing to say.
    QWidget* deviceMessageRow() const { return deviceMessageRow_; }
    QLabel* deviceMessageLabel() const { return deviceMessage_; }
    QWidget* statusRow() const { return statusRow_; }
    QLabel* statusLabel() const { return status_; }
    QWidget* messageRow() const { return messageRow_; }
    QLabel* messageLabel() const { return message_; }

  private:
    void redraw();
    void fillLayoutPicker(QComboBox* picker, const std::string& selected);

    KeyboardAutomationController& controller_;
    QCheckBox* enabled_ = nullptr;
    QComboBox* devices_ = nullptr;
    QComboBox* modes_ = nullptr;
    QComboBox* disconnectedLayout_ = nullptr;
    QComboBox* connectedLayout_ = nullptr;
    LabeledRow* disconnectedRow_ = nullptr;
    LabeledRow* connectedRow_ = nullptr;
    QWidget* deviceMessageRow_ = nullptr;
    QLabel* deviceMessage_ = nullptr;
    QWidget* statusRow_ = nullptr;
    QLabel* status_ = nullptr;
    QWidget* messageRow_ = nullptr;
    QLabel* message_ = nullptr;
};

// The Keyboard page for the main window's page host: the view in a vertical scroll area.
QWidget* makeKeyboardPage(KeyboardAutomationController& controller, Scheduler& mainQueue, KIVOSounds* sounds,
                          QWidget* parent = nullptr);

} // namespace kivo

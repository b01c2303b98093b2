#pragma once

#include "core/base/NotificationCenter.h"
#include "core/widgets/ValueSlider.h"
#include "windows/DockSettingsModel.h"

#include <QWidget>

#include <memory>

class QCheckBox;
class QLabel;
class QToolButton;

namespace kivo {

class KIVOSounds;

// The Dock's rows of the Windows page: "Hide the Dock automatically" and, below it, the show delay and
// the animation time, each with its value and a reset to the Dock's default. It makes its own model and
// reads the Dock's preferences again whenever the application becomes active (the delegate's
// notification). The tuning rows are disabled while automatic hiding is off.
class DockSettingsView : public QWidget {
  public:
    // One slider row.
    struct Row {
        ValueSlider* slider = nullptr;
        QLabel* value = nullptr;
        QToolButton* reset = nullptr;
    };
    // Sliders work in hundredths of a second.
    static constexpr int sliderScale = 100;
    // Why the timings cannot be changed while automatic hiding is off.
    static constexpr const char* tuningNeedsAutohide = "Turn on Hide the Dock automatically to tune it.";

    // `notifications`, when given, tells when the application becomes active.
    DockSettingsView(DockSettingsEnvironment environment, KIVOSounds* sounds, NotificationCenter* notifications,
                     QWidget* parent = nullptr);
    ~DockSettingsView() override;

    // "Default", or the value with two fraction digits and " s" in the user's locale.
    static QString valueText(const std::optional<double>& value);

    DockSettingsModel& model() const { return *model_; }
    QCheckBox* autohideSwitch() const { return autohide_; }
    QWidget* tuningBlock() const { return tuning_; }
    // The model's message: a change the Dock's preferences did not take.
    QWidget* messageRow() const { return messageRow_; }
    QLabel* messageLabel() const { return message_; }
    const Row& delayRow() const { return delay_; }
    const Row& animationRow() const { return animation_; }

  private:
    Row makeRow(const QString& title, const char* symbol, double maximum, const std::string& key, bool delay,
                KIVOSounds* sounds);
    void redraw();

    std::unique_ptr<DockSettingsModel> model_;
    QCheckBox* autohide_ = nullptr;
    QWidget* tuning_ = nullptr;
    QWidget* messageRow_ = nullptr;
    QLabel* message_ = nullptr;
    Row delay_;
    Row animation_;
    NotificationCenter::Observation becameActive_;
};

} // namespace kivo

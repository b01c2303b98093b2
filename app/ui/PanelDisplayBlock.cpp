/*
 * Shows one display in the menu-bar panel: a power switch named after the display, a
 * brightness-control switch, and a brightness slider inside a reveal box. setDisplay takes the
 * record and name that the panel lists, and showState reads the controller's current state and
 * sets only what differs. A click on either switch goes to the controller, then refreshPanel lets
 * the panel show the result. The slider is revealed only while the display is on, its brightness
 * control is enabled and a level is known for it.
 */
#include "ui/PanelDisplayBlock.h"

#include "core/widgets/KeptFocus.h"
#include "core/widgets/SoundToggle.h"
#include "displays/DisplayController.h"
#include "displays/pages/BrightnessSliderRow.h"
#include "ui/PanelRows.h"
#include "ui/RevealBox.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>

namespace kivo {

// While the controller is working nothing can be switched; an off display can always be turned on,
// while an on display can be turned off only if allowed: working false, on true, canTurnOff false
// gives false.
bool powerSwitchEnabled(bool isWorking, bool displayOn, bool canTurnOff) {
    if (isWorking) return false;
    return !displayOn || canTurnOff;
}

PanelDisplayBlock::PanelDisplayBlock(DisplayController& controller, const DisplayRecord& record, Scheduler& main,
                                     KIVOSounds& sounds, std::function<void()> refreshPanel, QWidget* parent)
    : QWidget(parent), controller_(controller), refreshPanel_(std::move(refreshPanel)), record_(record) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(7);

    auto* powerRow = new QWidget(this);
    name_ = new QLabel(powerRow);
    name_->setTextFormat(Qt::PlainText);
    power_ = panelSwitch(QString(), powerRow);
    panelRow(powerRow, "display", name_, 8, 8)->addWidget(power_, 0, Qt::AlignVCenter);
    layout->addWidget(powerRow);

    controlRow_ = new QWidget(this);
    control_ = panelSwitch(QString(), controlRow_);
    panelRow(controlRow_, "sun.max", new QLabel("Brightness control", controlRow_), 8, 8)
        ->addWidget(control_, 0, Qt::AlignVCenter);
    // Hidden until showState finds the display on.
    controlRow_->hide();
    layout->addWidget(controlRow_);

    const auto& levels = controller_.brightness();
    auto level = levels.find(record.id);
    // A display the controller has no level for starts at 1.0.
    slider_ = new BrightnessSliderRow(controller_, record, level != levels.end() ? level->second : 1.0, true, &sounds);
    sliderBox_ = new RevealBox(slider_, main, this);
    layout->addWidget(sliderBox_);

    // Only what the user does reaches the controller: clicked never comes from showState().
    connectSoundToggle(power_, this, &sounds, [this](bool on) {
        controller_.setDisplayEnabled(record_, on);
        refreshPanel_();
    });
    connectSoundToggle(control_, this, &sounds, [this](bool on) {
        controller_.setBrightnessControlEnabled(on, record_);
        refreshPanel_();
    });
}

void PanelDisplayBlock::setDisplay(const DisplayRecord& record, const std::string& name) {
    const auto& levels = controller_.brightness();
    auto level = levels.find(record.id);
    // shown_ is false until the first showState, so the first setDisplay always takes the record,
    // even one equal to the constructor's.
    if (!shown_ || record != record_) {
        record_ = record;
        identityKey_ = record.identityKey();
        // The slider names its display, which reads the window system: only for a new record.
        slider_->setDisplay(record, level != levels.end() ? level->second : slider_->fallback());
    }
    // The name is compared on its own, so renaming a display updates the labels without resetting
    // the slider.
    if (name != shownName_) {
        shownName_ = name;
        auto title = QString::fromStdString(name);
        name_->setText(title);
        power_->setAccessibleName(title);
        control_->setAccessibleName("Brightness control for " + title);
    }
}

void PanelDisplayBlock::showState() {
    // Runs on every published change (each frame of a brightness change): only what changed is set.
    const bool known = controller_.brightness().count(record_.id) > 0;
    slider_->sync();
    const bool on = controller_.isDisplayOn(record_);
    const auto refusal = controller_.turnOffRefusal(record_);
    // A turn-off refusal makes canTurnOff false.
    showToggle(power_, on, powerSwitchEnabled(controller_.isWorking(), on, !refusal));
    // The reason, for the pointer and for assistive technology alike.
    const auto reason = QString::fromStdString(refusal.value_or(std::string()));
    if (power_->toolTip() != reason) {
        power_->setToolTip(reason);
        power_->setAccessibleDescription(reason);
    }
    const bool controlOn = !controller_.brightnessDisabledKeys().count(identityKey_);
    // The control row shows while the display is on; setVisible is called only when the state
    // actually differs.
    if (controlRow_->isHidden() == on) controlRow_->setVisible(on);
    // The brightness-control switch is always enabled, whatever the power state.
    showToggle(control_, controlOn, true);
    // shown_ is false on the first call only, so the first reveal is passed a different second
    // argument from later ones.
    sliderBox_->setRevealed(on && controlOn && known, shown_);
    shown_ = true;
}

} // namespace kivo

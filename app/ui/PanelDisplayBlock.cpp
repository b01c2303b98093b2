#include "ui/PanelDisplayBlock.h"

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

int displaysShowingAnImage(const DisplayController& controller) {
    const auto& displays = controller.displays();
    return static_cast<int>(std::count_if(displays.begin(), displays.end(), [&](const DisplayRecord& display) {
        return controller.isDisplayOn(display);
    }));
}

bool powerSwitchEnabled(bool isWorking, bool displayOn, int displaysOn) {
    if (isWorking) return false;
    return !displayOn || displaysOn >= 2;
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
    power_ = panelSwitch(QString(), sounds, powerRow);
    panelRow(powerRow, "display", name_, 8, 8)->addWidget(power_, 0, Qt::AlignVCenter);
    layout->addWidget(powerRow);

    controlRow_ = new QWidget(this);
    control_ = panelSwitch(QString(), sounds, controlRow_);
    panelRow(controlRow_, "sun.max", new QLabel("Brightness control", controlRow_), 8, 8)
        ->addWidget(control_, 0, Qt::AlignVCenter);
    controlRow_->hide();
    layout->addWidget(controlRow_);

    const auto& levels = controller_.brightness();
    auto level = levels.find(record.id);
    slider_ = new BrightnessSliderRow(controller_, record, level != levels.end() ? level->second : 1.0, true, &sounds);
    sliderBox_ = new RevealBox(slider_, main, this);
    layout->addWidget(sliderBox_);

    // Only what the user does reaches the controller: clicked never comes from showDisplay().
    connect(power_, &QCheckBox::clicked, this, [this](bool on) {
        controller_.setDisplayEnabled(record_, on);
        refreshPanel_();
    });
    connect(control_, &QCheckBox::clicked, this, [this](bool on) {
        controller_.setBrightnessControlEnabled(on, record_);
        refreshPanel_();
    });
}

void PanelDisplayBlock::showDisplay(const DisplayRecord& record, const std::string& name, int displaysOn) {
    record_ = record;
    const auto& levels = controller_.brightness();
    auto level = levels.find(record.id);
    const bool known = level != levels.end();
    // The slider names its display, which reads the window system: only for a new record.
    if (record != slider_->display())
        slider_->setDisplay(record, known ? level->second : slider_->fallback());
    else
        slider_->sync();
    auto title = QString::fromStdString(name);
    if (name_->text() != title) {
        name_->setText(title);
        power_->setAccessibleName(title);
        control_->setAccessibleName("Brightness control for " + title);
    }
    const bool on = controller_.isDisplayOn(record);
    {
        QSignalBlocker blocker(power_);
        power_->setChecked(on);
    }
    power_->setEnabled(powerSwitchEnabled(controller_.isWorking(), on, displaysOn));

    const bool controlOn = !controller_.brightnessDisabledKeys().count(record.identityKey());
    controlRow_->setVisible(on);
    {
        QSignalBlocker blocker(control_);
        control_->setChecked(controlOn);
    }
    sliderBox_->setRevealed(on && controlOn && known, shown_);
    shown_ = true;
}

} // namespace kivo

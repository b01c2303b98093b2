/*
 * Builds the pointer sensitivity card and keeps it in step with MouseController. User actions (the
 * switch, the speed slider, the reset button) call controller operations, and each one redraws at
 * once from the controller's enhancements record and its availability flag. The controller's
 * changed signal triggers the same full redraw, while inputRateChanged refreshes only the rate
 * text and the chart. When pointer resolution is unavailable the controls still show the stored
 * values but are disabled with a stated reason, and an explanatory note appears.
 */
#include "mouse/pages/PointerSensitivityPage.h"

#include "core/widgets/DisabledReason.h"
#include "core/widgets/SoundToggle.h"
#include "core/widgets/Symbols.h"
#include "mouse/MouseController.h"
#include "mouse/pages/InputRateChart.h"
#include "mouse/pages/ResetToDefaultButton.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace kivo {

namespace {
// The speed the reset button sends and compares against.
constexpr double defaultPointerSpeed = 1.0;
}

PointerSensitivityPage::PointerSensitivityPage(MouseController& mouse, KIVOSounds* sounds, QWidget* parent)
    : MouseCard(parent), mouse_(mouse) {
    auto* layout = stack(16, 16, 14);

    auto* header = new QHBoxLayout();
    auto* titles = new QVBoxLayout();
    titles->setSpacing(4);
    titles->addWidget(new SymbolLabel("cursorarrow.rays", "Pointer sensitivity", headlineFont(font()), this));
    titles->addWidget(
        secondaryText("Device-level response, independent of macOS acceleration.", footnoteFont(font()), this));
    header->addLayout(titles, 1);
    header->addSpacing(12);
    enabled_ = new QCheckBox(this);
    enabled_->setAccessibleName("Pointer sensitivity");
    header->addWidget(enabled_, 0, Qt::AlignTop);
    layout->addLayout(header);

    auto* speedRow = new QHBoxLayout();
    speedRow->setSpacing(10);
    speedRow->addWidget(new SymbolView("cursorarrow.motionlines", 16, true, this));
    // The speed slider spans 0.5 to 2.5, so the default 1.0 sits a quarter of the way along.
    speed_ = new ValueSlider(linearScale(0.5, 2.5, 100), sounds, this);
    speed_->setAccessibleName("Pointer speed");
    speedRow->addWidget(speed_, 1);
    speedValue_ = valueLabel(42, this);
    speedRow->addWidget(speedValue_);
    // Follows the value label, so the speed reads like "1.25 ×".
    auto* times = new QLabel(QString::fromUtf8("×"), this);
    setSecondaryTone(times);
    speedRow->addWidget(times);
    // Resetting calls the same controller operation as a slider move; the card shows the result
    // through the changed signal.
    reset_ = new ResetToDefaultButton(
        "Pointer speed", defaultPointerSpeed, [this] { mouse_.updatePointerSensitivity(defaultPointerSpeed); }, this);
    speedRow->addWidget(reset_);
    layout->addLayout(speedRow);

    // Shown only while the selected mouse lacks pointer resolution; redraw toggles it.
    unavailable_ = secondaryText(
        "Pointer sensitivity is unavailable for the selected mouse. The existing acceleration control still works.",
        footnoteFont(font()), this);
    layout->addWidget(unavailable_);

    auto* rateRow = new QHBoxLayout();
    rateRow->addWidget(new SymbolLabel("waveform.path", "Input rate", subheadlineFont(font()), this));
    rateRow->addStretch(1);
    rate_ = new QLabel(this);
    setSecondaryTone(rate_);
    rate_->setFont(monospacedDigits(rate_->font()));
    rateRow->addWidget(rate_);
    layout->addLayout(rateRow);

    chart_ = new InputRateChart(this);
    chart_->setFixedHeight(88);
    layout->addWidget(chart_);

    // Only what the user does calls an operation: clicked and the slider's moves never come from a redraw.
    connectSoundToggle(enabled_, this, sounds, [this](bool on) {
        // The flag is written into the controller's record, then an apply is scheduled and marked
        // as asked by the user. The immediate redraw shows whatever the controller now holds, so a
        // refused change springs back.
        mouse_.changeEnhancements([on](MouseEnhancements& record) { record.pointerEnabled = on; });
        mouse_.schedulePointerSpeedApply(MouseController::AskedBy::user);
        redraw();
    });
    speed_->onChange = [this](double value) {
        // Redraw right after the update so the label and reset button follow the slider even
        // before any changed signal arrives.
        mouse_.updatePointerSensitivity(value);
        redraw();
    };
    connect(&mouse_, &MouseController::changed, this, [this] { redraw(); });
    connect(&mouse_, &MouseController::inputRateChanged, this, [this] { redrawRate(); });
    // The first draw, so the card is correct before the controller signals anything.
    redraw();
}

void PointerSensitivityPage::redrawRate() {
    // E.g. a rate of 125 reads "125 events/s".
    rate_->setText(QString::number(mouse_.inputRate()) + " events/s");
    chart_->setSamples(mouse_.inputRateHistory());
}

void PointerSensitivityPage::redraw() {
    const auto& record = mouse_.enhancements();
    const bool available = mouse_.pointerResolutionAvailable();
    {
        QSignalBlocker blocker(enabled_);
        enabled_->setChecked(record.pointerEnabled);
    }
    const QString unavailable = "Pointer sensitivity is unavailable for the selected mouse.";
    // Unavailable leaves the switch showing the stored flag but disabled, with the reason given.
    setEnabledSayingWhy(enabled_, available, unavailable);
    speed_->showValue(record.pointerSpeed);
    setEnabledSayingWhy(speed_, available, unavailable);
    speedValue_->setText(twoFractionDigits(record.pointerSpeed));
    // The reset button is hidden at the default, and when unavailable it is disabled with the same
    // reason.
    reset_->showValue(record.pointerSpeed, available, unavailable);
    unavailable_->setVisible(!available);
    // A full redraw also refreshes the rate, so switching mice updates the chart without waiting
    // for a new sample.
    redrawRate();
}

} // namespace kivo

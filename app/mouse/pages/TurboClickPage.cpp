/*
 * Builds the Mouse page's turbo click card: switches for the left and right buttons, a
 * pause/resume binding, a random-interval switch, one or two interval sliders and a click-rate
 * line. Each handler calls a MouseController setter and then redraws; the controller's changed
 * signal also redraws. In redraw, the switches are set with their signals blocked, the interval
 * row becomes "Minimum" and the Maximum row appears only while random is on. The sliders share a
 * logarithmic scale built from turboSliderPosition and turboSliderValue. The resize handler lines
 * the rate text up with the sliders' controls.
 */
#include "mouse/pages/TurboClickPage.h"

#include "core/widgets/SoundToggle.h"
#include "core/widgets/TitledRowLayout.h"
#include "mouse/MouseController.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kivo {
namespace {

constexpr double fastest = 5;   // ms
constexpr double slowest = 500; // ms
// Fine enough that a drag shows no steps.
constexpr int sliderPositions = 1000;

// Intervals below 1 ms count as 1 ms, which avoids dividing by zero. For example, 50 ms gives 20
// and 75 ms gives 13 (13.33 rounded).
long clicksPerSecond(double milliseconds) { return std::lround(1000 / std::max(milliseconds, 1.0)); }

QString millisecondsText(double milliseconds) { return QString::number(std::lround(milliseconds)); }

} // namespace

// Computes log(ms/5)/log(100). At 50 ms that is log 10 / log 100 = 0.5; anything at or below 5 ms
// gives 0, and anything above 500 ms gives 1.
double turboSliderPosition(double milliseconds) {
    if (milliseconds <= fastest) return 0;
    return std::log(std::min(milliseconds, slowest) / fastest) / std::log(slowest / fastest);
}

// The inverse, 5·100^p. Position 0.5 gives 50 ms, and clamping the position keeps every result
// between 5 and 500 ms.
double turboSliderValue(double position) {
    return fastest * std::pow(slowest / fastest, std::clamp(position, 0.0, 1.0));
}

QString turboClickRateText(const MouseEnhancements& record) {
    const auto fast = clicksPerSecond(record.turboInterval);
    // Shows a range only when random is on and the minimum is below the maximum. The slower bound
    // comes first: 50 and 75 ms read "13–20 clicks per second". Equal or reversed bounds fall back
    // to the single rate.
    if (record.turboRandom && record.turboInterval < record.turboIntervalMax)
        return QString::fromUtf8("%1–%2 clicks per second").arg(clicksPerSecond(record.turboIntervalMax)).arg(fast);
    return QString("%1 clicks per second").arg(fast);
}

TurboClickPage::TurboClickPage(MouseSectionEnvironment environment, QWidget* parent)
    : MouseCard(parent), mouse_(environment.mouse) {
    auto* layout = stack(16, 16, 12);
    auto* sounds = environment.sounds;

    auto* heading = new QVBoxLayout();
    heading->setSpacing(4);
    heading->addWidget(new SymbolLabel("cursorarrow.click.2", "Turbo click", headlineFont(font()), this));
    heading->addWidget(
        secondaryText("Hold a button to repeat the click until you release it.", footnoteFont(font()), this));
    layout->addLayout(heading);

    // The notice row with its Resume button; redraw decides when it is visible.
    paused_ = new QWidget(this);
    auto* pausedRow = new QHBoxLayout(paused_);
    pausedRow->setContentsMargins(0, 0, 0, 0);
    pausedRow->addWidget(new SymbolLabel("pause.circle", "Paused by shortcut", footnoteFont(font()), paused_, true));
    pausedRow->addStretch(1);
    resume_ = new QPushButton("Resume", paused_);
    pausedRow->addWidget(resume_);
    layout->addWidget(paused_);

    left_ = toggle(
        "Left button", [](MouseEnhancements& r, bool on) { r.turboLeftClick = on; }, sounds, layout);
    right_ = toggle(
        "Right button", [](MouseEnhancements& r, bool on) { r.turboRightClick = on; }, sounds, layout);

    auto* recorderRow = new QWidget(this);
    auto* recorderLine = new QHBoxLayout();
    recorder_ = new ShortcutRecorderView(environment.recorder, recorderRow);
    // The recorder can bind either a keyboard shortcut or a mouse button, and each goes to its own
    // controller setter.
    recorder_->setOnShortcut([this](const std::optional<Shortcut>& shortcut) {
        mouse_.setTurboToggleShortcut(shortcut);
        redraw();
    });
    recorder_->setOnMouseButton([this](int button) {
        mouse_.setTurboToggleButton(button);
        redraw();
    });
    recorderLine->addWidget(recorder_);
    recorderLine->addStretch(1);
    new TitledRowLayout(rowTitle("Pause / resume", 150, recorderRow), recorderLine, nullptr, recorderRow);
    layout->addWidget(recorderRow);

    random_ = new QCheckBox("Random interval", this);
    connectSoundToggle(random_, this, sounds, [this](bool on) {
        mouse_.setTurboRandom(on);
        redraw();
    });
    layout->addWidget(random_);

    const MouseEnhancements defaults;
    // Maps the 1000 integer positions onto 0..1 for the logarithmic functions. Position 500
    // becomes 0.5 and therefore 50 ms.
    const SliderScale logarithmic{
        sliderPositions,
        [](double milliseconds) { return turboSliderPosition(milliseconds) * sliderPositions; },
        [](int position) { return turboSliderValue(static_cast<double>(position) / sliderPositions); },
    };
    // A default-constructed record supplies the values both rows reset to.
    interval_ = new SettingSliderRow(
        "Interval", {}, logarithmic, defaults.turboInterval,
        [this](double milliseconds) {
            mouse_.setTurboInterval(milliseconds);
            redraw();
        },
        sounds, this);
    maximum_ = new SettingSliderRow(
        "Maximum", {}, logarithmic, defaults.turboIntervalMax,
        [this](double milliseconds) {
            mouse_.setTurboIntervalMax(milliseconds);
            redraw();
        },
        sounds, this);
    for (auto* row : {interval_, maximum_}) layout->addWidget(row);

    rate_ = new QLabel(this);
    rate_->setFont(captionFont(rate_->font()));
    setTertiaryTone(rate_);
    layout->addWidget(rate_);

    // Resume only clears turboPaused; the buttons' own switches stay as they are.
    connect(resume_, &QPushButton::clicked, this, [this] {
        mouse_.changeEnhancements([](MouseEnhancements& record) { record.turboPaused = false; });
        redraw();
    });
    connect(&mouse_, &MouseController::changed, this, [this] { redraw(); });
    redraw();
}

void TurboClickPage::resizeEvent(QResizeEvent* event) {
    // The base class runs first so the rows already have their new width when controlsIndent is
    // read.
    MouseCard::resizeEvent(event);
    // The rate reads as the sliders' note: it starts where they do, under the title on a narrow card.
    // The rows have their new width by now.
    int indent = interval_->controlsIndent();
    // Setting the margins only when they differ avoids a relayout on every resize.
    if (rate_->contentsMargins().left() != indent) rate_->setContentsMargins(indent, 0, 0, 0);
}

// The function pointer writes one field of the record. The switch changes it through the
// controller, and redraw then sets the box from the stored value.
QCheckBox* TurboClickPage::toggle(const QString& title, void (*apply)(MouseEnhancements&, bool), KIVOSounds* sounds,
                                  QVBoxLayout* layout) {
    auto* box = new QCheckBox(title, this);
    connectSoundToggle(box, this, sounds, [this, apply](bool on) {
        mouse_.changeEnhancements([apply, on](MouseEnhancements& record) { apply(record, on); });
        redraw();
    });
    layout->addWidget(box);
    return box;
}

void TurboClickPage::redraw() {
    const auto& record = mouse_.enhancements();
    const bool turbo = record.turboLeftClick || record.turboRightClick;
    // The paused notice stays hidden while neither button repeats, even if the record is marked
    // paused.
    paused_->setVisible(record.turboPaused && turbo);
    for (auto [box, on] : {std::pair{left_, record.turboLeftClick}, std::pair{right_, record.turboRightClick},
                           std::pair{random_, record.turboRandom}}) {
        // Blocked so that showing the stored state does not send it back as a change.
        QSignalBlocker blocker(box);
        box->setChecked(on);
    }
    recorder_->setShortcut(record.turboToggleShortcut);
    recorder_->setMouseButton(record.turboToggleButton);
    interval_->setTitle(record.turboRandom ? "Minimum" : "Interval");
    for (auto [row, value] :
         {std::pair{interval_, record.turboInterval}, std::pair{maximum_, record.turboIntervalMax}}) {
        // Each row gets a short "ms" text and a spelled-out "milliseconds" text.
        row->show(value, millisecondsText(value) + " ms", millisecondsText(value) + " milliseconds");
    }
    maximum_->setVisible(record.turboRandom);
    rate_->setText(turboClickRateText(record));
}

QWidget* makeTurboClickSection(const MouseSectionEnvironment& environment, QWidget* parent) {
    return new TurboClickPage(environment, parent);
}

} // namespace kivo

/*
 * Shows the Dock's auto-hide switch and two timing sliders, each with a value label and a reset. A
 * DockSettingsModel owned by the view holds and writes the values. User input goes to the model;
 * the model's changed signal and the switch call redraw, which copies the model back into the
 * widgets without triggering their handlers. The model reloads whenever the application becomes
 * active.
 */
#include "windows/pages/DockSettingsView.h"

#include "core/sounds/KIVOSounds.h"
#include "core/widgets/DisabledReason.h"
#include "core/widgets/PageBlocks.h"
#include "core/widgets/SoundToggle.h"
#include "core/widgets/Symbols.h"
#include "core/widgets/TitledRowLayout.h"
#include "core/widgets/ValueSlider.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLocale>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace kivo {
namespace {

// Reads back whichever value the row's publish just set, so the write sends exactly that.
std::optional<double> currentValue(const DockSettingsModel& model, bool delay) {
    return delay ? model.delay() : model.animation();
}

} // namespace

DockSettingsView::DockSettingsView(DockSettingsEnvironment environment, KIVOSounds* sounds,
                                   NotificationCenter* notifications, QWidget* parent)
    : QWidget(parent), model_(std::make_unique<DockSettingsModel>(environment)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* autohideRow = new QHBoxLayout();
    autohideRow->setContentsMargins(12, 12, 12, 12);
    autohideRow->setSpacing(12);
    autohideRow->addWidget(new SymbolTile("dock.rectangle", 30, 9, this));
    autohideRow->addWidget(new QLabel("Hide the Dock automatically", this));
    autohideRow->addStretch(1);
    autohideRow->addSpacing(12);
    autohide_ = new QCheckBox(this);
    autohide_->setAccessibleName("Hide the Dock automatically");
    autohideRow->addWidget(autohide_);
    layout->addLayout(autohideRow);
    // A change the Dock's preferences did not take is said under the switch it came from.
    message_ = new QLabel(this);
    messageRow_ = warningRow(message_, 12, this);
    messageRow_->setContentsMargins(54, 0, 12, 8);
    layout->addWidget(messageRow_);

    tuning_ = new QWidget(this);
    auto* tuning = new QVBoxLayout(tuning_);
    tuning->setContentsMargins(54, 0, 12, 12);
    tuning->setSpacing(8);
    // The delay runs from 0 to 1 second and the animation from 0 to 1.5 seconds. The booleans tell
    // makeRow which model value each row drives.
    delay_ = makeRow("Delay", "timer", 1.0, DockSettingsModel::delayKey, true, sounds);
    animation_ = makeRow("Animation", "hare", 1.5, DockSettingsModel::animationKey, false, sounds);
    layout->addWidget(tuning_);

    connectSoundToggle(autohide_, this, sounds, [this](bool on) {
        model_->setAutohide(on);
        redraw();
    });
    connect(model_.get(), &DockSettingsModel::changed, this, [this] { redraw(); });
    // Changes made elsewhere (the system's own settings) show when the user comes back. Delivered on the
    // main queue; the observation goes with the view.
    if (notifications)
        becameActive_ = notifications->addObserver(applicationDidBecomeActiveNotification, environment.main,
                                                   [this] { model_->reload(); });
    // The first redraw fills every widget from the model.
    redraw();
}

DockSettingsView::~DockSettingsView() = default;

// For example, 0.25 gives "0.25 s" in an English locale, and no value gives "Default".
QString DockSettingsView::valueText(const std::optional<double>& value) {
    if (!value) return "Default";
    return QLocale().toString(*value, 'f', 2) + " s";
}

DockSettingsView::Row DockSettingsView::makeRow(const QString& title, const char* symbol, double maximum,
                                                const std::string& key, bool delay, KIVOSounds* sounds) {
    Row row;
    auto* line = new QHBoxLayout();
    line->setSpacing(10);
    auto* label = new QWidget(tuning_);
    label->setFixedWidth(100);
    auto* labelLayout = new QHBoxLayout(label);
    labelLayout->setContentsMargins(0, 0, 0, 0);
    labelLayout->setSpacing(6);
    labelLayout->addWidget(new SymbolView(symbol, 14, false, label));
    auto* text = new QLabel(title, label);
    text->setFont(subheadlineFont(text->font()));
    labelLayout->addWidget(text, 1);

    row.slider = new ValueSlider(linearScale(0, maximum, sliderScale), sounds, tuning_);
    row.slider->setAccessibleName(title);
    line->addWidget(row.slider, 1);

    row.value = new QLabel(tuning_);
    row.value->setFixedWidth(56);
    row.value->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    auto font = subheadlineFont(row.value->font());
    font.setStyleHint(QFont::Monospace);
    row.value->setFont(font);
    line->addWidget(row.value);

    row.reset = new QToolButton(tuning_);
    row.reset->setAutoRaise(true);
    row.reset->setIcon(symbolIcon("arrow.counterclockwise"));
    row.reset->setAccessibleName("Reset");
    row.reset->setToolTip("Use the macOS default");
    // The hidden reset keeps its width, so the value column stays aligned between rows.
    auto policy = row.reset->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    row.reset->setSizePolicy(policy);
    line->addWidget(row.reset);
    // On a narrow page the title goes above the slider rather than squeezing it.
    auto* rowWidget = new QWidget(tuning_);
    auto* rowLayout = new TitledRowLayout(label, line, nullptr, rowWidget);
    rowLayout->setSpacing(10);
    static_cast<QVBoxLayout*>(tuning_->layout())->addWidget(rowWidget);

    // Sets only the model's value for this row. Writing it to the key is a separate step.
    auto publish = [this, delay](std::optional<double> value) {
        if (delay)
            model_->setDelay(value);
        else
            model_->setAnimation(value);
    };
    auto* slider = row.slider;
    // Only the user's moves get here; a value shown from the model is quiet.
    slider->onChange = [this, slider, publish, key, delay](double value) {
        publish(value);
        // A step from the keyboard, the wheel or a click on the track ends at once; a drag writes when
        // released.
        if (!slider->isSliderDown()) model_->setValue(key, currentValue(*model_, delay));
    };
    connect(slider, &QSlider::sliderReleased, this,
            [this, key, delay] { model_->setValue(key, currentValue(*model_, delay)); });
    // Reset clears the value and writes the cleared value to the key straight away.
    connect(row.reset, &QToolButton::clicked, this, [this, publish, key] {
        publish(std::nullopt);
        model_->setValue(key, std::nullopt);
    });
    return row;
}

void DockSettingsView::redraw() {
    {
        // Blocking signals keeps the switch's handler from writing the shown value back to the
        // model.
        QSignalBlocker blocker(autohide_);
        autohide_->setChecked(model_->autohide());
    }
    // While automatic hiding is off the whole tuning block is disabled, and tuningNeedsAutohide is
    // passed along as the reason.
    setEnabledSayingWhy(tuning_, model_->autohide(), tuningNeedsAutohide);
    message_->setText(QString::fromStdString(model_->message()));
    messageRow_->setVisible(!model_->message().empty());
    for (auto [row, value] : {std::pair{&delay_, model_->delay()}, std::pair{&animation_, model_->animation()}}) {
        // With no value set, the slider rests at 0.5 and the label reads "Default". The reset
        // button is hidden and disabled, and keeps its space so the row does not shift.
        row->slider->showValue(value.value_or(0.5));
        row->value->setText(valueText(value));
        row->reset->setVisible(value.has_value());
        row->reset->setEnabled(value.has_value());
    }
}

} // namespace kivo

/*
 * Builds the Mouse page's smooth wheel scrolling card: a switch, a preview and three slider rows
 * (glide duration, fast scroll boost and braking). Every handler writes its value through the
 * MouseController and then redraws. The controller's changed signal also triggers a redraw. As a
 * result, the widgets show the record the controller holds after a change, not the value the user
 * moved them to. The free functions turn each stored value into the text its row shows.
 */
#include "mouse/pages/SmoothScrollingPage.h"

#include "core/widgets/SoundToggle.h"
#include "mouse/GlideCurve.h"
#include "mouse/MouseController.h"
#include "mouse/pages/ScrollPreview.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QVBoxLayout>

#include <cmath>

namespace kivo {

// Rounds the seconds to whole milliseconds, for example 0.38 gives "380 ms".
QString glideDurationText(double seconds) { return QString("%1 ms").arg(std::lround(seconds * 1000)); }

QString scrollBoostText(double acceleration) {
    // One decimal and a multiplication sign; a factor of 1.24 reads "1.2×".
    return QString::asprintf("%.1f", previewBoostFactor(acceleration)) + QString::fromUtf8("×");
}

// 0.33 and 0.67 themselves fall through to "Balanced"; only values strictly outside that band get
// the other two words.
QString brakingText(double brake) {
    if (brake < 0.33) return "Gentle";
    if (brake > 0.67) return "Firm";
    return "Balanced";
}

SmoothScrollingPage::SmoothScrollingPage(MouseSectionEnvironment environment, QWidget* parent)
    : MouseCard(parent), mouse_(environment.mouse) {
    auto* layout = stack(16, 16, 15);

    auto* header = new QHBoxLayout();
    auto* heading = new QVBoxLayout();
    heading->setSpacing(4);
    heading->addWidget(new SymbolLabel("chart.xyaxis.line", "Smooth wheel scrolling", headlineFont(font()), this));
    heading->addWidget(secondaryText("Smooths each wheel step. Trackpad and precise scrolling stay native.",
                                     footnoteFont(font()), this));
    header->addLayout(heading, 1);
    header->addSpacing(12);
    enabled_ = new QCheckBox(this);
    enabled_->setAccessibleName("Smooth wheel scrolling");
    header->addWidget(enabled_, 0, Qt::AlignTop);
    layout->addLayout(header);

    preview_ = new ScrollPreview(this);
    layout->addWidget(preview_);

    auto* sounds = environment.sounds;
    // Turns a captureless lambda that sets one field into a slider callback. The callback applies
    // the value inside changeEnhancements and then redraws from whatever record the controller
    // keeps.
    auto change = [this](void (*apply)(MouseEnhancements&, double)) {
        return [this, apply](double value) {
            mouse_.changeEnhancements([apply, value](MouseEnhancements& record) { apply(record, value); });
            redraw();
        };
    };
    // Duration goes through updateSmoothScrolling rather than changeEnhancements. Its 1000 slider
    // positions span glide::shortestDuration to glide::longestDuration, and defaults_ supplies the
    // value the row resets to.
    duration_ = new SettingSliderRow(
        "Glide duration", "How long each wheel step moves",
        linearScale(glide::shortestDuration, glide::longestDuration, 1000), defaults_.scrollDuration,
        [this](double seconds) {
            mouse_.updateSmoothScrolling(seconds);
            redraw();
        },
        sounds, this);
    boost_ = new SettingSliderRow("Fast scroll boost", "Distance added by three quick wheel steps",
                                  linearScale(0, 1, 1000), defaults_.scrollAcceleration,
                                  change([](MouseEnhancements& r, double value) { r.scrollAcceleration = value; }),
                                  sounds, this);
    braking_ = new SettingSliderRow(
        "Braking", "Shifts motion toward a gentler glide or a firmer stop", linearScale(0, 1, 1000),
        defaults_.scrollBrake, change([](MouseEnhancements& r, double value) { r.scrollBrake = value; }), sounds, this);
    for (auto* row : {duration_, boost_, braking_}) layout->addWidget(row);

    // The switch's handler stores smoothScrollEnabled through the controller, like the sliders do.
    connectSoundToggle(enabled_, this, sounds, [this](bool on) {
        mouse_.changeEnhancements([on](MouseEnhancements& record) { record.smoothScrollEnabled = on; });
        redraw();
    });
    // Changes the controller publishes from anywhere else redraw this card too.
    connect(&mouse_, &MouseController::changed, this, [this] { redraw(); });
    // Fills every widget from the current record before the card is first shown.
    redraw();
}

void SmoothScrollingPage::redraw() {
    const auto& record = mouse_.enhancements();
    {
        // Without the blocker, setChecked would emit the switch's signal and send the displayed
        // value back to the controller as a new change.
        QSignalBlocker blocker(enabled_);
        enabled_->setChecked(record.smoothScrollEnabled);
    }
    preview_->setSettings({record.scrollDuration, record.scrollAcceleration, record.scrollBrake});
    // Each row receives its value and the same formatted text for both of its text arguments.
    duration_->show(record.scrollDuration, glideDurationText(record.scrollDuration),
                    glideDurationText(record.scrollDuration));
    boost_->show(record.scrollAcceleration, scrollBoostText(record.scrollAcceleration),
                 scrollBoostText(record.scrollAcceleration));
    braking_->show(record.scrollBrake, brakingText(record.scrollBrake), brakingText(record.scrollBrake));
}

QWidget* makeSmoothScrollingSection(const MouseSectionEnvironment& environment, QWidget* parent) {
    return new SmoothScrollingPage(environment, parent);
}

} // namespace kivo

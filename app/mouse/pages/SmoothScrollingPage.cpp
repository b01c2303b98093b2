#include "mouse/pages/SmoothScrollingPage.h"

#include "core/widgets/SoundToggle.h"
#include "mouse/GlideCurve.h"
#include "mouse/MouseController.h"
#include "mouse/pages/ScrollPreview.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSignalBlocker>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace kivo {

QString glideDurationText(double seconds) { return QString("%1 ms").arg(std::lround(seconds * 1000)); }

QString scrollBoostText(double acceleration) {
    return QString::asprintf("%.1f", previewBoostFactor(acceleration)) + QString::fromUtf8("×");
}

QString brakingText(double brake) {
    if (brake < 0.33) return "Gentle";
    if (brake > 0.67) return "Firm";
    return "Balanced";
}

SmoothScrollingPage::SmoothScrollingPage(MouseSectionEnvironment environment, QWidget* parent)
    : QWidget(parent), mouse_(environment.mouse) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QVBoxLayout* layout = nullptr;
    outer->addWidget(makeMouseCard(15, layout, this));
    auto* card = layout->parentWidget();

    auto* header = new QHBoxLayout();
    auto* heading = new QVBoxLayout();
    heading->setSpacing(4);
    auto headline = headlineFont(font());
    heading->addWidget(symbolLabel("chart.xyaxis.line", "Smooth wheel scrolling", headline, card));
    auto* note = new QLabel("Smooths each wheel step. Trackpad and precise scrolling stay native.", card);
    note->setWordWrap(true);
    note->setFont(footnoteFont(note->font()));
    setSecondaryTone(note);
    heading->addWidget(note);
    header->addLayout(heading, 1);
    header->addSpacing(12);
    enabled_ = new QCheckBox(card);
    enabled_->setAccessibleName("Smooth wheel scrolling");
    header->addWidget(enabled_, 0, Qt::AlignTop);
    layout->addLayout(header);

    preview_ = new ScrollPreview(card);
    layout->addWidget(preview_);

    auto* sounds = environment.sounds;
    auto change = [this](void (*apply)(MouseEnhancements&, double)) {
        return [this, apply](double value) {
            mouse_.changeEnhancements([apply, value](MouseEnhancements& record) { apply(record, value); });
            redraw();
        };
    };
    duration_ = new SettingSliderRow(
        "Glide duration", "How long each wheel step moves",
        linearScale(glide::shortestDuration, glide::longestDuration), defaults_.scrollDuration,
        [this](double seconds) {
            mouse_.updateSmoothScrolling(seconds);
            redraw();
        },
        sounds, card);
    boost_ = new SettingSliderRow("Fast scroll boost", "Distance added by three quick wheel steps", linearScale(0, 1),
                                  defaults_.scrollAcceleration,
                                  change([](MouseEnhancements& r, double value) { r.scrollAcceleration = value; }),
                                  sounds, card);
    braking_ = new SettingSliderRow(
        "Braking", "Shifts motion toward a gentler glide or a firmer stop", linearScale(0, 1), defaults_.scrollBrake,
        change([](MouseEnhancements& r, double value) { r.scrollBrake = value; }), sounds, card);
    for (auto* row : {duration_, boost_, braking_}) {
        layout->addWidget(row);
        // A drag shows where it was let go only until the controller's value is back.
        connect(row->slider(), &QSlider::sliderReleased, this, [this] { redraw(); });
    }

    if (sounds) playToggleSound(enabled_, *sounds);
    connect(enabled_, &QCheckBox::clicked, this, [this](bool on) {
        mouse_.changeEnhancements([on](MouseEnhancements& record) { record.smoothScrollEnabled = on; });
        redraw();
    });
    connect(&mouse_, &MouseController::changed, this, [this] { redraw(); });
    redraw();
}

void SmoothScrollingPage::redraw() {
    const auto& record = mouse_.enhancements();
    {
        QSignalBlocker blocker(enabled_);
        enabled_->setChecked(record.smoothScrollEnabled);
    }
    preview_->setSettings({record.scrollDuration, record.scrollAcceleration, record.scrollBrake});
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

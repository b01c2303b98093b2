#include "ui/SettingsView.h"

#include "core/widgets/Appearance.h"
#include "core/widgets/PageBlocks.h"

#include <QCheckBox>
#include <QComboBox>
#include <QPointer>
#include <QSlider>
#include <QVBoxLayout>

#include <cmath>

namespace kivo {

namespace {
using platform::DefaultValue;

platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

QSlider* unitSlider(QWidget* parent) {
    auto* slider = new QSlider(Qt::Horizontal, parent);
    slider->setRange(0, 100);
    slider->setMinimumWidth(200);
    return slider;
}
} // namespace

SettingsView::SettingsView(const Controllers& controllers, Scheduler& main, QWidget* parent)
    : QWidget(parent), controllers_(controllers) {
    setObjectName("settings");
    setWindowTitle("Settings");
    setFixedWidth(500);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(12);

    appearance_ = new QComboBox(this);
    appearance_->addItem("Automatic", "automatic");
    appearance_->addItem("Light", "light");
    appearance_->addItem("Dark", "dark");
    theme_ = new QComboBox(this);
    theme_->addItem("Standard", "standard");
    theme_->addItem("Liquid Glass", "liquidGlass");
    glassOpacity_ = unitSlider(this);
    sounds_ = new QCheckBox(this);
    volume_ = unitSlider(this);

    auto* look = new QWidget(this);
    auto* lookLayout = new QVBoxLayout(look);
    lookLayout->setContentsMargins(0, 0, 0, 0);
    lookLayout->addWidget(new LabeledRow("Appearance", appearance_, look));
    lookLayout->addWidget(new LabeledRow("Theme", theme_, look));
    lookLayout->addWidget(new LabeledRow("Glass opacity", glassOpacity_, look));
    layout->addWidget(new GlassGroupBox("Appearance", look, this));

    auto* sound = new QWidget(this);
    auto* soundLayout = new QVBoxLayout(sound);
    soundLayout->setContentsMargins(0, 0, 0, 0);
    soundLayout->addWidget(new LabeledRow("Interface sounds", sounds_, sound));
    soundLayout->addWidget(new LabeledRow("Volume", volume_, sound));
    layout->addWidget(new GlassGroupBox("Sounds", sound, this));
    layout->addStretch(1);

    connect(appearance_, &QComboBox::activated, this, [this](int index) {
        defaults().set("appearance", DefaultValue::string(appearance_->itemData(index).toString().toStdString()));
        reload();
    });
    connect(theme_, &QComboBox::activated, this, [this](int index) {
        defaults().set("theme", DefaultValue::string(theme_->itemData(index).toString().toStdString()));
        reload();
    });
    connect(glassOpacity_, &QSlider::valueChanged, this, [this](int value) {
        if (reloading_) return;
        defaults().set("glassOpacity", DefaultValue::real(value / 100.0));
    });
    connect(sounds_, &QCheckBox::toggled, this, [this](bool on) {
        if (reloading_) return;
        defaults().set("interfaceSoundsEnabled", DefaultValue::boolean(on));
    });
    connect(volume_, &QSlider::valueChanged, this, [this](int value) {
        if (reloading_) return;
        defaults().set("kivoSoundVolume", DefaultValue::real(value / 100.0));
    });

    reload();
    QPointer<SettingsView> self(this);
    defaultsObservation_ = defaults().observe([self, main = &main](const std::string&) {
        main->post([self] {
            if (self) self->reload();
        });
    });
}

void SettingsView::reload() {
    reloading_ = true;
    auto appearance = defaults().string("appearance").value_or("automatic");
    int index = appearance_->findData(QString::fromStdString(appearance));
    appearance_->setCurrentIndex(index < 0 ? 0 : index);
    auto theme = defaults().string("theme").value_or("standard");
    index = theme_->findData(QString::fromStdString(theme));
    theme_->setCurrentIndex(index < 0 ? 0 : index);
    auto opacity = defaults().number("glassOpacity").value_or(0.0);
    if (!std::isfinite(opacity)) opacity = 0.0;
    glassOpacity_->setValue(static_cast<int>(std::lround(std::clamp(opacity, 0.0, 1.0) * 100)));
    glassOpacity_->setEnabled(theme == "liquidGlass");
    sounds_->setChecked(defaults().boolean("interfaceSoundsEnabled").value_or(true));
    auto volume = defaults().number("kivoSoundVolume").value_or(1.0);
    if (!std::isfinite(volume)) volume = 1.0;
    volume_->setValue(static_cast<int>(std::lround(std::clamp(volume, 0.0, 1.0) * 100)));
    setTheme(this, appThemeFromRaw(theme).value_or(AppTheme::standard));
    setGlassOpacity(this, opacity);
    reloading_ = false;
}

} // namespace kivo

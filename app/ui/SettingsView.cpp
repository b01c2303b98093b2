/*
 * Builds the Settings window: a status row, About, the look, sound, login, other-edition and
 * update sections. Each control writes one user default or calls one controller, then calls
 * reload(). reload() reads every value back from the defaults and the controllers and shows it, so
 * a refused write springs back. Changes from elsewhere reach the view through the login and update
 * controllers' changed() signals, and through an observation of the five look and sound keys. That
 * observation posts reload() to the main scheduler. fitHeight() runs on layout requests and on
 * show, and keeps the window's height fitted to its form at the fixed 500-point width.
 */
#include "ui/SettingsView.h"

#include "core/services/LoginItemController.h"
#include "core/services/UpdateController.h"
#include "core/sounds/KIVOSounds.h"
#include "core/sounds/SoundSettings.h"
#include "core/widgets/Appearance.h"
#include "core/widgets/DisabledReason.h"
#include "core/widgets/PageBlocks.h"
#include "core/widgets/Picker.h"
#include "core/widgets/PlatformKeys.h"
#include "core/widgets/SoundToggle.h"
#include "core/widgets/ValueSlider.h"
#include "ui/AboutSection.h"
#include "ui/FormSection.h"
#include "ui/SettingsStatusLabel.h"

#include <QCheckBox>
#include <QComboBox>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace kivo {

namespace {
using platform::DefaultValue;

// With 1000 steps, the single step of 10 is 1% and the page step of 100 is 10%.
constexpr int sliderSteps = 1000;
constexpr const char* appearanceKey = "appearance";
constexpr const char* themeKey = "theme";
constexpr const char* glassOpacityKey = "glassOpacity";

platform::UserDefaults& defaults() { return platform::UserDefaults::standard(); }

// A read that throws counts as an unset value, so every caller falls back to its default.
std::optional<DefaultValue> stored(const std::string& key) {
    try {
        return defaults().object(key);
    } catch (const std::exception&) {
        // A machine file that cannot be read shows the defaults.
        return std::nullopt;
    }
}

// A stored value that is not a string, such as a number, is treated like a missing one.
std::string storedText(const std::string& key, const std::string& fallback) {
    auto value = stored(key);
    return value && value->type() == DefaultValue::Type::string ? value->asString() : fallback;
}

double storedNumber(const std::string& key, double fallback) {
    auto value = stored(key);
    auto number = value ? value->number() : std::nullopt;
    return number.value_or(fallback);
}

// Because failures are swallowed, callers always go on to reload(), which shows whatever is really
// stored.
void write(const std::string& key, const DefaultValue& value) {
    try {
        defaults().set(key, value);
    } catch (const std::exception&) {
        // Not stored: the control springs back to the stored value.
    }
}

// A key moves it 1%, a click on the track 10%.
ValueSlider* unitSlider(const QString& accessibleName, KIVOSounds* sounds, QWidget* parent) {
    auto* slider = new ValueSlider(linearScale(0, 1, sliderSteps), sounds, parent);
    slider->setSingleStep(sliderSteps / 100);
    slider->setPageStep(sliderSteps / 10);
    slider->setAccessibleName(accessibleName);
    return slider;
}

// The texts of numbers: the platform font draws digits of one width.
QLabel* secondaryDigits(QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setForegroundRole(QPalette::PlaceholderText);
    label->setFont(monospacedDigits(label->font()));
    return label;
}

} // namespace

// Truncates toward zero rather than rounding. For example, 0.456 gives "45%" and -0.29 gives
// "-29%". NaN, infinity, or a magnitude of 9.2e18 or more (past what long long holds) gives the
// placeholder "–%" instead of an out-of-range cast.
std::string wholePercentText(double fraction) {
    double hundredfold = fraction * 100;
    if (!std::isfinite(hundredfold) || std::abs(hundredfold) >= 9.2e18) return "\u2013%";
    // 0.29 × 100 is 28.999…: the tolerance keeps it at 29.
    double whole = hundredfold < 0 ? -std::floor(-hundredfold + 1e-9) : std::floor(hundredfold + 1e-9);
    return std::to_string(static_cast<long long>(whole)) + "%";
}

SettingsView::SettingsView(const Controllers& controllers, SettingsEnvironment environment, QWidget* parent)
    : QWidget(parent), controllers_(controllers), env_(std::move(environment)) {
    setObjectName("settings");
    setWindowTitle("Settings");
    setFixedWidth(500);
    closeWindowOnPlatformKey(this);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* background = new GlassWindowBackground(this);
    outer->addWidget(background);
    auto* layout = new QVBoxLayout(background);
    layout->setContentsMargins(20, 20, 20, 20);
    layout->setSpacing(14);

    // What holds kivo's own settings back, above everything that writes them.
    settingsStatus_ = new SettingsStatusLabel(controllers_.settingsStatus, background);
    // The status row sets its own 12/6 margins; here they are cleared so it lines up with the
    // form's edges.
    settingsStatus_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(settingsStatus_);

    // 1. About, on the window's own background.
    about_ = new AboutSection(controllers_.updates, env_.main, env_.reduceMotion, background);
    layout->addWidget(about_);

    // 2-4. Appearance, theme and, in the glass theme, its opacity.
    auto* look = new FormSection("", background);
    appearance_ = new Picker("Appearance", look);
    appearance_->addItem("Automatic", "automatic");
    appearance_->addItem("Light", "light");
    appearance_->addItem("Dark", "dark");
    theme_ = new Picker("Theme", look);
    theme_->addItem("Standard", "standard");
    theme_->addItem("Liquid Glass", "liquidGlass");
    auto* opacity = new QWidget(look);
    auto* opacityLayout = new QHBoxLayout(opacity);
    opacityLayout->setContentsMargins(0, 0, 0, 0);
    // The opacity slider is given no sounds.
    glassOpacity_ = unitSlider("Glass Opacity", nullptr, opacity);
    glassOpacity_->setMinimumWidth(200);
    glassOpacityText_ = secondaryDigits(opacity);
    glassOpacityText_->setFixedWidth(40);
    glassOpacityText_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    opacityLayout->addWidget(glassOpacity_, 0, Qt::AlignVCenter);
    opacityLayout->addWidget(glassOpacityText_, 0, Qt::AlignVCenter);
    glassOpacityRow_ = new LabeledRow("Glass Opacity", opacity, look);
    look->rows()->addWidget(new LabeledRow("Appearance", appearance_, look));
    look->rows()->addWidget(new LabeledRow("Theme", theme_, look));
    look->rows()->addWidget(glassOpacityRow_);
    layout->addWidget(look);

    // 5. Sound.
    auto* sound = new FormSection("Sound", background);
    sounds_ = new QCheckBox("Play App Sounds", sound);
    auto* volumeRow = new QWidget(sound);
    auto* volumeRowLayout = new QHBoxLayout(volumeRow);
    volumeRowLayout->setContentsMargins(0, 0, 0, 0);
    volumeRowLayout->addWidget(new QLabel("kivo Sound Volume", volumeRow), 0, Qt::AlignVCenter);
    volumeRowLayout->addStretch(1);
    volumeText_ = secondaryDigits(volumeRow);
    volumeRowLayout->addWidget(volumeText_, 0, Qt::AlignVCenter);
    // Plays the control sound when the user starts to move it, as the panel's does; letting go plays
    // nothing.
    volume_ = unitSlider("kivo Sound Volume", &env_.sounds, sound);
    sound->rows()->addWidget(sounds_);
    sound->rows()->addWidget(volumeRow);
    sound->rows()->addWidget(volume_);
    layout->addWidget(sound);

    // 6-7. Open at login, with the login item's message under it.
    auto* login = new FormSection("", background);
    loginSection_ = login;
    launchAtLogin_ = new QCheckBox("Launch at Login", login);
    loginMessage_ = new QLabel(login);
    loginMessage_->setWordWrap(true);
    loginMessage_->setForegroundRole(QPalette::PlaceholderText);
    auto footnote = loginMessage_->font();
    footnote.setPointSizeF(footnote.pointSizeF() * 0.85);
    loginMessage_->setFont(footnote);
    login->rows()->addWidget(launchAtLogin_);
    login->rows()->addWidget(loginMessage_);
    layout->addWidget(login);

    // 8. The other edition.
    promo_ = new EditionPromoSection(env_.openURL, background);
    layout->addWidget(promo_);

    // 9. Updates, only with an updater.
    auto* updates = new FormSection("Updates", background);
    updatesSection_ = updates;
    automaticUpdates_ = new QCheckBox("Automatically check for updates", updates);
    updates->rows()->addWidget(automaticUpdates_);
    layout->addWidget(updates);
    layout->addStretch(1);

    // QComboBox emits activated only for the user's choice, not for setCurrentIndex, so reload()
    // showing a value never writes it back.
    connect(appearance_, &QComboBox::activated, this, [this](int index) {
        write(appearanceKey, DefaultValue::string(appearance_->itemData(index).toString().toStdString()));
        reload();
    });
    connect(theme_, &QComboBox::activated, this, [this](int index) {
        write(themeKey, DefaultValue::string(theme_->itemData(index).toString().toStdString()));
        reload();
    });
    glassOpacity_->onChange = [this](double opacity) {
        write(glassOpacityKey, DefaultValue::real(opacity));
        reload();
    };
    // Only what the user does stores a value: clicked never comes from reload().
    connectSoundToggle(sounds_, this, &env_.sounds, [this](bool on) {
        storeInterfaceSoundsEnabled(on, env_.sounds.bank());
        reload();
    });
    volume_->onChange = [this](double volume) { volumeMoved(volume); };
    connectSoundToggle(launchAtLogin_, this, &env_.sounds, [this](bool on) {
        // Without a login item controller the toggle changes nothing; reload() hides that section
        // anyway.
        if (!controllers_.loginItem) return;
        controllers_.loginItem->setEnabled(on);
        reload();
    });
    connectSoundToggle(automaticUpdates_, this, &env_.sounds, [this](bool on) {
        auto* updater = controllers_.updates ? controllers_.updates->controller() : nullptr;
        // With no updater behind the controller, the toggle is ignored; the section is hidden in
        // that case.
        if (!updater) return;
        // The switch shows the published value, which follows the updater's setting.
        updater->setAutomaticallyChecksForUpdates(on);
        reload();
    });
    if (controllers_.loginItem)
        connect(controllers_.loginItem, &LoginItemController::changed, this, [this] { reload(); });
    if (controllers_.updates) connect(controllers_.updates, &UpdateController::changed, this, [this] { reload(); });

    reload();
    // The observer captures a QPointer rather than `this`. The posted reload runs on the main
    // scheduler and is skipped once the view is gone.
    QPointer<SettingsView> self(this);
    defaultsObservation_ = defaults().observe([self, main = &env_.main](const std::string& key) {
        // Only the keys this view shows cause a reload. The login and update settings come through
        // their controllers' changed() instead.
        if (key != appearanceKey && key != themeKey && key != glassOpacityKey && key != interfaceSoundsEnabledKey &&
            key != soundVolumeKey)
            return;
        main->post([self] {
            if (self) self->reload();
        });
    });
}

bool SettingsView::event(QEvent* event) {
    // The base class handles the event first, and its result is returned unchanged. The height is
    // fitted afterwards.
    const bool handled = QWidget::event(event);
    // A layout request reaches the window once its layout has taken a change inside (a banner, a row or a
    // message shown while the window is open).
    if (event->type() == QEvent::LayoutRequest || event->type() == QEvent::Show) fitHeight();
    return handled;
}

// fittedHeight_ starts below zero, so the first call always resizes. After that, the window
// follows its content only while it still has the height last fitted. For example, fitted at 600
// with content growing to 640, it resizes to 640. If the user made it 700, it stays 700, and the
// minimum alone rises to 640.
void SettingsView::fitHeight() {
    auto* form = layout();
    if (!form) return;
    // Activating first makes the totals include changes the layout has not applied yet.
    form->activate();
    // The layout counts wrapped text at one line in the window's minimum: the form's height is worked out
    // at the window's fixed width.
    int needed = form->totalMinimumSize().height();
    if (form->hasHeightForWidth()) needed = std::max(needed, form->totalHeightForWidth(width()));
    const bool fitted = fittedHeight_ < 0 || height() == fittedHeight_;
    // A window shorter than that grows.
    setMinimumHeight(needed);
    if (fitted && height() != needed) resize(width(), needed);
    if (height() == needed) fittedHeight_ = needed;
}

void SettingsView::volumeMoved(double volume) {
    storeSoundVolume(volume, env_.sounds.bank());
    reload();
}

// An unknown or missing appearance or theme selects the first item, Automatic or Standard. The
// glass look needs the exact stored text "liquidGlass", so it agrees with a theme shown as
// Standard. The opacity defaults to 0. The volume slider is disabled, with its reason, while app
// sounds are off.
void SettingsView::reload() {
    int index = appearance_->findData(QString::fromStdString(storedText(appearanceKey, "automatic")));
    appearance_->setCurrentIndex(index < 0 ? 0 : index);
    auto theme = storedText(themeKey, "standard");
    index = theme_->findData(QString::fromStdString(theme));
    theme_->setCurrentIndex(index < 0 ? 0 : index);
    bool glass = theme == "liquidGlass";
    auto opacity = storedNumber(glassOpacityKey, 0);
    glassOpacityRow_->setHidden(!glass);
    glassOpacity_->showValue(opacity);
    glassOpacityText_->setText(QString::fromStdString(wholePercentText(opacity)));

    bool soundsOn = interfaceSoundsEnabled(stored(interfaceSoundsEnabledKey));
    sounds_->setChecked(soundsOn);
    auto volume = masterSoundVolume(stored(soundVolumeKey));
    volumeText_->setText(QString::fromStdString(wholePercentText(volume)));
    volume_->showValue(volume);
    setEnabledSayingWhy(volume_, soundsOn, soundVolumeNeedsSoundsReason);

    // The login section is hidden without a controller, and its message is hidden while empty.
    loginSection_->setHidden(!controllers_.loginItem);
    if (auto* login = controllers_.loginItem) {
        launchAtLogin_->setChecked(login->enabled());
        loginMessage_->setText(QString::fromStdString(login->message()));
        loginMessage_->setHidden(login->message().empty());
    }
    // The updates section needs both an UpdateController and the updater behind it.
    bool updatesOn = controllers_.updates && controllers_.updates->controller();
    updatesSection_->setHidden(!updatesOn);
    if (updatesOn) automaticUpdates_->setChecked(controllers_.updates->automaticallyChecksForUpdates());

    // Theme and opacity are applied to this window on every reload, so the window itself shows the
    // stored look.
    setTheme(this, glass ? AppTheme::liquidGlass : AppTheme::standard);
    setGlassOpacity(this, opacity);
    update();
}

// Sections and rows that are hidden leave their keys out. For example, glassOpacity appears only
// in the glass theme, and loginMessage only when there is a message.
nlohmann::json SettingsView::describe() const {
    nlohmann::json shown;
    shown["appearance"] = appearance_->currentText().toStdString();
    shown["theme"] = theme_->currentText().toStdString();
    if (!glassOpacityRow_->isHidden()) shown["glassOpacity"] = glassOpacityText_->text().toStdString();
    shown["playAppSounds"] = sounds_->isChecked();
    shown["volume"] = volumeText_->text().toStdString();
    shown["volumeSliderEnabled"] = volume_->isEnabled();
    if (!loginSection_->isHidden()) {
        shown["launchAtLogin"] = launchAtLogin_->isChecked();
        if (!loginMessage_->isHidden()) shown["loginMessage"] = loginMessage_->text().toStdString();
    }
    if (!updatesSection_->isHidden()) shown["automaticUpdates"] = automaticUpdates_->isChecked();
    return shown;
}

} // namespace kivo

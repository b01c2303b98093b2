/*
 * Converts appearance modes and themes to and from their stored text, builds the light and dark
 * palettes, and applies the chosen one to the whole application. AppearanceController::apply reads
 * the "appearance" default and resolves "automatic" through the system's mode. It sets the
 * application palette only when the text or the resolved darkness changed. start runs apply once,
 * then runs it again on every defaults write (posted to the main scheduler) and every
 * system-appearance journal event. The view-environment functions store theme, glass opacity and
 * page activity as dynamic properties on a widget, and readers walk up the parent chain to the
 * first widget that set one.
 */
#include "core/widgets/Appearance.h"

#include "core/widgets/PageBlocks.h"
#include "platform/services/SystemAppearance.h"

#include <QApplication>
#include <QEvent>
#include <QPointer>
#include <QVariant>
#include <QWidget>

#include <algorithm>
#include <cmath>

namespace kivo {

// The return after the switch covers a value outside the three enumerators, which an enum class
// can still hold through a cast.
std::string rawValue(AppearanceMode mode) {
    switch (mode) {
    case AppearanceMode::automatic: return "automatic";
    case AppearanceMode::light: return "light";
    case AppearanceMode::dark: return "dark";
    }
    return "automatic";
}

// Any theme other than liquidGlass maps to "standard".
std::string rawValue(AppTheme theme) { return theme == AppTheme::liquidGlass ? "liquidGlass" : "standard"; }

// Linear search over allAppearanceModes with an exact comparison. Text that matches no raw value,
// including a different letter case or an empty string, gives nullopt.
std::optional<AppearanceMode> appearanceModeFromRaw(const std::string& raw) {
    for (auto mode : allAppearanceModes())
        if (rawValue(mode) == raw) return mode;
    return std::nullopt;
}

std::optional<AppTheme> appThemeFromRaw(const std::string& raw) {
    for (auto theme : allAppThemes())
        if (rawValue(theme) == raw) return theme;
    return std::nullopt;
}

// Function-local static: built once on first call, and the returned reference stays valid for the
// rest of the program.
const std::vector<AppearanceMode>& allAppearanceModes() {
    static const std::vector<AppearanceMode> modes = {AppearanceMode::automatic, AppearanceMode::light,
                                                      AppearanceMode::dark};
    return modes;
}

const std::vector<AppTheme>& allAppThemes() {
    static const std::vector<AppTheme> themes = {AppTheme::standard, AppTheme::liquidGlass};
    return themes;
}

// setColor without a colour group sets every group, so only the three Disabled entries at the end
// differ between groups. Roles not set here keep a default-constructed QPalette's colours.
QPalette lightPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(236, 236, 236));
    palette.setColor(QPalette::WindowText, QColor(28, 28, 30));
    palette.setColor(QPalette::Base, QColor(255, 255, 255));
    palette.setColor(QPalette::AlternateBase, QColor(244, 244, 246));
    palette.setColor(QPalette::ToolTipBase, QColor(255, 255, 255));
    palette.setColor(QPalette::ToolTipText, QColor(28, 28, 30));
    // Secondary text: dark enough to read at 3:1 on every light surface, even faded (the tertiary tone).
    palette.setColor(QPalette::PlaceholderText, QColor(96, 96, 101));
    palette.setColor(QPalette::Text, QColor(28, 28, 30));
    palette.setColor(QPalette::Button, QColor(250, 250, 250));
    palette.setColor(QPalette::ButtonText, QColor(28, 28, 30));
    palette.setColor(QPalette::BrightText, QColor(255, 59, 48));
    palette.setColor(QPalette::Light, QColor(255, 255, 255));
    palette.setColor(QPalette::Midlight, QColor(230, 230, 232));
    palette.setColor(QPalette::Mid, QColor(196, 196, 200));
    palette.setColor(QPalette::Dark, QColor(160, 160, 165));
    palette.setColor(QPalette::Shadow, QColor(80, 80, 84));
    // Deep enough for white text on a selected row.
    palette.setColor(QPalette::Highlight, QColor(0, 96, 204));
    palette.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    palette.setColor(QPalette::Link, QColor(0, 102, 214));
    // These must come after the all-group settings above, which would otherwise overwrite them.
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(160, 160, 165));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(160, 160, 165));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(160, 160, 165));
    return palette;
}

QPalette darkPalette() {
    QPalette palette;
    palette.setColor(QPalette::Window, QColor(38, 38, 40));
    palette.setColor(QPalette::WindowText, QColor(235, 235, 240));
    palette.setColor(QPalette::Base, QColor(28, 28, 30));
    palette.setColor(QPalette::AlternateBase, QColor(44, 44, 46));
    palette.setColor(QPalette::ToolTipBase, QColor(58, 58, 60));
    palette.setColor(QPalette::ToolTipText, QColor(235, 235, 240));
    // Secondary text: light enough to read at 3:1 on every dark surface, even faded (the tertiary tone).
    // Light enough to read on the glass cards and capsules too, and faded as the tertiary tone.
    palette.setColor(QPalette::PlaceholderText, QColor(162, 162, 168));
    palette.setColor(QPalette::Text, QColor(235, 235, 240));
    palette.setColor(QPalette::Button, QColor(58, 58, 60));
    palette.setColor(QPalette::ButtonText, QColor(235, 235, 240));
    palette.setColor(QPalette::BrightText, QColor(255, 69, 58));
    palette.setColor(QPalette::Light, QColor(84, 84, 88));
    palette.setColor(QPalette::Midlight, QColor(66, 66, 70));
    palette.setColor(QPalette::Mid, QColor(50, 50, 54));
    palette.setColor(QPalette::Dark, QColor(24, 24, 26));
    palette.setColor(QPalette::Shadow, QColor(0, 0, 0));
    palette.setColor(QPalette::Highlight, QColor(0, 100, 214));
    palette.setColor(QPalette::HighlightedText, QColor(255, 255, 255));
    // Light enough to read on the glass buttons.
    palette.setColor(QPalette::Link, QColor(120, 186, 255));
    palette.setColor(QPalette::Disabled, QPalette::Text, QColor(110, 110, 116));
    palette.setColor(QPalette::Disabled, QPalette::WindowText, QColor(110, 110, 116));
    palette.setColor(QPalette::Disabled, QPalette::ButtonText, QColor(110, 110, 116));
    return palette;
}

AppearanceController::AppearanceController(Scheduler& main, QObject* parent) : QObject(parent), main_(main) {}

// Example: stored "automatic" with a readable dark system gives dark true and systemModeUnread_
// false. If the system cannot be read, dark stays as last applied (false on the first run) and the
// flag stays set for the start-up step.
void AppearanceController::apply() {
    auto value = platform::UserDefaults::standard().string("appearance").value_or("automatic");
    // Any text other than the two forced modes follows the system.
    bool dark = value == "dark";
    // Reset first, so only a failed system read in this call leaves the flag set.
    systemModeUnread_ = false;
    if (value != "dark" && value != "light") {
        if (auto system = platform::readSystemAppearanceIsDark()) {
            dark = *system;
        } else {
            dark = currentDark_.value_or(false);
            systemModeUnread_ = true;
        }
    }
    // Text alone changing still passes. Switching from "dark" to "automatic" on a dark system sets
    // the same palette again and emits appearanceChanged.
    if (current_ == value && currentDark_ == dark) return;
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    // Without a QApplication nothing is recorded, so a later call made with one present still
    // applies.
    if (!app) return;
    current_ = value;
    currentDark_ = dark;
    QApplication::setPalette(dark ? darkPalette() : lightPalette());
    emit appearanceChanged();
}

// owed is true while the last apply could not read the system mode; run calls apply again to retry
// the read.
std::vector<StartUpStep> AppearanceController::startUpSteps() {
    return {{.name = "appearance",
             .file = "system",
             .does = "follows the system's light or dark mode",
             .run = [this] { apply(); },
             .owed = [this] { return systemModeUnread_; }}};
}

// apply runs on every call, but the observers are installed only once, guarded by observer_.
void AppearanceController::start() {
    apply();
    if (observer_) return;
    // Writes may come from any thread; the palette is only touched on the main thread, and a task still
    // queued when the controller is gone does nothing.
    QPointer<AppearanceController> self(this);
    // The changed key is ignored: any defaults write triggers apply, and apply's early return
    // drops writes that change neither the text nor the darkness.
    observer_ = platform::UserDefaults::standard().observe([self, main = &main_](const std::string&) {
        main->post([self] {
            if (self) self->apply();
        });
    });
    systemObserver_ =
        platform::subscribeJournal(platform::systemAppearanceChangedEvent, main_, [this](auto&) { apply(); });
}

// Judged from the palette in effect rather than from current_. Window lightness is 236 in the
// light palette and 38 in the dark one, well on either side of 128.
bool AppearanceController::isDark() const {
    auto window = QApplication::palette().color(QPalette::Window);
    return window.lightness() < 128;
}

namespace {
// Returns the first valid property found from the widget upward. A value set on a page therefore
// reaches every descendant unless a nearer widget sets its own. A null widget gives an invalid
// QVariant.
QVariant inherited(const QWidget* widget, const char* name) {
    for (auto* current = widget; current; current = current->parentWidget()) {
        auto value = current->property(name);
        if (value.isValid()) return value;
    }
    return {};
}

// Descendants read the value through their ancestors, so each one must be updated or it keeps
// painting the old value; findChildren searches recursively.
void setAndRepaint(QWidget* widget, const char* name, const QVariant& value, bool repaint) {
    widget->setProperty(name, value);
    if (!repaint) return;
    widget->update();
    for (auto* child : widget->findChildren<QWidget*>()) child->update();
}
} // namespace

// Unknown text falls back to standard, the same as no property at all.
AppTheme themeOf(const QWidget* widget) {
    auto value = inherited(widget, "kivoTheme");
    if (!value.isValid()) return AppTheme::standard;
    return appThemeFromRaw(value.toString().toStdString()).value_or(AppTheme::standard);
}

// Returned unclamped; glassTintOpacity does the clamping.
double glassOpacityOf(const QWidget* widget) {
    auto value = inherited(widget, "kivoGlassOpacity");
    return value.isValid() ? value.toDouble() : 0.0;
}

bool pageActiveOf(const QWidget* widget) {
    auto value = inherited(widget, "kivoPageActive");
    return value.isValid() ? value.toBool() : true;
}

void setTheme(QWidget* widget, AppTheme theme, bool repaint) {
    setAndRepaint(widget, "kivoTheme", QString::fromStdString(rawValue(theme)), repaint);
}

void setGlassOpacity(QWidget* widget, double opacity, bool repaint) {
    setAndRepaint(widget, "kivoGlassOpacity", opacity, repaint);
}

void setPageActive(QWidget* widget, bool active) {
    widget->setProperty("kivoPageActive", active);
    // Widgets inside read the value through their ancestors: only their page-activity modifiers need to
    // hear of it, and there are a few of them against hundreds of widgets in a page.
    notifyPageActivity(widget);
}

// Example: 0.5 gives 0.85 × 0.5^1.6 ≈ 0.85 × 0.330 ≈ 0.28; 1 or more gives 0.85; 0, negative or
// NaN gives 0.
double glassTintOpacity(double opacity) {
    double clamped = std::isnan(opacity) ? 0.0 : std::clamp(opacity, 0.0, 1.0);
    return 0.85 * std::pow(clamped, 1.6);
}

} // namespace kivo

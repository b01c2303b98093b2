#pragma once

#include "common/Scheduler.h"
#include "common/Timer.h"
#include "core/base/StartUpSteps.h"
#include "platform/core/Journal.h"
#include "platform/services/UserDefaults.h"

#include <QObject>
#include <QPalette>
#include <QString>

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace kivo {

enum class AppearanceMode { automatic, light, dark };
enum class AppTheme { standard, liquidGlass };

std::string rawValue(AppearanceMode mode);
std::string rawValue(AppTheme theme);
std::optional<AppearanceMode> appearanceModeFromRaw(const std::string& raw);
std::optional<AppTheme> appThemeFromRaw(const std::string& raw);
const std::vector<AppearanceMode>& allAppearanceModes();
const std::vector<AppTheme>& allAppThemes();

// Our own Fusion palettes for the two appearances.
QPalette lightPalette();
QPalette darkPalette();

// Applies the "appearance" setting to the whole application and follows its changes. The application
// owns one and hands it to what reads it; a test makes its own.
class AppearanceController : public QObject {
    Q_OBJECT
  public:
    // Changes written on other threads are applied in a task posted to main.
    explicit AppearanceController(Scheduler& main, QObject* parent = nullptr);

    // Applies now and, the first time only, starts following defaults changes and the system's mode.
    void start();
    // Applies the current "appearance" value if it, or for "automatic" the system's mode, changed since the
    // last application. A system mode that cannot be read keeps the mode shown (light at first), and is read
    // again once its file reads (startUpSteps).
    void apply();
    // The system's mode, applied again once its file reads after it could not be read.
    std::vector<StartUpStep> startUpSteps();

    const std::optional<std::string>& current() const { return current_; }
    // Whether the application currently shows the dark appearance.
    bool isDark() const;

  signals:
    // The effective appearance changed.
    void appearanceChanged();

  private:
    Scheduler& main_;
    std::optional<std::string> current_;
    std::optional<bool> currentDark_;
    // The system's mode read again, while it cannot be read.
    // The system's mode could not be read at the last application: it is owed to the start-up steps.
    bool systemModeUnread_ = false;
    std::optional<platform::UserDefaults::Observation> observer_;
    platform::JournalSubscription systemObserver_;
};

// View environment values, looked up from a widget through its ancestors (default when none sets one).
AppTheme themeOf(const QWidget* widget);      // "kivoTheme", default standard
double glassOpacityOf(const QWidget* widget); // "kivoGlassOpacity", default 0
bool pageActiveOf(const QWidget* widget);     // "kivoPageActive", default true
// Setting a value repaints the widget and everything inside it, unless repaint is false (for a caller
// that repaints only what is visible, or nothing while hidden).
void setTheme(QWidget* widget, AppTheme theme, bool repaint = true);
void setGlassOpacity(QWidget* widget, double opacity, bool repaint = true);
void setPageActive(QWidget* widget, bool active);

// The glass tint for a glass opacity setting: 0.85 * clamp(o, 0, 1)^1.6.
double glassTintOpacity(double opacity);

} // namespace kivo

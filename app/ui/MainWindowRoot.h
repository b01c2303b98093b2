#pragma once

#include "common/Scheduler.h"
#include "platform/services/UserDefaults.h"
#include "ui/Controllers.h"

#include <QWidget>

namespace kivo {

// The root view of the main window: reads the controllers, and sets the theme and glass opacity (from
// the "theme" and "glassOpacity" settings) for its pages.
class MainWindowRoot : public QWidget {
  public:
    // Setting changes written on other threads are shown in a task posted to main.
    MainWindowRoot(const Controllers& controllers, Scheduler& main, QWidget* parent = nullptr);
    const Controllers& controllers() const { return controllers_; }
    // Reads "theme" and "glassOpacity" again.
    void applyThemeSettings();

  private:
    Controllers controllers_;
    platform::UserDefaults::Observation defaultsObservation_;
};

} // namespace kivo

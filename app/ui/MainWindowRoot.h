#pragma once

#include "common/Scheduler.h"
#include "platform/services/UserDefaults.h"
#include "ui/Controllers.h"
#include "ui/PermissionsSheet.h"

#include <QPointer>
#include <QWidget>

namespace kivo {

// The root view of the main window: reads the controllers, sets the theme and glass opacity (from
// the "theme" and "glassOpacity" settings) for its pages, and offers the permission setup sheet.
class MainWindowRoot : public QWidget {
  public:
    // Setting changes written on other threads are shown in a task posted to main.
    MainWindowRoot(const Controllers& controllers, Scheduler& main, PermissionsSheetActions sheetActions = {},
                   QWidget* parent = nullptr);
    const Controllers& controllers() const { return controllers_; }
    // Reads "theme" and "glassOpacity" again.
    void applyThemeSettings();

    // Run on each appearance: once per run, when a permission is missing and the user has not declined
    // ("permissionSetupDeclined"), the sheet opens by itself.
    void offerPermissionSetup();
    // Opens the permission sheet (the toolbar's way, at any time).
    void showPermissions();
    // The sheet while it is open, else nothing.
    PermissionsSheet* permissionsSheet() const;

  protected:
    void showEvent(QShowEvent* event) override;

  private:
    void reportSheet(bool visible);

    Controllers controllers_;
    PermissionsSheetActions sheetActions_;
    QPointer<PermissionsSheet> sheet_;
    bool permissionSetupOffered_ = false;
    platform::UserDefaults::Observation defaultsObservation_;
};

} // namespace kivo

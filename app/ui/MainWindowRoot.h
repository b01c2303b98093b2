#pragma once

#include "common/Scheduler.h"
#include "core/base/NotificationCenter.h"
#include "core/widgets/Appearance.h"
#include "core/widgets/PageRegistry.h"
#include "platform/services/UserDefaults.h"
#include "ui/Controllers.h"
#include "ui/PermissionsSheet.h"
#include "ui/PromoPage.h"
#include "ui/SidebarPage.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

class QLabel;
class QListWidget;
class QPushButton;

namespace kivo {

class KIVOSounds;
class PageHost;
class SettingsStatusLabel;

struct MainWindowEnvironment {
    Controllers controllers;
    // The main queue: settings written on other threads, the notifications, the preload and the pages'
    // activity actions all run there.
    Scheduler& main;
    PermissionsSheetActions sheetActions = {};
    // Navigation and toolbar sounds; none plays without it.
    KIVOSounds* sounds = nullptr;
    // Where "kivo.showWindows" and "kivo.showSound" are observed; nothing is observed without it.
    NotificationCenter* notifications = nullptr;
    // The feature pages; a feature without one shows a placeholder page.
    const PageRegistry* pages = nullptr;
    // The toolbar's "Settings" link.
    std::function<void()> openSettings = {};
    // The other edition's links.
    OpenURL openURL = {};
};

// The root view of the main window: the sidebar of twelve pages beside the selected page, the toolbar
// (Permissions and Settings), the permission sheet it offers by itself once per run, the two
// notifications that select a page, the navigation sound, and the theme and glass opacity (from the
// "theme" and "glassOpacity" settings) that everything below it reads. The "liquidGlass" theme lays it
// out as a fixed 220-point sidebar beside the detail; any other value as a resizable split.
class MainWindowRoot : public QWidget {
  public:
    // The main window's smallest width.
    static constexpr int smallestWindowWidth = 560;
    explicit MainWindowRoot(MainWindowEnvironment environment, QWidget* parent = nullptr);
    ~MainWindowRoot() override;
    const Controllers& controllers() const { return env_.controllers; }

    // The page chosen in the sidebar (Displays at first), and the page shown (Displays when none is).
    std::optional<SidebarPage> selected() const { return selected_; }
    SidebarPage shownPage() const { return selected_.value_or(SidebarPage::displays); }
    // Selects a page as the sidebar does; a change plays the navigation sound once.
    void select(std::optional<SidebarPage> page);

    // Reads "theme" and "glassOpacity" again.
    void applyThemeSettings();
    bool isGlassLayout() const { return glassLayout_; }

    // Run on each appearance: once per run, when a permission is missing and the user has not declined
    // ("permissionSetupDeclined"), the sheet opens by itself.
    void offerPermissionSetup();
    // Opens the permission sheet (the toolbar's way, at any time).
    void showPermissions();
    // The sheet while it is open, else nothing.
    PermissionsSheet* permissionsSheet() const;

    QListWidget* sidebar() const { return sidebar_; }
    PageHost* pageHost() const { return pageHost_; }
    // The warning row about kivo's own settings file, above the page.
    SettingsStatusLabel* settingsStatusLabel() const { return settingsStatus_; }
    QLabel* titleLabel() const { return title_; }
    QPushButton* permissionsButton() const { return permissionsButton_; }
    QPushButton* settingsButton() const { return settingsButton_; }
    // The glass toolbar's 134-point spacer, nothing in the split layout.
    QWidget* toolbarSpacer() const { return toolbarSpacer_; }

  protected:
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void buildLayout(bool glass);
    QWidget* makeSidebar(QWidget* parent);
    QWidget* makeToolbar(QWidget* parent, bool glass);
    void showSelection();
    void setLook(AppTheme theme, double glassOpacity);
    void reportWindow();
    void reportSheet(bool visible);

    MainWindowEnvironment env_;
    std::optional<SidebarPage> selected_ = SidebarPage::displays;
    AppTheme theme_ = AppTheme::standard;
    double glassOpacity_ = 0;
    bool glassLayout_ = false;
    QWidget* background_ = nullptr;
    QWidget* body_ = nullptr;
    QListWidget* sidebar_ = nullptr;
    PageHost* pageHost_ = nullptr;
    SettingsStatusLabel* settingsStatus_ = nullptr;
    // The Mouse page's message last put in the journal.
    std::string reportedMouseMessage_;
    QLabel* title_ = nullptr;
    QPushButton* permissionsButton_ = nullptr;
    QPushButton* settingsButton_ = nullptr;
    QWidget* toolbarSpacer_ = nullptr;
    QPointer<PermissionsSheet> sheet_;
    QPointer<QWidget> watchedWindow_;
    bool windowClosed_ = false;
    bool permissionSetupOffered_ = false;
    platform::UserDefaults::Observation defaultsObservation_;
    NotificationCenter::Observation showWindowsObservation_;
    NotificationCenter::Observation showSoundObservation_;
};

} // namespace kivo

#pragma once

#include "common/Scheduler.h"
#include "platform/core/Journal.h"
#include "platform/services/Workspace.h"
#include "shell/AppDelegate.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace kivo {

// The application's top-level widgets as the agent rules see them. Also watches them: a closing
// top-level window is reported to the delegate, the Command-Q monitor sees every key press first, and
// every window but the transient ones (popups, tool tips) is kept in the machine's window list as it is
// shown, moved, raised, hidden and destroyed, so the window server's order includes kivo's own windows.
// Moves and resizes reach the machine once per event-loop pass, however many the window sent.
class QtAppWindows : public QObject, public AppWindowSystem {
  public:
    QtAppWindows();

    void setDelegate(AppDelegate* delegate) { delegate_ = delegate; }
    // Starts and stops the Command-Q key monitor.
    void setQuitKeyMonitorEnabled(bool enabled) { quitKeyMonitor_ = enabled; }
    // Follows what Accessibility asks of kivo's listed windows, from any process (a window action, a
    // Throw): the window server has moved or resized the window, or asks it to minimize, go full screen
    // or close; and a hide of the application by another process. Delivered on `main`.
    void followAccessibility(Scheduler& main);

    std::vector<AppWindow> windows() const override;
    void close(std::uintptr_t id) override;
    void endAttachedSheets() override;
    void hideApplication() override;
    void unhideApplication() override;
    void raiseWindows() override;
    void keyWindowAt(ScreenPoint click) override;
    void closePopups(std::optional<ScreenPoint> click) override;
    void orderBelow(std::uintptr_t id, std::uint32_t otherNumber) override;

    // Shows the window where it was (normal when asked) in front of kivo's others with the keys, in the
    // machine's list too, so the activation that follows keeps it there.
    void showInFront(QWidget* widget, bool normal);

    // Lists every window on screen again: the machine could not be told of them as they were shown.
    void listShownWindows();

    // The numbers of the visible ordinary windows in the machine's list.
    std::set<std::uint32_t> ordinaryWindowNumbers() const;
    // The number of the window that takes the keys: an open popup (the menu-bar panel, a menu) takes
    // every key while the window under it stays Qt's active one. Nothing when it has no number.
    std::optional<std::uint32_t> keyWindowNumber() const;

    // Shows the window, normal (not minimized) when asked, where its frame was: shown again (from the Dock,
    // the menu-bar panel, with the application), a window comes back where it was. The toolkit would place
    // it by its inside, which pushes a window at negative coordinates a frame's margin in.
    static void showInPlace(QWidget* widget, bool normal);

    static AppWindow describe(const QWidget* widget);
    // The platform modifier flags of a Qt key event (Meta is Command, Alt is Option).
    static std::uint32_t modifierFlagsOf(const QKeyEvent* event);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void listWindow(QWidget* widget, bool front);
    void forgetWindow(QObject* widget);
    std::uint32_t numberOf(const QWidget* widget) const;
    void listLater(QWidget* widget);
    // Lists the window again even when it looks as it was last listed: the machine changed its entry.
    void relist(QWidget* widget);
    void listPending();
    void followWrite(const platform::JournalEvent& event);
    // Puts the window's attached sheets back at their place on it, after it moved or changed size.
    void carrySheets(QWidget* window);
    // Where a sheet hangs on its window: centred on it, under its title bar.
    static QPoint sheetTarget(const QWidget* sheet, const QWidget* window);
    void placeSheet(QWidget* sheet);
    // A window minimized or hidden takes its sheets off screen with it; shown again, it brings them back.
    void followWindowState(QWidget* window);
    // The window's sheets: those shown on it and those away with it.
    std::vector<QWidget*> sheetsOf(const QWidget* window) const;
    bool hasSheet(const QWidget* window) const;
    void endSheetsOf(const QWidget* window);
    // The keys go back to the window a dialog belonged to once it ends, as they do when the panel closes;
    // another window of kivo's that closes with the keys leaves them to kivo's frontmost window.
    void returnKeysAfter(QWidget* window);
    // kivo's frontmost window on screen in the machine's list, but the one given.
    QWidget* frontmostWindow(const QWidget* except) const;
    // kivo's window (a sheet's window for a sheet) that is frontmost at the point in the machine's list;
    // none when another application's window is in front there.
    QWidget* windowAt(ScreenPoint point) const;
    // Raises the window and its sheets in front of kivo's others, in the machine's list too, and keys the
    // frontmost of them.
    void bringForward(QWidget* window);
    // While a popup is open: the machine's clicks, so one outside it closes it (the window server tells
    // kivo of no click that lands elsewhere).
    void followPopupClicks();
    // Full screen on the machine's screen that holds the window, and back to the frame it had before.
    void setFullScreen(QWidget* widget, bool on);

    AppDelegate* delegate_ = nullptr;
    // Each listed window's number and what the machine was last told of it (a window sends many moves
    // and resizes that change nothing).
    struct Listed {
        std::uint32_t number = 0;
        platform::OwnWindow entry;
        bool stale = false;
    };
    std::map<const QObject*, Listed> listed_;
    bool quitKeyMonitor_ = false;
    std::vector<QPointer<QWidget>> hiddenByApplication_;
    std::vector<QPointer<QWidget>> pending_;
    bool listQueued_ = false;
    bool carrying_ = false;
    // Showing the windows the application hid: they are listed when the activation raises them.
    bool unhiding_ = false;
    Scheduler* main_ = nullptr;
    platform::JournalSubscription popupClicks_;
    platform::JournalSubscription accessibilityWrites_;
    platform::JournalSubscription hiddenChanges_;
    // Sheets off screen with their minimized or hidden window.
    struct AwaySheet {
        QPointer<QWidget> sheet;
        QPointer<QWidget> window;
    };
    std::vector<AwaySheet> awaySheets_;
};

} // namespace kivo

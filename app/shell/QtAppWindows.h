#pragma once

#include "shell/AppDelegate.h"

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace kivo {

// The application's top-level widgets as the agent rules see them. Also watches them: a closing
// top-level window is reported to the delegate, and the Command-Q monitor sees every key press first.
class QtAppWindows : public QObject, public AppWindowSystem {
  public:
    QtAppWindows();

    void setDelegate(AppDelegate* delegate) { delegate_ = delegate; }
    // Starts and stops the Command-Q key monitor.
    void setQuitKeyMonitorEnabled(bool enabled) { quitKeyMonitor_ = enabled; }

    std::vector<AppWindow> windows() const override;
    void close(std::uintptr_t id) override;
    void endAttachedSheets() override;
    void hideApplication() override;
    void unhideApplication() override;
    void raiseWindows() override;

    static AppWindow describe(const QWidget* widget);
    // The platform modifier flags of a Qt key event (Meta is Command, Alt is Option).
    static std::uint32_t modifierFlagsOf(const QKeyEvent* event);

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    AppDelegate* delegate_ = nullptr;
    bool quitKeyMonitor_ = false;
    std::vector<QPointer<QWidget>> hiddenByApplication_;
};

} // namespace kivo

#pragma once

#include <QObject>

class QAction;
class QMenu;

namespace kivo {

class UpdateController;

// The application menu's "Check for Updates…" item: absent while updates are off, otherwise enabled
// while a check can start, and running the user's check.
class CheckForUpdatesCommand : public QObject {
  public:
    static constexpr const char* title = "Check for Updates…";

    // Inserts the item before `before` (or at the end) of the menu.
    CheckForUpdatesCommand(UpdateController& updates, QMenu& menu, QAction* before);

    // Nothing while updates are off.
    QAction* action() const { return action_; }

  private:
    QAction* action_ = nullptr;
};

} // namespace kivo

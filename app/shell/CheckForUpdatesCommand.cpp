/*
 * Builds the menu's update-check item, keeps its enabled state in step with the controller's
 * changed signal, and starts a check on each trigger.
 */
#include "shell/CheckForUpdatesCommand.h"

#include "core/services/UpdateController.h"

#include <QAction>
#include <QMenu>

namespace kivo {

CheckForUpdatesCommand::CheckForUpdatesCommand(UpdateController& updates, QMenu& menu, QAction* before)
    : QObject(&menu) {
    // Without a controller no item is made, so action() stays null.
    if (!updates.controller()) return;
    action_ = new QAction(title, &menu);
    menu.insertAction(before, action_);
    action_->setEnabled(updates.canCheckForUpdates());
    connect(&updates, &UpdateController::changed, action_,
            [this, &updates] { action_->setEnabled(updates.canCheckForUpdates()); });
    connect(action_, &QAction::triggered, &updates, [&updates] { updates.checkForUpdates(); });
}

} // namespace kivo

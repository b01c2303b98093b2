#include "core/services/LoginItemController.h"

#include "platform/services/LoginItems.h"

namespace kivo {

namespace {
bool isHint(const std::string& message) { return message.rfind(LoginItemController::approvalHintPrefix, 0) == 0; }
} // namespace

LoginItemController::LoginItemController(LoginItemEnvironment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
    refresh();
    // Delivered on a later turn of the main queue; the observation ends with the controller.
    activationObservation_ =
        env_.notifications.addObserver(applicationDidBecomeActiveNotification, env_.main, [this] { refresh(); });
}

bool LoginItemController::messageIsApprovalHint() const { return isHint(message_); }

void LoginItemController::refresh() { apply(platform::loginItems::mainAppStatus(), message_); }

platform::LoginItemStatus LoginItemController::apply(platform::LoginItemStatus status, std::string message) {
    if (status == platform::LoginItemStatus::requiresApproval)
        message = approvalHint;
    else if (isHint(message))
        message.clear();
    // Any other message is a registration error and stays until the next successful change.
    bool enabled = status == platform::LoginItemStatus::enabled;
    if (enabled != enabled_ || message != message_) {
        enabled_ = enabled;
        message_ = std::move(message);
        emit changed();
    }
    return status;
}

void LoginItemController::setEnabled(bool enabled) {
    std::string message;
    try {
        if (enabled)
            platform::loginItems::registerMainApp();
        else
            platform::loginItems::unregisterMainApp();
    } catch (const platform::LoginItemError& error) {
        message = error.what();
    }
    auto status = apply(platform::loginItems::mainAppStatus(), std::move(message));
    if (!enabled || status != platform::LoginItemStatus::requiresApproval) return;
    try {
        platform::loginItems::openLoginItemsSettings();
    } catch (const std::exception&) {
        // The pane not opening is not reported.
    }
}

} // namespace kivo

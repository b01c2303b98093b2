#include "core/services/LoginItemController.h"

#include "core/base/DocumentSaver.h"
#include "platform/services/LoginItems.h"

namespace kivo {

namespace {
bool isHint(const std::string& message) { return message.rfind(LoginItemController::approvalHintPrefix, 0) == 0; }
} // namespace

LoginItemController::LoginItemController(LoginItemEnvironment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)) {
    // The launch's read is the start-up step's (startUpSteps). Each activation reads again, so an approval
    // given in System Settings shows on return; delivered on a later turn of the main queue, the observation
    // ends with the controller.
    activationObservation_ =
        env_.notifications.addObserver(applicationDidBecomeActiveNotification, env_.main, [this] { refresh(); });
}

bool LoginItemController::messageIsApprovalHint() const { return isHint(message_); }

void LoginItemController::refresh() { apply(platform::loginItems::readMainAppStatus(), message_); }

std::vector<StartUpStep> LoginItemController::startUpSteps() {
    return {{.name = "login item",
             .file = platform::loginItemsService,
             .does = "reads whether kivo opens at login, which the Settings switch and its note show",
             .run = [this] { refresh(); },
             .owed = [this] { return statusUnread_; }}};
}

std::optional<platform::LoginItemStatus> LoginItemController::apply(std::optional<platform::LoginItemStatus> status,
                                                                    std::string message) {
    statusUnread_ = !status;
    if (status == platform::LoginItemStatus::requiresApproval)
        message = approvalHint;
    else if (status && isHint(message))
        message.clear();
    // Any other message is a registration error and stays until the next successful change.
    bool enabled = status ? status == platform::LoginItemStatus::enabled : enabled_;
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
    } catch (const platform::LoginItemMachineError& error) {
        // The machine failing to take it: said in words, without the file's path or the system's raw text.
        const int number = error.error() ? error.error() : DocumentSaver::errorNumberIn(error.what());
        message = std::string("kivo could not be ") +
                  (enabled ? "set to open at login" : "kept from opening at login") + ": " +
                  (number ? DocumentSaver::failureReason(number) : "the system's login items could not be read") + ".";
    } catch (const platform::LoginItemError& error) {
        message = error.what();
    }
    auto status = apply(platform::loginItems::readMainAppStatus(), std::move(message));
    if (!enabled || status != platform::LoginItemStatus::requiresApproval) return;
    try {
        platform::loginItems::openLoginItemsSettings();
    } catch (const std::exception&) {
        // The pane not opening is not reported.
    }
}

} // namespace kivo

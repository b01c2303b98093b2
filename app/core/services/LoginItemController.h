#pragma once

#include "common/Scheduler.h"
#include "core/base/NotificationCenter.h"
#include "core/base/StartUpSteps.h"
#include "platform/services/LoginItems.h"

#include <QObject>

#include <optional>
#include <string>
#include <vector>

namespace kivo {

struct LoginItemEnvironment {
    Scheduler& main;
    // Where the delegate posts that the application became active.
    NotificationCenter& notifications;
};

// Whether kivo opens at login: registers the application itself as its login item, publishes whether the
// system has that registration in force, and a message when registering failed or waits for the user's
// approval. The Settings row is a toggle bound to enabled() that calls setEnabled, with message() as its
// footnote. Lives on the main thread for the whole run; emits changed() after any published property
// changes.
class LoginItemController : public QObject {
    Q_OBJECT
  public:
    static constexpr const char* approvalHint =
        "Allow kivo in System Settings \u203a General \u203a Login Items to open it at login.";
    static constexpr const char* approvalHintPrefix = "Allow kivo in System Settings \u203a General \u203a Login Items";

    explicit LoginItemController(LoginItemEnvironment environment, QObject* parent = nullptr);

    // The system reports the login item enabled.
    bool enabled() const { return enabled_; }
    // The last failure's description, the approval hint, or empty.
    const std::string& message() const { return message_; }
    bool messageIsApprovalHint() const;

    // Reads the system's status again (it is never cached). While the system's file cannot be read, what
    // was published stands and the status is owed.
    void refresh();
    // The launch's read of the status, done again once the file reads after failing.
    std::vector<StartUpStep> startUpSteps();
    // Registers (true) or unregisters (false), then refreshes; opens the Login Items pane when a
    // registration now waits for approval.
    void setEnabled(bool enabled);

  signals:
    void changed();

  private:
    // Publishes the status with the message (the hint while approval is pending); returns the status. A
    // status that could not be read keeps the published one and publishes the message alone.
    std::optional<platform::LoginItemStatus> apply(std::optional<platform::LoginItemStatus> status,
                                                   std::string message);

    LoginItemEnvironment env_;
    bool enabled_ = false;
    std::string message_;
    bool statusUnread_ = false;
    NotificationCenter::Observation activationObservation_;
};

} // namespace kivo

#pragma once

#include <optional>
#include <stdexcept>
#include <string>

// The login-item service: whether the application itself is opened at login ("loginitems.json"):
//
//   {
//     "status": "enabled",                 // "notRegistered" (absent), "enabled", "requiresApproval",
//                                          //   "notFound"
//     "approvalRequired": false,           // a registration waits for the user's approval
//     "failures": {"register": "TEXT"}     // the error a register or unregister fails with; absent: none
//   }
//
// Journal events: "loginItems.registered" {status}, "loginItems.unregistered",
// "loginItems.openedSettings" (the Login Items pane of System Settings was opened).

namespace kivo::platform {

enum class LoginItemStatus { notRegistered = 0, enabled = 1, requiresApproval = 2, notFound = 3 };

// "notRegistered", "enabled", "requiresApproval", "notFound", as stored.
std::string loginItemStatusName(LoginItemStatus status);
std::optional<LoginItemStatus> loginItemStatusFromName(const std::string& name);

// A register or unregister the service refused; what() is the system's description of the failure.
class LoginItemError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A register or unregister the machine's own file could not take: what() names the file, and error() is
// the system's error number behind it (0 when there is none).
class LoginItemMachineError : public LoginItemError {
  public:
    LoginItemMachineError(const std::string& message, int error) : LoginItemError(message), error_(error) {}
    int error() const { return error_; }

  private:
    int error_;
};

inline constexpr const char* loginItemsService = "loginitems";

inline constexpr const char* loginItemRegisteredEvent = "loginItems.registered";
inline constexpr const char* loginItemUnregisteredEvent = "loginItems.unregistered";
inline constexpr const char* loginItemsSettingsOpenedEvent = "loginItems.openedSettings";

// The main application's login item. The status is read fresh on every call; an unreadable state file
// reads as not registered and makes register and unregister fail.
namespace loginItems {
LoginItemStatus mainAppStatus();
// The same, or nothing when the state file cannot be read: the status is not known then.
std::optional<LoginItemStatus> readMainAppStatus();
// Enabled, or waiting for approval when the machine asks for it. Throws LoginItemError.
void registerMainApp();
// Not registered afterwards. Throws LoginItemError.
void unregisterMainApp();
// Opens the Login Items pane of System Settings (recorded in the journal).
void openLoginItemsSettings();
} // namespace loginItems

} // namespace kivo::platform

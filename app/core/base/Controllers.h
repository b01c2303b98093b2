#pragma once

namespace kivo {

class DisplayController;
class KeyboardAutomationController;
class WindowManager;
class MouseController;
class PermissionsModel;
class LoginItemController;
class UpdateController;
class SettingsStatus;

// The seven controllers the application creates at start-up, handed to the views (never owned by them).
struct Controllers {
    DisplayController* display = nullptr;
    KeyboardAutomationController* keyboard = nullptr;
    WindowManager* windows = nullptr;
    MouseController* mouse = nullptr;
    PermissionsModel* permissions = nullptr;
    LoginItemController* loginItem = nullptr;
    UpdateController* updates = nullptr;
    // How kivo's own settings file fares; the views show its warning row when it is given.
    SettingsStatus* settingsStatus = nullptr;
};

} // namespace kivo

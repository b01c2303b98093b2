#pragma once

namespace kivo {

class DisplayController;
class KeyboardAutomationController;
class WindowManager;
class MouseController;
class PermissionsModel;
class LoginItemController;
class UpdateController;

// The seven controllers the application creates at start-up, handed to the views (never owned by them).
struct Controllers {
    DisplayController* display = nullptr;
    KeyboardAutomationController* keyboard = nullptr;
    WindowManager* windows = nullptr;
    MouseController* mouse = nullptr;
    PermissionsModel* permissions = nullptr;
    LoginItemController* loginItem = nullptr;
    UpdateController* updates = nullptr;
};

} // namespace kivo

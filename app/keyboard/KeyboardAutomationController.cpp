#include "keyboard/KeyboardAutomationController.h"

namespace kivo {

KeyboardAutomationController::KeyboardAutomationController(QObject* parent) : QObject(parent) {}

} // namespace kivo

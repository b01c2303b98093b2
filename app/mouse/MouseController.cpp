#include "mouse/MouseController.h"

namespace kivo {

MouseController::MouseController(QObject* parent) : QObject(parent) {}

} // namespace kivo

#include "core/services/LoginItemController.h"

namespace kivo {

LoginItemController::LoginItemController(QObject* parent) : QObject(parent) {}

} // namespace kivo

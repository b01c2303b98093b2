#include "displays/DisplayController.h"

namespace kivo {

DisplayController::DisplayController(QObject* parent) : QObject(parent) {}

} // namespace kivo

#include "core/services/UpdateController.h"

namespace kivo {

UpdateController::UpdateController(const platform::Bundle& bundle, QObject* parent)
    : QObject(parent), bundle_(bundle) {}

} // namespace kivo

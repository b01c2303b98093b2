#include "core/services/PermissionsModel.h"

namespace kivo {

PermissionsModel::PermissionsModel(QObject* parent) : QObject(parent) {}

} // namespace kivo

#include "windows/WindowManager.h"

namespace kivo {

WindowManager::WindowManager(QObject* parent) : QObject(parent) {}

} // namespace kivo

#pragma once

#include <QKeyCombination>

class QKeyEvent;
class QWidget;

namespace kivo {

// The desktop's own keys for quitting an application and for opening its settings: the first binding the
// platform names, or Ctrl+Q and Ctrl+, where it names none. kivo answers exactly these, in every window.
QKeyCombination platformQuitKey();
QKeyCombination platformSettingsKey();
// The desktop's key for closing a window: the first binding the platform names, or Ctrl+W.
QKeyCombination platformCloseKey();

// Lets the platform's close key close the window that `content` is in, wherever the focus is in it.
void closeWindowOnPlatformKey(QWidget* content);

// Whether the key press (or shortcut override) is that combination, modifiers exactly.
bool isKey(const QKeyEvent& event, QKeyCombination key);

} // namespace kivo

/*
 * Wraps every event delivery: pointer, key, shortcut, wheel, touch and input-method events are
 * delivered while a UserDefaults::NewerThanFile object is held, and every other event passes
 * straight through.
 */
#include "shell/UserInputApplication.h"

#include "platform/services/UserDefaults.h"

#include <QEvent>

namespace kivo {

namespace {
bool isUserInput(QEvent::Type type) {
    switch (type) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseButtonDblClick:
    case QEvent::MouseMove:
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::ShortcutOverride:
    case QEvent::Shortcut:
    case QEvent::Wheel:
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::InputMethod: return true;
    default: return false;
    }
}
} // namespace

UserInputApplication::UserInputApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool UserInputApplication::notify(QObject* receiver, QEvent* event) {
    if (!isUserInput(event->type())) return QApplication::notify(receiver, event);
    // Made before QApplication::notify and destroyed after it, so it spans every handler the input
    // event reaches.
    platform::UserDefaults::NewerThanFile user;
    return QApplication::notify(receiver, event);
}

} // namespace kivo

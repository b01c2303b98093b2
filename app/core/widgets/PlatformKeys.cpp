#include "core/widgets/PlatformKeys.h"

#include <QKeyEvent>
#include <QKeySequence>

namespace kivo {
namespace {

QKeyCombination firstBinding(QKeySequence::StandardKey standard, QKeyCombination fallback) {
    for (const auto& sequence : QKeySequence::keyBindings(standard))
        if (sequence.count() == 1) return sequence[0];
    return fallback;
}

} // namespace

QKeyCombination platformQuitKey() { return firstBinding(QKeySequence::Quit, QKeyCombination(Qt::CTRL, Qt::Key_Q)); }

QKeyCombination platformSettingsKey() {
    return firstBinding(QKeySequence::Preferences, QKeyCombination(Qt::CTRL, Qt::Key_Comma));
}

bool isKey(const QKeyEvent& event, QKeyCombination key) {
    return QKeyCombination(event.modifiers(), Qt::Key(event.key())) == key;
}

} // namespace kivo

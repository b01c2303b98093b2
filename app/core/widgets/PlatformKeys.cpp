/*
 * Resolves the quit, settings and close keys from Qt's standard bindings for the running platform,
 * with fixed Ctrl combinations where it names none. It also ties the close key to an action on a
 * window, and isKey compares one key event against one combination.
 */
#include "core/widgets/PlatformKeys.h"

#include <QAction>
#include <QKeyEvent>
#include <QKeySequence>
#include <QWidget>

namespace kivo {
namespace {

QKeyCombination firstBinding(QKeySequence::StandardKey standard, QKeyCombination fallback) {
    // Only a single-chord sequence can be returned as one QKeyCombination, so multi-chord bindings
    // are skipped and the first single one wins.
    for (const auto& sequence : QKeySequence::keyBindings(standard))
        if (sequence.count() == 1) return sequence[0];
    return fallback;
}

} // namespace

QKeyCombination platformQuitKey() { return firstBinding(QKeySequence::Quit, QKeyCombination(Qt::CTRL, Qt::Key_Q)); }

QKeyCombination platformSettingsKey() {
    return firstBinding(QKeySequence::Preferences, QKeyCombination(Qt::CTRL, Qt::Key_Comma));
}

QKeyCombination platformCloseKey() { return firstBinding(QKeySequence::Close, QKeyCombination(Qt::CTRL, Qt::Key_W)); }

void closeWindowOnPlatformKey(QWidget* content) {
    auto* close = new QAction(content);
    close->setShortcuts(QKeySequence::Close);
    // Every binding the platform names, so the one a person knows from other windows works here too.
    if (close->shortcuts().isEmpty()) close->setShortcut(QKeySequence(platformCloseKey()));
    // Window context lets the action fire while the focus is on any widget in content's window,
    // not only on content itself.
    close->setShortcutContext(Qt::WindowShortcut);
    QObject::connect(close, &QAction::triggered, content, [content] { content->window()->close(); });
    content->addAction(close);
}

bool isKey(const QKeyEvent& event, QKeyCombination key) {
    // Built from the event's full modifiers, so an extra modifier makes it differ: Ctrl+Shift+Q is
    // not Ctrl+Q.
    return QKeyCombination(event.modifiers(), Qt::Key(event.key())) == key;
}

} // namespace kivo

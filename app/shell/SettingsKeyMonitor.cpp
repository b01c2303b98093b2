#include "shell/SettingsKeyMonitor.h"

#include "core/input/ShortcutRecordingFlag.h"
#include "core/widgets/PlatformKeys.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace kivo {

SettingsKeyMonitor::SettingsKeyMonitor(std::function<void()> openSettings, const ShortcutRecordingFlag& recording,
                                       QObject* parent)
    : QObject(parent), openSettings_(std::move(openSettings)), recording_(recording) {
    QCoreApplication::instance()->installEventFilter(this);
}

SettingsKeyMonitor::~SettingsKeyMonitor() {
    if (auto* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

bool SettingsKeyMonitor::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() != QEvent::KeyPress && event->type() != QEvent::ShortcutOverride)
        return QObject::eventFilter(watched, event);
    // The window's copy of a key press goes on to its focus widget, whose copy is the one taken.
    if (!watched->isWidgetType() || recording_.isSet()) return false;
    auto* key = static_cast<QKeyEvent*>(event);
    if (!isKey(*key, platformSettingsKey())) return false;
    if (event->type() == QEvent::ShortcutOverride) {
        // Claimed, so neither a menu shortcut nor a control takes it; the key press that follows opens.
        event->accept();
        return true;
    }
    if (!key->isAutoRepeat() && openSettings_) openSettings_();
    return true;
}

} // namespace kivo

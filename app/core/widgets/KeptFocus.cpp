#include "core/widgets/KeptFocus.h"

#include <QAbstractButton>
#include <QSignalBlocker>
#include <QWidget>

namespace kivo {
namespace {
// Set on a control whose focus waits on its parent while it is disabled.
constexpr const char* focusWaitsProperty = "kivoFocusWaitsOnParent";
} // namespace

void setControlEnabled(QWidget* control, bool enabled) {
    QWidget* parent = control->parentWidget();
    if (!enabled) {
        if (!control->isEnabled()) return;
        // The window's focus widget, whether or not the window is active now: Qt moves that one too.
        if (parent && parent->isEnabled() && control->window()->focusWidget() == control) {
            parent->setFocus(Qt::OtherFocusReason);
            control->setProperty(focusWaitsProperty, true);
        }
        control->setEnabled(false);
        return;
    }
    if (control->testAttribute(Qt::WA_Disabled)) control->setEnabled(true);
    if (!control->property(focusWaitsProperty).toBool() || !control->isEnabled()) return;
    control->setProperty(focusWaitsProperty, QVariant());
    if (parent && control->window()->focusWidget() == parent && control->isVisibleTo(control->window()))
        control->setFocus(Qt::OtherFocusReason);
}

void showToggle(QAbstractButton* toggle, bool on, bool enabled) {
    if (toggle->isChecked() != on) {
        QSignalBlocker blocker(toggle);
        toggle->setChecked(on);
    }
    setControlEnabled(toggle, enabled);
}

} // namespace kivo

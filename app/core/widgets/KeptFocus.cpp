#include "core/widgets/KeptFocus.h"

#include <QAbstractButton>
#include <QSignalBlocker>
#include <QWidget>

namespace kivo {
namespace {
// Set on a control whose focus waits on its parent while it is disabled.
constexpr const char* focusWaitsProperty = "kivoFocusWaitsOnParent";
} // namespace

namespace {
// The control is about to be taken away (disabled or hidden): when it or a widget inside it has the window's
// focus (whether or not the window is active now: Qt moves that one too), the focus waits on its parent.
void focusWaitsOnParent(QWidget* control) {
    QWidget* parent = control->parentWidget();
    QWidget* focused = control->window()->focusWidget();
    if (!parent || !parent->isEnabled() || !focused || (focused != control && !control->isAncestorOf(focused))) return;
    parent->setFocus(Qt::OtherFocusReason);
    control->setProperty(focusWaitsProperty, true);
}

// The control is back: the focus that waited on its parent returns to it, unless the user put it elsewhere.
void focusComesBack(QWidget* control) {
    if (!control->property(focusWaitsProperty).toBool() || !control->isEnabled() || control->isHidden()) return;
    control->setProperty(focusWaitsProperty, QVariant());
    QWidget* parent = control->parentWidget();
    if (parent && control->window()->focusWidget() == parent && control->isVisibleTo(control->window()))
        control->setFocus(Qt::OtherFocusReason);
}
} // namespace

void setControlEnabled(QWidget* control, bool enabled) {
    if (!enabled) {
        if (!control->isEnabled()) return;
        focusWaitsOnParent(control);
        control->setEnabled(false);
        return;
    }
    if (control->testAttribute(Qt::WA_Disabled)) control->setEnabled(true);
    focusComesBack(control);
}

void setControlShown(QWidget* control, bool shown) {
    if (!shown) {
        if (control->isHidden()) return;
        focusWaitsOnParent(control);
        control->hide();
        return;
    }
    if (control->isHidden()) control->show();
    focusComesBack(control);
}

void showToggle(QAbstractButton* toggle, bool on, bool enabled) {
    if (toggle->isChecked() != on) {
        QSignalBlocker blocker(toggle);
        toggle->setChecked(on);
    }
    setControlEnabled(toggle, enabled);
}

} // namespace kivo

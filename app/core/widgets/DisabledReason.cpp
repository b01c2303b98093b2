#include "core/widgets/DisabledReason.h"

#include "core/widgets/KeptFocus.h"

#include <QAbstractButton>
#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QComboBox>
#include <QLineEdit>
#include <QVariant>
#include <QWidget>

namespace kivo {
namespace {

constexpr const char* reasonProperty = "kivoWhyDisabled";

bool isControl(const QWidget* widget) {
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QAbstractSlider*>(widget) || qobject_cast<const QAbstractSpinBox*>(widget) ||
           qobject_cast<const QLineEdit*>(widget);
}

// Puts `now` in place of `before` in the description of the widget and of the controls inside it: a
// control that says something else of its own (a value) keeps it.
void describe(QWidget* widget, const QString& before, const QString& now) {
    auto replace = [&](QWidget* control) {
        if (control->accessibleDescription() == before) control->setAccessibleDescription(now);
    };
    replace(widget);
    for (auto* child : widget->findChildren<QWidget*>())
        if (isControl(child)) replace(child);
}

// Disabled by its own setting, not only by a block around it.
bool disabledItself(const QWidget* widget) { return widget->testAttribute(Qt::WA_ForceDisabled); }

} // namespace

void setEnabledSayingWhy(QWidget* widget, bool enabled, const QString& why) {
    const QString before = disabledItself(widget) ? widget->property(reasonProperty).toString() : QString();
    widget->setProperty(reasonProperty, why);
    if (disabledItself(widget) == enabled) setControlEnabled(widget, enabled);
    const QString now = enabled ? QString() : why;
    if (now == before) return;
    if (widget->toolTip() == before) widget->setToolTip(now);
    describe(widget, before, now);
}

QString whyDisabled(const QWidget* control) {
    if (control->isEnabled()) return {};
    for (const QWidget* widget = control; widget; widget = widget->parentWidget())
        if (disabledItself(widget))
            if (auto why = widget->property(reasonProperty).toString(); !why.isEmpty()) return why;
    return disabledItself(control) ? control->accessibleDescription() : QString();
}

} // namespace kivo

#pragma once

#include <QString>

class QWidget;

namespace kivo {

// Every control the user cannot use says why, and this is where that is said. `why` applies whenever
// `widget` (a control, or a block of controls) is disabled: to the pointer as the widget's tool tip, and to
// assistive technology as the description of the widget and of every control inside it. Once enabled, it
// says nothing. Called again, it replaces the reason; the widget is enabled or disabled as `enabled` says.
void setEnabledSayingWhy(QWidget* widget, bool enabled, const QString& why);

// Why the user cannot use `control`: the reason given to the nearest disabled widget it sits in (itself
// included), else what a control disabled by itself says in its own description; empty when it is enabled.
QString whyDisabled(const QWidget* control);

} // namespace kivo

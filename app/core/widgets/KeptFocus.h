#pragma once

class QAbstractButton;
class QWidget;

namespace kivo {

// Enables or disables a control from state. A control kivo disables for a moment (a switch while its own
// act or a display refresh runs) keeps the keyboard focus: Qt would hand it to the next control, and the
// next Space would act on a control the user never reached. The focus waits on the control's parent
// instead, where no key acts, and comes back to the control when it is enabled again, unless the user
// has put it elsewhere meanwhile. Every page and the panel show their controls' availability through
// here.
void setControlEnabled(QWidget* control, bool enabled);

// Shows or hides a control from state, its focus kept as setControlEnabled keeps it: a control kivo hides
// for a moment (the Keep Awake + timer while Keep Awake + changes) would otherwise hand the focus on.
void setControlShown(QWidget* control, bool shown);

// Shows a switch's value and availability from state: no signal, and nothing touched that is already so.
void showToggle(QAbstractButton* toggle, bool on, bool enabled);

} // namespace kivo

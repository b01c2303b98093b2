#pragma once

class QAbstractButton;

namespace kivo {

class KIVOSounds;

// Makes a toggle (a check box or switch) play the toggle sound after the user flips it: its toggled
// handlers have stored the new value by then. A value set from elsewhere (setChecked) plays nothing.
// The sounds must outlive the toggle.
void playToggleSound(QAbstractButton* toggle, KIVOSounds& sounds);

} // namespace kivo

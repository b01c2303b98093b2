#pragma once

#include <functional>

class QAbstractButton;
class QObject;

namespace kivo {

class KIVOSounds;

// Connects a toggle (a check box or switch) to what it sets: when the user flips it, `store` gets the new
// value first and only then is the toggle sound asked for, so the sound follows the stored value
// (switching interface sounds on is heard, switching them off starts nothing). A value set from elsewhere
// (setChecked) calls neither. Without sounds only `store` runs. The connection lasts as long as the
// context; the sounds must outlive it.
void connectSoundToggle(QAbstractButton* toggle, QObject* context, KIVOSounds* sounds, std::function<void(bool)> store);

} // namespace kivo

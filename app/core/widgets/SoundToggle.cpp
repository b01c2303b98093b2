#include "core/widgets/SoundToggle.h"

#include "core/sounds/KIVOSounds.h"

#include <QAbstractButton>

namespace kivo {

void playToggleSound(QAbstractButton* toggle, KIVOSounds& sounds) {
    // clicked comes from the user only (mouse, keyboard, click()), after toggled.
    QObject::connect(toggle, &QAbstractButton::clicked, toggle, [&sounds] { sounds.play(SoundKind::toggle); });
}

} // namespace kivo

#include "core/widgets/SoundToggle.h"

#include "core/sounds/KIVOSounds.h"

#include <QAbstractButton>

namespace kivo {

void connectSoundToggle(QAbstractButton* toggle, QObject* context, KIVOSounds* sounds,
                        std::function<void(bool)> store) {
    // One handler in that order, so no other connection to the toggle can come between them; clicked
    // comes from the user only (mouse, keyboard, click()).
    QObject::connect(toggle, &QAbstractButton::clicked, context, [sounds, store = std::move(store)](bool on) {
        if (store) store(on);
        if (sounds) sounds->play(SoundKind::toggle);
    });
}

} // namespace kivo

/*
 * Plays sound files on the host through one QSoundEffect per named slot, made the first time that
 * slot plays and parented to this object. play, stop and setVolume may be called from any thread:
 * each queues a lambda onto this object's thread, so the effects are touched only there.
 */
#include "shell/QtHostAudio.h"

#include <QMetaObject>
#include <QSoundEffect>
#include <QThread>
#include <QUrl>

namespace kivo {

std::shared_ptr<QtHostAudio> QtHostAudio::create() {
    return std::shared_ptr<QtHostAudio>(new QtHostAudio(), [](QtHostAudio* audio) {
        // Deleted directly on its own thread; from any other thread deleteLater hands the deletion
        // to that thread's event loop.
        if (QThread::currentThread() == audio->thread())
            delete audio;
        else
            audio->deleteLater();
    });
}

QSoundEffect* QtHostAudio::effectFor(const std::string& slot) {
    // operator[] inserts a null pointer for a new slot, which then gets an effect parented to
    // this, so Qt deletes it with this object.
    auto& effect = effects_[slot];
    if (!effect) effect = new QSoundEffect(this);
    return effect;
}

const QSoundEffect* QtHostAudio::effect(const std::string& slot) const {
    // Looks up without creating, unlike effectFor: nullptr until a play has reached the slot.
    auto it = effects_.find(slot);
    return it == effects_.end() ? nullptr : it->second;
}

void QtHostAudio::play(const std::filesystem::path& file, const std::string& slot, double volume) {
    QMetaObject::invokeMethod(
        this,
        [this, file, slot, volume] {
            auto* effect = effectFor(slot);
            auto source = QUrl::fromLocalFile(QString::fromStdString(file.string()));
            // Stopping first restarts a slot that is still playing; the source is set only when
            // the file changed, so replaying the same file keeps its loaded sound.
            effect->stop();
            if (effect->source() != source) effect->setSource(source);
            effect->setVolume(static_cast<float>(volume));
            effect->play();
        },
        Qt::QueuedConnection);
}

void QtHostAudio::stop(const std::string& slot) {
    QMetaObject::invokeMethod(
        this,
        [this, slot] {
            // A slot that never played is not created here; stop and setVolume then do nothing.
            if (auto it = effects_.find(slot); it != effects_.end()) it->second->stop();
        },
        Qt::QueuedConnection);
}

void QtHostAudio::setVolume(const std::string& slot, double volume) {
    QMetaObject::invokeMethod(
        this,
        [this, slot, volume] {
            if (auto it = effects_.find(slot); it != effects_.end()) it->second->setVolume(static_cast<float>(volume));
        },
        Qt::QueuedConnection);
}

} // namespace kivo

/*
 * Counts recorders through move-only Hold tokens, each of which gives back its count exactly once.
 * A notification is posted only when hold raises the count from 0 and drop brings it back to 0.
 */
#include "core/input/ShortcutRecordingFlag.h"

namespace kivo {

ShortcutRecordingFlag::Hold& ShortcutRecordingFlag::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        release();
        flag_ = other.flag_;
        other.flag_ = nullptr;
    }
    return *this;
}

void ShortcutRecordingFlag::Hold::release() {
    if (!flag_) return;
    // flag_ is cleared before drop, so a second release does nothing.
    auto* flag = flag_;
    flag_ = nullptr;
    flag->drop();
}

ShortcutRecordingFlag::Hold ShortcutRecordingFlag::hold() {
    if (recorders_++ == 0) notifications_.post(kivoShortcutRecordingChanged);
    return Hold(this);
}

void ShortcutRecordingFlag::drop() {
    if (recorders_ > 0 && --recorders_ == 0) notifications_.post(kivoShortcutRecordingChanged);
}

} // namespace kivo

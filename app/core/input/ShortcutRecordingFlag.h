#pragma once

#include "core/base/NotificationCenter.h"

namespace kivo {

// Whether any shortcut recorder of the application is recording; global shortcuts stay off while it is
// set. It counts recorders, so shortcuts come back only when the last one stops, and it posts
// kivoShortcutRecordingChanged only when it turns from clear to set and from set to clear. Main thread
// only. The application makes one and hands it to every recorder and to the features that observe it.
class ShortcutRecordingFlag {
  public:
    explicit ShortcutRecordingFlag(NotificationCenter& notifications) : notifications_(notifications) {}
    ShortcutRecordingFlag(const ShortcutRecordingFlag&) = delete;
    ShortcutRecordingFlag& operator=(const ShortcutRecordingFlag&) = delete;

    // One recorder's part in the flag, from its start of recording until the hold is released or
    // destroyed. Must not outlive the flag.
    class Hold {
      public:
        Hold() = default;
        Hold(Hold&& other) noexcept : flag_(other.flag_) { other.flag_ = nullptr; }
        Hold& operator=(Hold&& other) noexcept;
        ~Hold() { release(); }
        void release();
        bool isHeld() const { return flag_ != nullptr; }

      private:
        friend class ShortcutRecordingFlag;
        explicit Hold(ShortcutRecordingFlag* flag) : flag_(flag) {}
        ShortcutRecordingFlag* flag_ = nullptr;
    };

    // A recorder starts recording.
    [[nodiscard]] Hold hold();

    bool isSet() const { return recorders_ > 0; }
    int recorders() const { return recorders_; }

  private:
    void drop();

    NotificationCenter& notifications_;
    int recorders_ = 0;
};

} // namespace kivo

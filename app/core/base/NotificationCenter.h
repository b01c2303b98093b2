#pragma once

#include "common/Scheduler.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kivo {

// Names of the application's in-process notifications.
inline constexpr const char* showWindowsNotification = "kivo.showWindows"; // select the Windows page
inline constexpr const char* showSoundNotification = "kivo.showSound";     // select the Sound page
// A recorder started or stopped recording a shortcut: global shortcuts go off or come back.
inline constexpr const char* kivoShortcutRecordingChanged = "kivoShortcutRecordingChanged";
// The application became the active one (posted by the delegate).
inline constexpr const char* applicationDidBecomeActiveNotification = "kivo.applicationDidBecomeActive";

// The application's in-process notification centre: named notifications without payload. Anything may
// post from any thread; each observer is called on the scheduler it was added with (the main queue for
// controllers), on a later turn, never inside post. The application makes one and hands it down.
class NotificationCenter {
  public:
    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    struct State;

    // Keeps an observer added; destroying or resetting it removes the observer, also for notifications
    // already on their way (when removed on the observer's own scheduler). May outlive the centre.
    class Observation {
      public:
        Observation() = default;
        Observation(Observation&& other) noexcept;
        Observation& operator=(Observation&& other) noexcept;
        ~Observation() { reset(); }
        void reset();
        bool isActive() const { return id_ != 0; }

      private:
        friend class NotificationCenter;
        Observation(std::weak_ptr<State> state, std::uint64_t id) : state_(std::move(state)), id_(id) {}
        std::weak_ptr<State> state_;
        std::uint64_t id_ = 0;
    };

    [[nodiscard]] Observation addObserver(const std::string& name, Scheduler& deliverOn,
                                          std::function<void()> observer);
    void post(const std::string& name);

  private:
    std::shared_ptr<State> state_;
};

} // namespace kivo

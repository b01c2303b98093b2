#pragma once

#include <atomic>
#include <mutex>

namespace kivo {

// The process-wide state of a Keep Awake + session, shared by the display controller and the quit
// clean-up. Every session operation holds `lock` for its whole run, including its command runs.
class SleepGuardianClient {
  public:
    // Recursive, so an operation that holds it can call another one that takes it again.
    static std::recursive_mutex& lock();

    // Set by the quit clean-up and never cleared; from then on a new session is refused with "The app is
    // closing.".
    static bool appClosing();
    static void setAppClosing();

  private:
    static std::atomic<bool> appClosing_;
};

} // namespace kivo

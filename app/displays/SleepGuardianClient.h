#pragma once

#include <atomic>
#include <mutex>

namespace kivo {

// The state of a Keep Awake + session, shared by the display controller and the quit clean-up. The
// application owns one and hands it to both; a test makes its own. Every session operation holds
// `lock()` for its whole run, including its command runs.
class SleepGuardianClient {
  public:
    SleepGuardianClient() = default;
    SleepGuardianClient(const SleepGuardianClient&) = delete;
    SleepGuardianClient& operator=(const SleepGuardianClient&) = delete;

    // Recursive, so an operation that holds it can call another one that takes it again.
    std::recursive_mutex& lock() { return lock_; }

    // Set by the quit clean-up and never cleared; from then on a new session is refused with "The app is
    // closing.".
    bool appClosing() const { return appClosing_.load(); }
    void setAppClosing() { appClosing_.store(true); }

  private:
    std::recursive_mutex lock_;
    std::atomic<bool> appClosing_{false};
};

} // namespace kivo

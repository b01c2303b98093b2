#include "displays/SleepGuardianClient.h"

namespace kivo {

std::atomic<bool> SleepGuardianClient::appClosing_{false};

std::recursive_mutex& SleepGuardianClient::lock() {
    // Never destroyed: the quit clean-up may take it while the process is ending.
    static auto* mutex = new std::recursive_mutex();
    return *mutex;
}

bool SleepGuardianClient::appClosing() { return appClosing_.load(); }

void SleepGuardianClient::setAppClosing() { appClosing_.store(true); }

} // namespace kivo

#include "core/services/SettingsStatus.h"

#include <cstdio>

namespace kivo {

SettingsStatus::SettingsStatus(SettingsStatusEnvironment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)), retryTimer_(env_.main) {
    // Writes come from any thread; the status is read again on the main thread.
    std::weak_ptr<bool> alive = alive_;
    observation_ = env_.defaults.observe([this, alive, main = &env_.main](const std::string&) {
        main->post([this, alive] {
            if (alive.lock()) refresh();
        });
    });
    refresh();
}

SettingsStatus::~SettingsStatus() {
    *alive_ = false;
    observation_.reset();
}

std::string SettingsStatus::warningText(const platform::UserDefaults::Health& health) {
    if (health.unreadable)
        return "kivo's settings file could not be read. kivo uses its default settings for now and leaves the "
               "file as it is.";
    if (health.unsaved) return "kivo's settings could not be saved. Your changes are kept and saved when possible.";
    return {};
}

std::string SettingsStatus::noticeText(const platform::UserDefaults::Health& health) {
    if (!health.keptAside) return {};
    const std::string settings = health.keptValuesInMemory
                                     ? ". kivo keeps the settings it was using and has saved them to a new file."
                                     : ". kivo started with its default settings.";
    return "kivo's settings file was damaged and has been set aside as " + health.keptAside->string() + settings;
}

void SettingsStatus::refresh() {
    const auto health = env_.defaults.health();
    auto warning = warningText(health);
    auto notice = noticeText(health);
    if (warning != warning_ && !warning.empty())
        std::fprintf(stderr, "kivo: %s\n", health.unreadable ? health.unreadable->c_str() : health.unsaved->c_str());
    // The notice is said once: a later damaged file replaces it, nothing takes it away.
    if (notice.empty()) notice = notice_;
    if (health.unreadable || health.unsaved) {
        if (!retryTimer_.isRunning()) retryTimer_.start(retryDelay, [this] { retry(); });
    } else {
        retryTimer_.stop();
    }
    if (warning == warning_ && notice == notice_) return;
    warning_ = std::move(warning);
    notice_ = std::move(notice);
    emit changed();
}

void SettingsStatus::retry() {
    // A file that is back is read first, and everything that holds settings takes its values; then what
    // waits is stored over them.
    if (env_.defaults.health().unreadable) env_.defaults.reread();
    if (env_.defaults.health().unsaved) env_.defaults.synchronize();
    refresh();
}

void SettingsStatus::saveNow() {
    env_.defaults.synchronize();
    refresh();
}

} // namespace kivo

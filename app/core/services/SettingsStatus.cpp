#include "core/services/SettingsStatus.h"

#include "core/base/AppSupport.h"
#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"
#include "platform/services/UserFiles.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <system_error>

namespace kivo {

namespace {
// The domain's file on the machine, for its watch; none when the machine has no place for it (the watch's
// look still runs).
std::filesystem::path settingsFile(const std::string& domain) {
    try {
        return platform::stateFile(platform::machineRootPath(), "defaults/" + domain);
    } catch (const std::exception&) {
        return {};
    }
}

// What the quit could not store, noted where no settings lock is needed, for the next launch to say.
std::filesystem::path unsavedAtQuitFile() { return appSupportDirectory() / "settings-unsaved-at-quit.json"; }

// The note of the last quit, said once and gone; "" when it stored everything.
std::string takeUnsavedAtQuit() {
    try {
        const auto file = unsavedAtQuitFile();
        auto text = platform::readUserFile(file);
        if (!text) return {};
        std::error_code ignored;
        std::filesystem::remove(file, ignored);
        std::string reason;
        try {
            reason = nlohmann::json::parse(*text).value("error", "");
        } catch (const std::exception&) {
        }
        return "Settings changed just before kivo last quit could not be saved" +
               (reason.empty() ? std::string(".") : " (" + reason + ").") + " Please check them.";
    } catch (const std::exception&) {
        return {};
    }
}
} // namespace

SettingsStatus::SettingsStatus(SettingsStatusEnvironment environment, QObject* parent)
    : QObject(parent), env_(std::move(environment)), retryTimer_(env_.main), watch_(env_.main) {
    // Writes come from any thread; the status is read again on the main thread.
    std::weak_ptr<bool> alive = alive_;
    observation_ = env_.defaults.observe([this, alive, main = &env_.main](const std::string&) {
        main->post([this, alive] {
            if (alive.lock()) refresh();
        });
    });
    // A read of any domain that fails, on any thread: kivo's own file damaged while in use, or a file of
    // another domain that cannot be read (the Dock's, the global one), is retried too.
    faultObservation_ = platform::UserDefaults::observeFaults(
        [this, alive, main = &env_.main, own = env_.defaults.domain()](const std::string& domain) {
            main->post([this, alive, others = domain != own] {
                if (!alive.lock()) return;
                // kivo's own file says so in its health.
                if (others) domainsFailing_ = true;
                refresh();
            });
        });
    notice_ = takeUnsavedAtQuit();
    refresh();
    watch_.start(settingsFile(env_.defaults.domain()), [this] { watch(); });
}

SettingsStatus::~SettingsStatus() {
    *alive_ = false;
    watch_.stop();
    observation_.reset();
    faultObservation_.reset();
}

std::string SettingsStatus::warningText(const platform::UserDefaults::Health& health) {
    if (health.unreadable && health.defaultsInUse)
        return "kivo's settings file could not be read. kivo uses its default settings for now and leaves the "
               "file as it is.";
    if (health.unreadable)
        return "kivo's settings file could not be read. kivo keeps the settings in use for now and leaves the file "
               "as it is.";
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
    if (health.unreadable || health.unsaved || health.damaged || domainsFailing_) {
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
    // waits is stored over them, and a file damaged while in use is set aside for the settings in use.
    if (env_.defaults.health().unreadable) env_.defaults.reread();
    const auto health = env_.defaults.health();
    if (health.unsaved || health.damaged) env_.defaults.synchronize();
    domainsFailing_ = !platform::UserDefaults::synchronizeFailedDomains();
    refresh();
}

void SettingsStatus::watch() {
    // A file that cannot be read is the retry's to look at.
    if (env_.defaults.health().unreadable) return;
    env_.defaults.lookAtFile();
    // A crash now would cost every setting at the next launch: they are saved without waiting.
    if (env_.defaults.health().damaged) env_.defaults.synchronize();
    refresh();
}

void SettingsStatus::saveNow() {
    // What could not be stored goes with the process: the next launch says so. kivo's own file is noted
    // before any further wait, as the quit's fallback may end the process during one.
    const auto note = [](const std::optional<std::string>& unsaved) {
        try {
            if (unsaved)
                platform::writeUserFileAtomically(unsavedAtQuitFile(),
                                                  nlohmann::json{{"error", *unsaved}}.dump() + "\n");
            else
                std::filesystem::remove(unsavedAtQuitFile());
        } catch (const std::exception& error) {
            std::fprintf(stderr, "kivo: %s\n", error.what());
        }
    };
    env_.defaults.synchronize();
    auto unsaved = env_.defaults.health().unsaved;
    if (unsaved) note(unsaved);
    // Another domain kivo wrote (the Dock's) is stored now too, or its change would go unsaid.
    std::vector<std::pair<std::string, std::string>> failing;
    domainsFailing_ = !platform::UserDefaults::synchronizeFailedDomains(&failing);
    refresh();
    const auto before = unsaved;
    unsaved = env_.defaults.health().unsaved;
    for (const auto& [domain, reason] : failing)
        if (!unsaved && domain != env_.defaults.domain()) unsaved = domain + ": " + reason;
    if (unsaved != before) note(unsaved);
}

} // namespace kivo

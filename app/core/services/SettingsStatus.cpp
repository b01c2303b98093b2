#include "core/services/SettingsStatus.h"

#include "core/base/AppSupport.h"
#include "core/base/DocumentSaver.h"
#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"
#include "platform/services/DomainErrors.h"
#include "platform/services/UserFiles.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cstdio>
#include <system_error>

namespace kivo {

namespace {
// A domain's file on the machine, for its watch; none when the machine has no place for it (the watch's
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
        // The reason is noted in words; a note of an older kind, with the system's text, is said without it.
        std::string reason;
        try {
            reason = nlohmann::json::parse(*text).value("reason", "");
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
    : QObject(parent), env_(std::move(environment)), retryTimer_(env_.main) {
    followed_.push_back(std::make_unique<Followed>(env_.defaults, "kivo's settings", env_.main, [this] { refresh(); }));
    for (const auto& record : env_.records)
        followed_.push_back(std::make_unique<Followed>(platform::UserDefaults(record.domain), record.name, env_.main,
                                                       [this] { refresh(); }));
    // Writes come from any thread; the status is read again on the main thread.
    std::weak_ptr<bool> alive = alive_;
    for (auto& followed : followed_)
        followed->observation = followed->defaults.observe([this, alive, main = &env_.main](const std::string&) {
            main->post([this, alive] {
                if (alive.lock()) refresh();
            });
        });
    std::vector<std::string> own;
    for (const auto& followed : followed_) own.push_back(followed->defaults.domain());
    // A read of any domain that fails, on any thread: kivo's own file damaged while in use, or a file of
    // another domain that cannot be read (the Dock's, the global one), is retried too.
    faultObservation_ = platform::UserDefaults::observeFaults(
        [this, alive, main = &env_.main, own = std::move(own)](const std::string& domain) {
            main->post([this, alive, others = std::find(own.begin(), own.end(), domain) == own.end()] {
                if (!alive.lock()) return;
                // kivo's own files say so in their health.
                if (others) domainsFailing_ = true;
                refresh();
            });
        });
    unsavedAtQuit_.set(takeUnsavedAtQuit(), {});
    refresh();
    for (auto& followed : followed_)
        followed->watch.start(settingsFile(followed->defaults.domain()),
                              [this, followed = followed.get()] { watch(*followed); });
}

SettingsStatus::~SettingsStatus() {
    *alive_ = false;
    for (auto& followed : followed_) {
        followed->watch.stop();
        followed->observation.reset();
    }
    faultObservation_.reset();
}

std::string SettingsStatus::warningText(const std::string& name, const platform::UserDefaults::Health& health,
                                        int unsavedError) {
    if (health.unreadable && health.defaultsInUse)
        return name + " file could not be read. kivo uses its default settings for now and leaves the file as it is.";
    if (health.unreadable)
        return name + " file could not be read. kivo keeps the settings in use for now and leaves the file as it is.";
    if (health.unsaved) return DocumentSaver::saveFailureText(name, unsavedError);
    return {};
}

std::string SettingsStatus::noticeText(const std::string& name, const platform::UserDefaults::Health& health) {
    if (!health.keptAside) return {};
    const std::string settings = health.keptValuesInMemory
                                     ? ". kivo keeps the settings it was using and has saved them to a new file."
                                     : ". kivo started with its default settings.";
    return name + " file was damaged and has been set aside as " + health.keptAside->filename().string() + settings;
}

void SettingsStatus::refresh() {
    std::string warning;
    std::string notice = unsavedAtQuit_.text();
    bool retrying = domainsFailing_;
    for (auto& followed : followed_) {
        const auto health = followed->defaults.health();
        const auto& domain = followed->defaults.domain();
        auto text = warningText(followed->name, health, platform::domainErrors(domain).unsaved);
        if (!text.empty() && warning_.find(text) == std::string::npos)
            std::fprintf(stderr, "kivo: %s: %s\n", domain.c_str(),
                         health.unreadable ? health.unreadable->c_str() : health.unsaved->c_str());
        if (!text.empty()) warning += (warning.empty() ? "" : "\n") + text;
        // Each damaged file set aside is said once: a later one replaces it, and it goes when that file goes
        // or the user has seen it.
        if (health.keptAside && health.keptAside != followed->noticed) {
            followed->noticed = health.keptAside;
            followed->notice.set(noticeText(followed->name, health), *health.keptAside);
        }
        if (!followed->notice.text().empty()) notice += (notice.empty() ? "" : "\n") + followed->notice.text();
        retrying = retrying || health.unreadable || health.unsaved || health.damaged;
    }
    if (retrying) {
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
    // A file that is back is read first, and everything that holds its values takes them; then what waits is
    // stored over them, and a file damaged while in use is set aside for the values in use.
    for (auto& followed : followed_) {
        if (followed->defaults.health().unreadable) followed->defaults.reread();
        const auto health = followed->defaults.health();
        if (health.unsaved || health.damaged) followed->defaults.synchronize();
    }
    domainsFailing_ = !platform::UserDefaults::synchronizeFailedDomains();
    refresh();
}

void SettingsStatus::watch(Followed& followed) {
    const bool gone = followed.notice.look();
    // A file that cannot be read is the retry's to look at.
    if (!followed.defaults.health().unreadable) {
        followed.defaults.lookAtFile();
        // A crash now would cost every value at the next launch: they are saved without waiting.
        if (followed.defaults.health().damaged) followed.defaults.synchronize();
    }
    if (gone || !followed.defaults.health().unreadable) refresh();
}

void SettingsStatus::saveNow() {
    // What could not be stored goes with the process: the next launch says so, in words. kivo's own files are
    // noted before any further wait, as the quit's fallback may end the process during one.
    const auto note = [](const std::optional<std::string>& reason) {
        try {
            if (reason)
                platform::writeUserFileAtomically(unsavedAtQuitFile(),
                                                  nlohmann::json{{"reason", *reason}}.dump() + "\n");
            else
                std::filesystem::remove(unsavedAtQuitFile());
        } catch (const std::exception& error) {
            std::fprintf(stderr, "kivo: %s\n", error.what());
        }
    };
    const auto unsavedOwn = [this]() -> std::optional<std::string> {
        for (auto& followed : followed_)
            if (followed->defaults.health().unsaved)
                return DocumentSaver::failureReason(platform::domainErrors(followed->defaults.domain()).unsaved);
        return std::nullopt;
    };
    for (auto& followed : followed_) followed->defaults.synchronize();
    auto unsaved = unsavedOwn();
    if (unsaved) note(unsaved);
    // Another domain kivo wrote (the Dock's) is stored now too, or its change would go unsaid.
    std::vector<std::pair<std::string, std::string>> failing;
    domainsFailing_ = !platform::UserDefaults::synchronizeFailedDomains(&failing);
    refresh();
    const auto before = unsaved;
    unsaved = unsavedOwn();
    for (const auto& domain : failing)
        if (!unsaved) {
            const auto errors = platform::domainErrors(domain.first);
            unsaved = DocumentSaver::failureReason(errors.unsaved ? errors.unsaved : errors.unreadable);
        }
    if (unsaved != before) note(unsaved);
}

} // namespace kivo

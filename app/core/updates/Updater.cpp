/*
 * Runs one update session at a time. A check fetches and checks the feed on the background
 * scheduler and reports to the delegate. With a user driver, a newer release from a user-initiated
 * or scheduled check is offered on the main thread and installed back on the background one.
 * inProgress_ is taken by beginSession and released by endSession on each failed, declined or
 * finished path; a successful install keeps it until the relaunch. Posted tasks hold
 * shared_from_this, so the updater must already be owned by a shared_ptr when a check starts.
 */
#include "core/updates/Updater.h"

#include "core/updates/UpdateInstaller.h"
#include "core/updates/UpdateSignature.h"
#include "platform/services/UserDefaults.h"

#include <vector>

namespace kivo {

Updater::Updater(UpdaterEnvironment environment, std::shared_ptr<UpdaterCallbacks> delegate)
    : env_(std::move(environment)), delegate_(std::move(delegate)), automaticCheck_(env_.main) {
    // Only reads the setting, with a missing value meaning off; nothing is scheduled until
    // start().
    automatic_ = env_.defaults.boolean(automaticallyChecksKey).value_or(false);
}

Updater::~Updater() = default;

void Updater::start() {
    // The exchange makes a second start() do nothing, so the first automatic check is scheduled
    // once.
    if (started_.exchange(true)) return;
    notify(Property::canCheck);
    if (automatic_) scheduleAutomaticCheck(firstAutomaticCheckDelay);
}

void Updater::invalidate() {
    invalidated_ = true;
    automaticCheck_.stop();
}

void Updater::setAutomaticallyChecksForUpdates(bool on) {
    env_.defaults.set(automaticallyChecksKey, platform::DefaultValue::boolean(on));
    applyAutomatic(on);
}

void Updater::followStoredAutomaticSetting() {
    applyAutomatic(env_.defaults.boolean(automaticallyChecksKey).value_or(false));
}

void Updater::applyAutomatic(bool on) {
    // An unchanged value neither reschedules nor notifies, so observers hear only real changes.
    if (automatic_.exchange(on) == on) return;
    // Turning on before start() only records the flag, and start() schedules the check later; once
    // invalidated the timer stays stopped.
    if (on && started_ && !invalidated_)
        scheduleAutomaticCheck(firstAutomaticCheckDelay);
    else
        automaticCheck_.stop();
    notify(Property::automatic);
}

void Updater::scheduleAutomaticCheck(Seconds delay) {
    // If a session is already running when the timer fires, this check is skipped, but the next is
    // still scheduled: the first at 60 s, then one every 86400 s.
    automaticCheck_.start(delay, [this] {
        if (beginSession()) {
            env_.background.post([self = shared_from_this()] { self->runCheck(CheckKind::scheduled); });
        }
        scheduleAutomaticCheck(automaticCheckInterval);
    });
}

void Updater::checkForUpdates() {
    if (!beginSession()) return;
    env_.background.post([self = shared_from_this()] { self->runCheck(CheckKind::userInitiated); });
}

void Updater::checkForUpdateInformation() {
    if (!beginSession()) return;
    env_.background.post([self = shared_from_this()] { self->runCheck(CheckKind::information); });
}

bool Updater::beginSession() {
    if (!started_ || invalidated_) return false;
    bool idle = false;
    // Two callers racing here cannot both win: only one turns false into true, and the other is
    // refused.
    if (!inProgress_.compare_exchange_strong(idle, true)) return false;
    notify(Property::canCheck);
    return true;
}

void Updater::endSession() {
    inProgress_ = false;
    notify(Property::canCheck);
}

void Updater::onMain(std::function<void()> task) {
    // Capturing self keeps the updater alive until the task runs, and invalidated_ is read on the
    // main thread at run time, not when the task is posted.
    env_.main.post([self = shared_from_this(), task = std::move(task)] {
        if (!self->invalidated_) task();
    });
}

UpdateItem Updater::fetchFeed() const {
    // Every UpdateError raised while fetching, parsing or checking goes up to runCheck, which ends
    // the session.
    auto feed = env_.fetch(env_.configuration.feedURL, maxFeedSize);
    if (!feed) throw UpdateError(updateErrors::feedUnavailable);
    auto item = parseUpdateFeed(*feed);
    checkUpdateItem(item, env_.installed, env_.configuration.feedURL);
    return item;
}

void Updater::runCheck(CheckKind kind) {
    UpdateItem item;
    try {
        item = fetchFeed();
    } catch (const UpdateError& error) {
        // Only a check the user asked for shows its failure; the others leave everything as it was.
        if (kind == CheckKind::userInitiated && env_.userDriver) {
            std::string message = error.what();
            onMain([this, message] { env_.userDriver->showUpdaterError(message); });
        }
        endSession();
        return;
    }
    if (!isNewer(item, env_.installed)) {
        // The delegate is called on the background worker, before any window is posted to the main
        // thread.
        if (!invalidated_) delegate_->didNotFindUpdate();
        if (kind == CheckKind::userInitiated && env_.userDriver)
            onMain([this] { env_.userDriver->showUpdateNotFound(); });
        endSession();
        return;
    }
    if (!invalidated_) delegate_->didFindValidUpdate(item);
    // Silent checks and updaters without windows stop after reporting to the delegate.
    if (kind == CheckKind::information || !env_.userDriver) {
        endSession();
        return;
    }
    offerInstall(item);
}

void Updater::offerInstall(const UpdateItem& item) {
    auto self = shared_from_this();
    env_.main.post([self, item] {
        if (self->invalidated_) {
            self->endSession();
            return;
        }
        // The first reply wins; a driver answering twice cannot start two installs or end the
        // session twice.
        auto answered = std::make_shared<std::atomic<bool>>(false);
        self->env_.userDriver->showUpdateFound(item, [self, item, answered](bool install) {
            if (answered->exchange(true)) return;
            // Declining, or an invalidate that came before the answer, ends the session instead of
            // installing.
            if (install && !self->invalidated_)
                self->env_.background.post([self, item] { self->install(item); });
            else
                self->endSession();
        });
    });
}

void Updater::install(const UpdateItem& item) {
    try {
        // The feed's checks again, then the archive's own: nothing is unpacked before its signature holds.
        checkUpdateItem(item, env_.installed, env_.configuration.feedURL);
        if (!isNewer(item, env_.installed)) throw UpdateError(updateErrors::notNewer);
        auto archive = env_.fetch(item.url, item.size);
        // The fetch is capped at the feed's size and anything shorter is refused, so only the
        // exact size is verified.
        if (!archive || archive->size() != item.size) throw UpdateError(updateErrors::downloadFailed);
        if (!verifyUpdateSignature(env_.configuration.publicKey, *archive, item.signature))
            throw UpdateError(updateErrors::badSignature);
        // When the try block is left, the staged object's destructor removes its staging folder,
        // holding either the unused bundle or, after the swap, the old one.
        StagedUpdate staged(*archive, item, env_.installed, env_.bundlePath);
        // An invalidate that arrives during unpacking is turned into a failure before the swap, so
        // the bundle stays untouched.
        if (invalidated_) throw UpdateError(updateErrors::installFailed);
        staged.install();
        // Only now: a swap that fails must leave kivo running as it was, not marked as quitting.
        if (!invalidated_) delegate_->willInstallUpdate(item);
    } catch (const UpdateError& error) {
        if (env_.userDriver) {
            std::string message = error.what();
            onMain([this, message] { env_.userDriver->showUpdaterError(message); });
        }
        endSession();
        return;
    }
    // The session stays in progress: kivo is about to restart from the new bundle.
    onMain([this] {
        // Without a relaunch function the session is never ended, so no further check can begin.
        if (env_.relaunch) env_.relaunch();
    });
}

Updater::Observation Updater::observeCanCheckForUpdates(std::function<void()> observer) {
    return observe(Property::canCheck, std::move(observer));
}

Updater::Observation Updater::observeAutomaticallyChecksForUpdates(std::function<void()> observer) {
    return observe(Property::automatic, std::move(observer));
}

Updater::Observation Updater::observe(Property property, std::function<void()> observer) {
    std::uint64_t id;
    {
        std::lock_guard lock(observersMutex_);
        id = nextObserver_++;
        observers_.emplace(id, std::make_pair(property, std::move(observer)));
    }
    // The token is a null pointer whose deleter unregisters the observer once its last copy goes;
    // the weak reference makes a token that outlives the updater do nothing.
    return Observation(nullptr, [weak = weak_from_this(), id](void*) {
        if (auto self = weak.lock()) {
            std::lock_guard lock(self->observersMutex_);
            self->observers_.erase(id);
        }
    });
}

void Updater::notify(Property property) {
    // Observers are copied out under the lock and called after it is released, so one can
    // subscribe or drop its token without deadlocking.
    std::vector<std::function<void()>> due;
    {
        std::lock_guard lock(observersMutex_);
        for (const auto& [id, entry] : observers_)
            if (entry.first == property) due.push_back(entry.second);
    }
    for (const auto& observer : due) observer();
}

} // namespace kivo

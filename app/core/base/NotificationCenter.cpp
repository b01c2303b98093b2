/*
 * Observers live in a shared State guarded by one mutex; addObserver appends an entry and returns
 * an Observation holding a weak pointer to that State and the entry's id. post queues each
 * matching observer on its scheduler together with the entry's shared active flag. Removal clears
 * that flag, so deliveries already queued do nothing.
 */
#include "core/base/NotificationCenter.h"

#include <algorithm>

namespace kivo {

// Shared so Observations can hold it weakly: once the centre is gone, reset finds no State and
// only clears its own id.
struct NotificationCenter::State {
    struct Entry {
        std::uint64_t id;
        std::string name;
        Scheduler* scheduler;
        std::shared_ptr<std::function<void()>> observer;
        std::shared_ptr<std::atomic<bool>> active;
    };
    std::mutex mutex;
    std::vector<Entry> entries;
    // Ids start at 1 because id 0 marks an empty or moved-from Observation (see isActive).
    std::uint64_t nextId = 1;

    void remove(std::uint64_t id) {
        std::lock_guard lock(mutex);
        auto it = std::find_if(entries.begin(), entries.end(), [id](const Entry& entry) { return entry.id == id; });
        // An id already removed does nothing.
        if (it == entries.end()) return;
        it->active->store(false);
        entries.erase(it);
    }
};

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}

NotificationCenter::~NotificationCenter() {
    // Deliveries on their way are dropped with the centre.
    std::lock_guard lock(state_->mutex);
    for (auto& entry : state_->entries) entry.active->store(false);
}

NotificationCenter::Observation::Observation(Observation&& other) noexcept
    : state_(std::move(other.state_)), id_(other.id_) {
    // Zeroing the source's id keeps its destructor from removing the entry this one now owns.
    other.id_ = 0;
}

NotificationCenter::Observation& NotificationCenter::Observation::operator=(Observation&& other) noexcept {
    if (this != &other) {
        // This observation's own entry is removed before it takes over the other's.
        reset();
        state_ = std::move(other.state_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

void NotificationCenter::Observation::reset() {
    if (!id_) return;
    if (auto state = state_.lock()) state->remove(id_);
    id_ = 0;
    state_.reset();
}

NotificationCenter::Observation NotificationCenter::addObserver(const std::string& name, Scheduler& deliverOn,
                                                                std::function<void()> observer) {
    std::lock_guard lock(state_->mutex);
    auto id = state_->nextId++;
    state_->entries.push_back({id, name, &deliverOn, std::make_shared<std::function<void()>>(std::move(observer)),
                               std::make_shared<std::atomic<bool>>(true)});
    return Observation(state_, id);
}

void NotificationCenter::post(const std::string& name) {
    // Posted under the lock that removal takes, so an observer that is gone (and the scheduler its
    // owner may destroy with it) is never posted to. No scheduler calls back into the centre from post.
    std::lock_guard lock(state_->mutex);
    for (const auto& entry : state_->entries)
        if (entry.name == name)
            entry.scheduler->post([observer = entry.observer, active = entry.active] {
                if (active->load()) (*observer)();
            });
}

} // namespace kivo

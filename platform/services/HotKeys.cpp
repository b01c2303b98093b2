/*
 * Keeps the machine-wide "hotkeys" state and this process's own lookup table of hot keys in step,
 * and turns key-downs into presses for installed handlers. Registering runs one updateState
 * callback. It drops registrations whose process is gone, refuses combinations that are already
 * held, and appends the new entries. Only after the state is written are the accepted requests
 * added to the in-process Registry, so a failed update leaves the Registry as it was. HotKeyTarget
 * takes key-down events from the journal on its main loop, looks the combination up in the
 * Registry, and offers the press to a copy of the handler chain.
 */
#include "platform/services/HotKeys.h"

#include "platform/core/Machine.h"
#include "platform/core/Process.h"
#include "platform/core/StateStore.h"

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <unordered_map>
#include <unordered_set>

namespace kivo::platform {

// The "hotkeys" state:
//   {"reserved": [{"keyCode", "modifiers"}],
//    "registered": [{"keyCode", "modifiers", "pid", "startTime", "signature", "number"}]}
// A registration counts while its process runs (the same pid with the same start time).

std::string fourCharText(std::uint32_t code) {
    // Puts the highest byte first, so fourCharText(fourCharCode("kTbc")) gives "kTbc" back. Bytes
    // are copied as they are, so a code built from padded or short text comes back with its
    // padding spaces.
    std::string text(4, ' ');
    for (int i = 0; i < 4; ++i) text[static_cast<std::size_t>(i)] = static_cast<char>((code >> (8 * (3 - i))) & 0xFF);
    return text;
}

std::uint32_t hotKeyModifiers(std::uint64_t eventFlags) {
    // Each event flag bit maps to one hot-key bit. For example, flags 0x120000 give shift |
    // command = 0x300.
    std::uint32_t modifiers = 0;
    if (eventFlags & 0x20000) modifiers |= hotKeyModifier::shift;
    if (eventFlags & 0x40000) modifiers |= hotKeyModifier::control;
    if (eventFlags & 0x80000) modifiers |= hotKeyModifier::option;
    if (eventFlags & 0x100000) modifiers |= hotKeyModifier::command;
    return modifiers;
}

namespace {
constexpr std::uint32_t highestKeyCode = 127;

std::uint64_t combination(std::uint32_t keyCode, std::uint32_t modifiers) {
    // Key code in the high 32 bits and masked modifiers in the low ones. For example, key 3 with
    // modifiers 0x300 gives 0x0000000300000300. Modifier bits outside the mask never make two
    // combinations differ.
    return (std::uint64_t{keyCode} << 32) | (modifiers & hotKeyModifier::mask);
}

std::optional<std::uint64_t> combinationOf(const nlohmann::json& entry) {
    auto keyCode = integerField<std::uint32_t>(entry, "keyCode");
    auto modifiers = integerField<std::uint32_t>(entry, "modifiers");
    // A modifiers value of zero still forms a combination; only an absent or unreadable field
    // rejects the entry.
    if (!keyCode || !modifiers) return std::nullopt;
    return combination(*keyCode, *modifiers);
}

std::uint64_t ownStartTime() {
    // Looked up again in a forked child, which has a pid and start time of its own.
    static std::atomic<pid_t> cachedPid{0};
    static std::atomic<std::uint64_t> cachedTicks{0};
    auto pid = getpid();
    // Compared on every call so that a child process made by fork reads its own start time instead
    // of its parent's. A failed lookup caches 0.
    if (cachedPid.load() != pid) {
        cachedTicks = processStartTicks(pid).value_or(0);
        cachedPid = pid;
    }
    return cachedTicks.load();
}

// Whether a registration's process still runs; asks the system once per process and update.
class Liveness {
  public:
    bool alive(const nlohmann::json& entry) {
        auto pid = integerField<pid_t>(entry, "pid", 0);
        auto start = integerField<std::uint64_t>(entry, "startTime", 0);
        // Our own entries are checked against our cached start time without asking the system. An
        // entry left by an earlier process that had the same pid then fails the check.
        if (pid == getpid()) return start == ownStartTime();
        auto key = std::make_pair(pid, start);
        auto it = known_.find(key);
        // A pid of 0 or less, which is also what a missing field gives, counts as gone without a
        // system query. The answer is cached per (pid, start time) pair for the life of this
        // Liveness object.
        if (it == known_.end()) it = known_.emplace(key, pid > 0 && recordedProcessAlive(pid, start)).first;
        return it->second;
    }

  private:
    std::map<std::pair<pid_t, std::uint64_t>, bool> known_;
};

// The list under the key, made one if it is not.
nlohmann::json& listOf(nlohmann::json& state, const char* key) {
    auto& field = state[key];
    // Writes an empty array into the state when the key is missing or holds some other type, so
    // the caller's later writes always land in a list.
    if (!field.is_array()) field = nlohmann::json::array();
    return field;
}

// Drops registrations of processes that are gone, and returns every combination held now.
std::unordered_set<std::uint64_t> pruneAndCollect(nlohmann::json& state) {
    std::unordered_set<std::uint64_t> held;
    // Reservations are never pruned; every readable one holds its combination.
    for (const auto& entry : listOf(state, "reserved"))
        if (auto key = combinationOf(entry)) held.insert(*key);
    auto& registered = listOf(state, "registered");
    Liveness liveness;
    nlohmann::json kept = nlohmann::json::array();
    for (auto& entry : registered) {
        auto key = combinationOf(entry);
        if (!key || !liveness.alive(entry)) continue;
        held.insert(*key);
        kept.push_back(std::move(entry));
    }
    // Malformed and dead entries are written out of the state here, not just skipped.
    registered = std::move(kept);
    return held;
}

// This process's registrations, looked up on every key-down of the machine.
struct Registration {
    HotKeyID id;
    std::uint32_t keyCode = 0;
    std::uint32_t modifiers = 0;
    std::filesystem::path root;
};

class Registry {
  public:
    // The combination must already be masked and built with combination(); a lookup of unmasked
    // bits never matches.
    std::optional<HotKeyID> match(std::uint64_t key) {
        std::lock_guard lock(mutex_);
        auto it = byCombination_.find(key);
        if (it == byCombination_.end()) return std::nullopt;
        return byRef_.at(it->second).id;
    }

    HotKeyRef add(Registration registration) {
        std::lock_guard lock(mutex_);
        HotKeyRef ref{nextRef_++};
        // The ref counter starts at 1, so a ref value of 0 stays "none". A second add of the same
        // combination overwrites the lookup entry, so the latest registration wins.
        byCombination_[combination(registration.keyCode, registration.modifiers)] = ref.value;
        byRef_.emplace(ref.value, std::move(registration));
        return ref;
    }

    std::optional<Registration> find(HotKeyRef ref) {
        std::lock_guard lock(mutex_);
        auto it = byRef_.find(ref.value);
        if (it == byRef_.end()) return std::nullopt;
        return it->second;
    }

    void remove(HotKeyRef ref) {
        std::lock_guard lock(mutex_);
        auto it = byRef_.find(ref.value);
        if (it == byRef_.end()) return;
        byCombination_.erase(combination(it->second.keyCode, it->second.modifiers));
        byRef_.erase(it);
    }

  private:
    std::mutex mutex_;
    std::unordered_map<std::uint64_t, std::uint64_t> byCombination_;
    std::unordered_map<std::uint64_t, Registration> byRef_;
    std::uint64_t nextRef_ = 1;
};

Registry& registry() {
    // Never destroyed: hot keys may be unregistered during static destruction.
    static auto* instance = new Registry();
    return *instance;
}

bool removeOwnEntries(nlohmann::json& state, const std::vector<Registration>& registrations) {
    auto& registered = listOf(state, "registered");
    std::unordered_set<std::uint64_t> gone;
    for (const auto& registration : registrations)
        gone.insert(combination(registration.keyCode, registration.modifiers));
    auto before = registered.size();
    nlohmann::json kept = nlohmann::json::array();
    for (auto& entry : registered) {
        auto key = combinationOf(entry);
        // Matches on pid alone, not start time, so only entries made under this process's pid are
        // removed.
        bool own = integerField<pid_t>(entry, "pid") == getpid();
        if (own && key && gone.count(*key)) continue;
        kept.push_back(std::move(entry));
    }
    registered = std::move(kept);
    // True when at least one entry was dropped.
    return registered.size() != before;
}
} // namespace

std::vector<HotKeyOutcome> replaceHotKeys(const std::vector<HotKeyRef>& old,
                                          const std::vector<HotKeyRequest>& requests) {
    std::vector<HotKeyOutcome> outcomes(requests.size());
    auto root = machineRoot();
    std::vector<HotKeyRef> elsewhere;
    std::vector<std::pair<HotKeyRef, Registration>> withdrawn;
    // Refs made on another machine root are withdrawn there by their own update before this
    // machine's update runs. Unknown refs are ignored.
    for (auto ref : old)
        if (auto registration = registry().find(ref)) {
            if (registration->root == root)
                withdrawn.emplace_back(ref, *registration);
            else
                elsewhere.push_back(ref);
        }
    if (!elsewhere.empty()) unregisterHotKeys(elsewhere);
    // Skips the state update entirely when there is nothing to remove or add. The outcomes are
    // then empty, because requests is empty.
    if (requests.empty() && withdrawn.empty()) return outcomes;
    std::vector<Registration> registrations;
    for (const auto& entry : withdrawn) registrations.push_back(entry.second);
    std::vector<std::size_t> accepted;
    updateState(root, hotKeysService, [&](nlohmann::json& state) {
        // Cleared at the start of each run of the callback, so accepted and outcomes never keep
        // results from an earlier run.
        accepted.clear();
        // Removing our withdrawn entries before collecting the held set frees their combinations
        // for the requests in this same update.
        removeOwnEntries(state, registrations);
        auto held = pruneAndCollect(state);
        auto& registered = state["registered"];
        for (std::size_t i = 0; i < requests.size(); ++i) {
            const auto& request = requests[i];
            outcomes[i] = {};
            if (request.keyCode > highestKeyCode) {
                outcomes[i].status = HotKeyStatus::invalid;
                continue;
            }
            auto modifiers = request.modifiers & hotKeyModifier::mask;
            // held already contains the reservations, live registrations and earlier requests of
            // this batch. So two requests for key 3 with 0x300 give ok for the first and
            // alreadyExists for the second.
            if (!held.insert(combination(request.keyCode, modifiers)).second) {
                outcomes[i].status = HotKeyStatus::alreadyExists;
                continue;
            }
            registered.push_back({{"keyCode", request.keyCode},
                                  {"modifiers", modifiers},
                                  {"pid", static_cast<std::uint64_t>(getpid())},
                                  {"startTime", ownStartTime()},
                                  {"signature", fourCharText(request.id.signature)},
                                  {"number", request.id.number}});
            accepted.push_back(i);
        }
    });
    // The old ones go first: a combination registered again takes their place in the lookup.
    for (const auto& entry : withdrawn) registry().remove(entry.first);
    // Registry entries are created only after updateState has returned, so if the update throws,
    // no ref exists for a combination that was never written.
    for (auto i : accepted) {
        const auto& request = requests[i];
        outcomes[i] = {HotKeyStatus::ok,
                       registry().add({request.id, request.keyCode, request.modifiers & hotKeyModifier::mask, root})};
    }
    return outcomes;
}

std::vector<HotKeyOutcome> registerHotKeys(const std::vector<HotKeyRequest>& requests) {
    return replaceHotKeys({}, requests);
}

std::vector<HotKeyHolder> hotKeyHolders() {
    // Read without pruning; dead registrations are filtered out here by Liveness but stay in the
    // stored state.
    auto state = readState(hotKeysService);
    std::vector<HotKeyHolder> holders;
    auto add = [&](const nlohmann::json& entry, bool reservation, Liveness* liveness) {
        if (!combinationOf(entry) || (liveness && !liveness->alive(entry))) return;
        HotKeyHolder holder;
        holder.keyCode = integerField<std::uint32_t>(entry, "keyCode", 0);
        holder.modifiers = integerField<std::uint32_t>(entry, "modifiers", 0);
        if (!reservation) {
            holder.pid = integerField<pid_t>(entry, "pid", 0);
            auto signature = stringField(entry, "signature");
            // Reservations keep pid 0 and a zero HotKeyID. A registration without a signature gets
            // signature 0.
            holder.id = {signature ? fourCharCode(*signature) : 0, integerField<std::uint32_t>(entry, "number", 0)};
        }
        holders.push_back(holder);
    };
    Liveness liveness;
    for (const auto& entry : arrayField(state, "reserved")) add(entry, true, nullptr);
    for (const auto& entry : arrayField(state, "registered")) add(entry, false, &liveness);
    return holders;
}

HotKeyOutcome registerHotKey(const HotKeyRequest& request) { return registerHotKeys({request}).front(); }

void unregisterHotKeys(const std::vector<HotKeyRef>& refs) {
    // Grouped by machine: a registration is withdrawn from the machine it was made on.
    std::map<std::filesystem::path, std::vector<std::pair<HotKeyRef, Registration>>> byRoot;
    for (auto ref : refs)
        if (auto registration = registry().find(ref)) byRoot[registration->root].emplace_back(ref, *registration);
    for (const auto& [root, entries] : byRoot) {
        std::vector<Registration> registrations;
        for (const auto& entry : entries) registrations.push_back(entry.second);
        updateState(root, hotKeysService, [&](nlohmann::json& state) { removeOwnEntries(state, registrations); });
        // Refs are dropped from the Registry only after their root's update returns. If the update
        // throws, those refs and those of later roots stay registered.
        for (const auto& entry : entries) registry().remove(entry.first);
    }
}

HotKeyStatus unregisterHotKey(HotKeyRef ref) {
    // Checked first so that an unknown ref reports invalid; unregisterHotKeys alone would skip it
    // silently.
    if (!registry().find(ref)) return HotKeyStatus::invalid;
    unregisterHotKeys({ref});
    return HotKeyStatus::ok;
}

struct HotKeyTarget::Chain {
    struct Entry {
        std::uint64_t id;
        HotKeyHandler handler;
        // Shared with every copy that dispatch takes, so removing an entry during a press is seen
        // by that press's loop.
        std::shared_ptr<std::atomic<bool>> installed;
    };
    std::mutex mutex;
    std::vector<Entry> entries;
    std::uint64_t nextId = 1;

    void remove(std::uint64_t id) {
        std::lock_guard lock(mutex);
        auto it = std::find_if(entries.begin(), entries.end(), [id](const Entry& entry) { return entry.id == id; });
        if (it == entries.end()) return;
        it->installed->store(false);
        entries.erase(it);
    }
};

HotKeyTarget::Installation::Installation(Installation&& other) noexcept
    : chain_(std::move(other.chain_)), id_(other.id_) {
    // A zero id marks the moved-from Installation, so its destructor and reset do nothing.
    other.id_ = 0;
}

HotKeyTarget::Installation& HotKeyTarget::Installation::operator=(Installation&& other) noexcept {
    if (this != &other) {
        reset();
        chain_ = std::move(other.chain_);
        id_ = other.id_;
        other.id_ = 0;
    }
    return *this;
}

void HotKeyTarget::Installation::reset() {
    if (!id_) return;
    // When the target and its chain are already destroyed, the lock fails and there is nothing
    // left to remove.
    if (auto chain = chain_.lock()) chain->remove(id_);
    id_ = 0;
    chain_.reset();
}

HotKeyTarget::HotKeyTarget(Scheduler& mainLoop) : mainLoop_(mainLoop), chain_(std::make_shared<Chain>()) {
    // The callback captures this; the destructor resets the subscription so that no event arrives
    // after the target is gone.
    subscription_ = subscribeJournal("input.key", mainLoop_, [this](const JournalEvent& entry) {
        try {
            dispatch(InputEvent::fromJSON(entry.data));
        } catch (const std::invalid_argument&) {
            // A malformed event presses nothing.
        }
    });
}

HotKeyTarget::~HotKeyTarget() { subscription_.reset(); }

HotKeyTarget::Installation HotKeyTarget::installHandler(HotKeyHandler handler) {
    std::lock_guard lock(chain_->mutex);
    // Ids start at 1 so that an Installation with id 0 means "not installed".
    auto id = chain_->nextId++;
    chain_->entries.push_back({id, std::move(handler), std::make_shared<std::atomic<bool>>(true)});
    return Installation(chain_, id);
}

HotKeyStatus HotKeyTarget::dispatch(const InputEvent& event) {
    // Auto-repeats are ignored, so holding a hot key down gives one press.
    if (event.type != InputEventType::keyDown || event.integerField(inputField::keyboardAutorepeat) != 0)
        return HotKeyStatus::eventNotHandled;
    auto keyCode = event.integerField(inputField::keyboardKeycode);
    // The same key-code range as registration, so a negative or oversized code never reaches the
    // cast below.
    if (keyCode < 0 || keyCode > highestKeyCode) return HotKeyStatus::eventNotHandled;
    auto modifiers = hotKeyModifiers(event.flags);
    auto id = registry().match(combination(static_cast<std::uint32_t>(keyCode), modifiers));
    if (!id) return HotKeyStatus::eventNotHandled;
    std::vector<Chain::Entry> handlers;
    {
        std::lock_guard lock(chain_->mutex);
        // Copied under the lock and called without it, so a handler can install or remove handlers
        // without deadlocking on the chain mutex.
        handlers = chain_->entries;
    }
    HotKeyPress press{*id, static_cast<std::uint32_t>(keyCode), modifiers};
    for (const auto& entry : handlers) {
        // A handler removed by an earlier one in this same press is not asked.
        if (!entry.installed->load()) continue;
        auto status = entry.handler(press);
        if (status != HotKeyStatus::eventNotHandled) return status;
    }
    return HotKeyStatus::eventNotHandled;
}

} // namespace kivo::platform

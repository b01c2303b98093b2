/*
 * Converts input events to and from journal JSON and passes them through the process's chain of
 * event taps. Each EventTap owns a shared State that the chain, posted closures and timeout
 * notices also hold. A dispatch snapshots the chain and hops the event from one interested tap's
 * run loop to the next, where active taps may replace or swallow it. Events posted here go through
 * local taps, then into the journal marked "posted". Journal events from elsewhere go through the
 * taps and are recorded when changed or swallowed.
 */
#include "platform/services/EventTaps.h"

#include "common/Queues.h"
#include "common/Text.h"
#include "platform/core/Journal.h"
#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"
#include "platform/services/InputState.h"
#include "platform/services/Privacy.h"
#include "platform/state/InputState.h"

#include <algorithm>
#include <deque>
#include <mutex>
#include <stdexcept>
#include <unistd.h>
#include <vector>

namespace kivo::platform {

// An absent field reads as 0, the same as a stored 0.
std::int64_t InputEvent::integerField(std::uint32_t field) const {
    auto it = integerFields.find(field);
    return it == integerFields.end() ? 0 : it->second;
}

double InputEvent::doubleField(std::uint32_t field) const {
    auto it = doubleFields.find(field);
    return it == doubleFields.end() ? 0.0 : it->second;
}

// Field numbers become decimal string keys because JSON object keys are strings; fromJSON turns
// them back with parseUInt32.
nlohmann::json InputEvent::toJSON() const {
    nlohmann::json integers = nlohmann::json::object();
    for (const auto& [field, value] : integerFields) integers[std::to_string(field)] = value;
    nlohmann::json doubles = nlohmann::json::object();
    for (const auto& [field, value] : doubleFields) doubles[std::to_string(field)] = value;
    return {{"type", static_cast<std::uint32_t>(type)},
            {"flags", flags},
            {"location", {x, y}},
            {"sender", senderID},
            {"characters", characters},
            {"fields", std::move(integers)},
            {"doubleFields", std::move(doubles)}};
}

namespace {
// Every parse error is this exception type, which the journal listener catches to drop a bad
// event.
[[noreturn]] void malformed(const std::string& what) { throw std::invalid_argument("Malformed input event: " + what); }

std::uint64_t unsignedValue(const nlohmann::json& value, const char* name) {
    // Only values nlohmann holds as unsigned integers pass, so negative numbers and fractions are
    // rejected.
    if (!value.is_number_unsigned()) malformed(std::string(name) + " must be an unsigned integer");
    return value.get<std::uint64_t>();
}

template <typename T, typename Check>
std::map<std::uint32_t, T> fieldMap(const nlohmann::json& object, const char* name, Check isValid) {
    if (!object.is_object()) malformed(std::string(name) + " must be an object");
    std::map<std::uint32_t, T> fields;
    for (const auto& [key, value] : object.items()) {
        auto field = parseUInt32(key);
        // A key that is not a 32-bit unsigned number, or a value failing the caller's check,
        // rejects the whole event.
        if (!field || !isValid(value)) malformed(std::string(name) + " has a bad entry \"" + key + "\"");
        fields[*field] = value.template get<T>();
    }
    return fields;
}
} // namespace

InputEvent InputEvent::fromJSON(const nlohmann::json& json) {
    if (!json.is_object()) malformed("not an object");
    InputEvent event;
    auto type = json.find("type");
    if (type == json.end()) malformed("no type");
    auto typeValue = unsignedValue(*type, "type");
    // The type must fit 32 bits before the cast: 4294967296 is rejected.
    if (typeValue > 0xFFFFFFFFu) malformed("type out of range");
    event.type = static_cast<InputEventType>(typeValue);
    if (auto it = json.find("flags"); it != json.end()) event.flags = unsignedValue(*it, "flags");
    if (auto it = json.find("sender"); it != json.end()) event.senderID = unsignedValue(*it, "sender");
    if (auto it = json.find("location"); it != json.end()) {
        // Integers are accepted here and read as doubles.
        if (!it->is_array() || it->size() != 2 || !(*it)[0].is_number() || !(*it)[1].is_number())
            malformed("location must be two numbers");
        event.x = (*it)[0].get<double>();
        event.y = (*it)[1].get<double>();
    }
    if (auto it = json.find("characters"); it != json.end()) {
        if (!it->is_string()) malformed("characters must be a string");
        event.characters = it->get<std::string>();
    }
    if (auto it = json.find("fields"); it != json.end())
        event.integerFields =
            fieldMap<std::int64_t>(*it, "fields", [](const nlohmann::json& v) { return v.is_number_integer(); });
    if (auto it = json.find("doubleFields"); it != json.end())
        event.doubleFields =
            fieldMap<double>(*it, "doubleFields", [](const nlohmann::json& v) { return v.is_number(); });
    return event;
}

// All four names start with "input.", the prefix listen() follows, so this process's own posts
// come back through its subscription.
std::string InputEvent::journalType() const {
    switch (type) {
    case InputEventType::keyDown:
    case InputEventType::keyUp:
    case InputEventType::flagsChanged: return "input.key";
    case InputEventType::systemDefined: return "input.system";
    case InputEventType::scrollWheel: return "input.scroll";
    case InputEventType::leftMouseDown:
    case InputEventType::leftMouseUp:
    case InputEventType::rightMouseDown:
    case InputEventType::rightMouseUp:
    case InputEventType::mouseMoved:
    case InputEventType::leftMouseDragged:
    case InputEventType::rightMouseDragged:
    case InputEventType::otherMouseDown:
    case InputEventType::otherMouseUp:
    case InputEventType::otherMouseDragged: return "input.mouse";
    default: return "input.other";
    }
}

// mask, callback and mode never change and are read without the lock; every other field is guarded
// by mutex.
struct EventTap::State {
    State(std::uint64_t mask, TapCallback callback, TapMode mode)
        : mask(mask), callback(std::move(callback)), mode(mode) {}
    const std::uint64_t mask;
    const TapCallback callback;
    const TapMode mode;
    mutable std::mutex mutex;
    Scheduler* runLoop = nullptr;
    // Changes with every add and removal, so work posted to a run loop the tap has left is dropped.
    std::uint64_t generation = 0;
    bool enabled = true;
    // Once false, it never becomes true again; invalidate() is the only writer.
    bool valid = true;
};

// Disables the tap and tells it with a tapDisabledByTimeout notice on its run loop.
static void disableByTimeout(const std::shared_ptr<EventTap::State>& state_) {
    Scheduler* runLoop;
    std::uint64_t generation;
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->valid) return;
        state_->enabled = false;
        runLoop = state_->runLoop;
        generation = state_->generation;
    }
    // A tap not on a run loop is disabled silently, with no notice.
    if (!runLoop) return;
    // The notice goes straight to the callback, outside the chain; its answer is ignored. It is
    // skipped if the tap was invalidated or moved since it was disabled.
    runLoop->post([state = state_, generation] {
        {
            std::lock_guard lock(state->mutex);
            if (!state->valid || state->generation != generation) return;
        }
        InputEvent notice;
        notice.type = InputEventType::tapDisabledByTimeout;
        state->callback(notice);
    });
}

namespace {
using TapState = EventTap::State;

// The process's chain of taps, and its subscription to the machine's input events while it has taps.
class TapChain {
  public:
    void insert(const std::shared_ptr<TapState>& tap, TapPlacement placement) {
        std::lock_guard lock(mutex_);
        // Head placement makes the new tap see events before every existing tap.
        if (placement == TapPlacement::head)
            taps_.push_front(tap);
        else
            taps_.push_back(tap);
    }

    void remove(const TapState* tap) {
        JournalSubscription dropped;
        {
            std::lock_guard lock(mutex_);
            taps_.erase(
                std::remove_if(taps_.begin(), taps_.end(), [&](const auto& entry) { return entry.get() == tap; }),
                taps_.end());
            // The subscription is moved out so it ends after mutex_ is released, since the journal
            // callback takes mutex_ through snapshot(). The next addToRunLoop subscribes again.
            if (taps_.empty()) dropped = std::move(subscription_);
        }
    }

    std::vector<std::shared_ptr<TapState>> snapshot() {
        std::lock_guard lock(mutex_);
        // Flights work on this copy without the lock, so a tap added mid-dispatch does not see
        // that event.
        return {taps_.begin(), taps_.end()};
    }

    // Follows the journal of the machine in use now (tests switch machines between taps).
    void listen();
    // Disables every tap as the platform does with slow ones (kivo-sim input disable-taps).
    void disableAll();

  private:
    std::mutex mutex_;
    std::deque<std::shared_ptr<TapState>> taps_;
    JournalSubscription subscription_;
    std::filesystem::path subscribedRoot_;
};

TapChain& chain() {
    // Never destroyed: taps may be released during static destruction.
    static auto* instance = new TapChain();
    return *instance;
}

using Delivered = std::function<void(const InputEvent&)>;

// One event's trip through the chain, shared by every closure posted for it. delivered is null for
// journal events; original and root are set only for them.
struct Flight {
    std::vector<std::shared_ptr<TapState>> taps;
    Delivered delivered;
    // Events from the journal keep their first form, so a change or a swallow can be recorded.
    std::optional<InputEvent> original;
    std::filesystem::path root;
};

void recordOutcome(const Flight& flight, const InputEvent* delivered) {
    if (!flight.original) return;
    // An event delivered unchanged leaves no record; a swallowed one always does.
    if (delivered && *delivered == *flight.original) return;
    nlohmann::json data = {{"pid", static_cast<int>(getpid())}, {"original", flight.original->toJSON()}};
    if (delivered) data["event"] = delivered->toJSON();
    // A machine folder that cannot be written loses the record, not the event.
    tryPostJournalEvent(flight.root, delivered ? tapDeliveredEvent : tapSwallowedEvent, data);
}

// Hands the event to the next tap that wants it, on that tap's run loop; the tap's answer continues
// the journey from there, so each tap sees the events in the order they arrived.
void continueFlight(const std::shared_ptr<Flight>& flight, std::size_t index, InputEvent event) {
    for (; index < flight->taps.size(); ++index) {
        const auto& tap = flight->taps[index];
        Scheduler* runLoop;
        std::uint64_t generation;
        {
            std::lock_guard lock(tap->mutex);
            // Taps that are invalid, disabled, off a run loop, or whose mask lacks this type's bit
            // are passed over.
            if (!tap->valid || !tap->enabled || !tap->runLoop || !(tap->mask & eventMaskBit(event.type))) continue;
            runLoop = tap->runLoop;
            generation = tap->generation;
        }
        // If the tap was invalidated, disabled or re-homed before this runs, the generation or
        // flags differ and the event moves on unchanged rather than being lost.
        runLoop->post([flight, index, tap, generation, event = std::move(event)]() mutable {
            bool stillThere;
            {
                std::lock_guard lock(tap->mutex);
                stillThere = tap->valid && tap->enabled && tap->runLoop && tap->generation == generation;
            }
            if (stillThere) {
                auto answer = tap->callback(event);
                // A listen-only tap's answer is ignored. An empty answer from an active tap ends
                // the flight, so delivered is never called.
                if (tap->mode == TapMode::active) {
                    if (!answer) {
                        recordOutcome(*flight, nullptr);
                        return; // swallowed
                    }
                    event = std::move(*answer);
                }
            }
            continueFlight(flight, index + 1, std::move(event));
        });
        // Only one hop is posted per call; the closure continues the walk on that tap's run loop.
        return;
    }
    // With no interested tap left, or none at all, the event is delivered synchronously on the
    // current thread.
    recordOutcome(*flight, &event);
    if (flight->delivered) flight->delivered(event);
}

void dispatch(InputEvent event, Delivered delivered) {
    // Aggregate order is taps, delivered, original, root; local posts carry no original and so are
    // never recorded.
    auto flight = std::make_shared<Flight>(Flight{chain().snapshot(), std::move(delivered), std::nullopt, {}});
    continueFlight(flight, 0, std::move(event));
}

void dispatchFromJournal(InputEvent event, std::filesystem::path root) {
    auto flight = std::make_shared<Flight>(Flight{chain().snapshot(), nullptr, event, std::move(root)});
    continueFlight(flight, 0, std::move(event));
}

void TapChain::listen() {
    auto root = machineRoot();
    std::lock_guard lock(mutex_);
    // Resubscribes only when the machine root changed or the old subscription is inactive;
    // assigning replaces the old subscription.
    if (subscription_.isActive() && subscribedRoot_ == root) return;
    subscribedRoot_ = root;
    // A serial queue hands journal events to dispatch one at a time in journal order.
    subscription_ = subscribeJournal("input.", serialQueue("kivo.input"), [root](const JournalEvent& entry) {
        if (entry.type == inputDisableTapsEvent) {
            // The disable request names one process; other processes ignore it.
            if (integerField<int>(entry.data, "pid") == static_cast<int>(getpid())) chain().disableAll();
            return;
        }
        // What this process posted has been through its taps already.
        if (entry.pid == static_cast<int>(getpid()) && booleanField(entry.data, "posted", false)) return;
        try {
            // root is the one captured at subscription, so records go to the machine whose journal
            // produced the event.
            dispatchFromJournal(InputEvent::fromJSON(entry.data), root);
        } catch (const std::invalid_argument&) {
            // A malformed event from elsewhere reaches no tap.
        }
    });
}

void TapChain::disableAll() {
    for (const auto& state : snapshot()) disableByTimeout(state);
}

// A listening tap needs Input Monitoring as the event system sees it in this process.
bool tapPermitted(TapMode mode) {
    // Accessibility trust allows either mode; listen-only taps may instead pass the listen-event
    // preflight.
    return accessibilityTrusted() || (mode == TapMode::listenOnly && listenEventPreflight());
}
} // namespace

std::shared_ptr<EventTap> EventTap::create(std::uint64_t eventMask, TapCallback callback, TapPlacement placement,
                                           TapMode mode) {
    // The tap starts enabled but sees nothing until addToRunLoop sets its run loop.
    if (!callback || !tapPermitted(mode) || inputFault(inputTapCreateFault)) return nullptr;
    auto state = std::make_shared<State>(eventMask, std::move(callback), mode);
    chain().insert(state, placement);
    return std::shared_ptr<EventTap>(new EventTap(state));
}

EventTap::~EventTap() { invalidate(); }

// Only reports the injected fault; no source object exists.
bool EventTap::createRunLoopSource() { return !inputFault(inputTapSourceFault); }

// Bumping the generation drops work still queued for a previous run loop. An invalidated tap is
// neither attached nor starts listening.
void EventTap::addToRunLoop(Scheduler& runLoop) {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->valid) return;
        state_->runLoop = &runLoop;
        ++state_->generation;
    }
    chain().listen();
}

// The tap stays in the chain and stays enabled, but flights pass it by until it is added again.
void EventTap::removeFromRunLoop() {
    std::lock_guard lock(state_->mutex);
    state_->runLoop = nullptr;
    ++state_->generation;
}

bool EventTap::isOnRunLoop() const {
    std::lock_guard lock(state_->mutex);
    return state_->runLoop != nullptr;
}

void EventTap::setEnabled(bool enabled) {
    std::lock_guard lock(state_->mutex);
    // An invalidated tap cannot be re-enabled; a tap disabled by timeout can.
    state_->enabled = enabled && state_->valid;
}

bool EventTap::isEnabled() const {
    std::lock_guard lock(state_->mutex);
    return state_->enabled;
}

// Repeat calls return early, so the destructor's call after an explicit one does nothing. Leaving
// the chain may end the journal subscription.
void EventTap::invalidate() {
    {
        std::lock_guard lock(state_->mutex);
        if (!state_->valid) return;
        state_->valid = false;
        state_->enabled = false;
        state_->runLoop = nullptr;
        ++state_->generation;
    }
    chain().remove(state_.get());
}

bool EventTap::isValid() const {
    std::lock_guard lock(state_->mutex);
    return state_->valid;
}

void EventTap::disableByTimeout() { kivo::platform::disableByTimeout(state_); }

void postInputEvent(InputEvent event) {
    // The marker is set before any tap runs, so every local tap sees it, and an active tap could
    // rewrite it.
    event.setIntegerField(inputField::sourceUserData, ownEventMarker);
    auto root = machineRoot();
    // root is captured now, so a delivery that finishes later on a tap's run loop still posts to
    // this machine.
    dispatch(std::move(event), [root](const InputEvent& delivered) {
        auto data = delivered.toJSON();
        data["posted"] = true;
        tryPostJournalEvent(root, delivered.journalType(), data);
    });
}

} // namespace kivo::platform

#pragma once

#include "common/Scheduler.h"

#include <nlohmann/json.hpp>

#include <compare>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kivo::platform {

// One event that crosses processes: display reconfiguration, device arrival, key input, input-source
// changes, sleep and wake, distributed notifications. The machine's journal holds them in order.
struct JournalEvent {
    std::string type;    // dotted name, such as "display.reconfigured" or "input.key"
    nlohmann::json data; // the event's own fields
    int pid = 0;         // the posting process
    double time = 0;     // wall-clock seconds since the epoch
};

// Appends an event to the machine's journal.
void postJournalEvent(const std::string& type, const nlohmann::json& data = nlohmann::json::object());
void postJournalEvent(const std::filesystem::path& root, const std::string& type,
                      const nlohmann::json& data = nlohmann::json::object());
// The same for a record that must not undo what it records: when the journal cannot be written the
// event is dropped, and the change or delivery it reports stands. Returns whether it was appended.
bool tryPostJournalEvent(const std::string& type, const nlohmann::json& data = nlohmann::json::object());
bool tryPostJournalEvent(const std::filesystem::path& root, const std::string& type,
                         const nlohmann::json& data = nlohmann::json::object());

// A place in the journal: what is appended later lies after it.
struct JournalPosition {
    std::uint64_t offset = 0; // the journal's start
    auto operator<=>(const JournalPosition&) const = default;
};

// Where the journal ends now.
JournalPosition journalEnd();
JournalPosition journalEnd(const std::filesystem::path& root);

// The events from a position on whose type starts with the prefix ("" for all), oldest first. An event
// still being written is not there yet; a position taken before the machine was reset reads from the
// start.
std::vector<JournalEvent> readJournal(JournalPosition from = {}, const std::string& typePrefix = "");
std::vector<JournalEvent> readJournal(const std::filesystem::path& root, JournalPosition from = {},
                                      const std::string& typePrefix = "");

// The same, moving the position past what was read (events of other types included), so reading again
// gives only what came after: for following the journal from another process.
std::vector<JournalEvent> readJournalAdvancing(const std::filesystem::path& root, JournalPosition& position,
                                               const std::string& typePrefix = "");

// Keeps an observation alive; destroying it stops delivery, also of events already on their way.
class JournalSubscription {
  public:
    JournalSubscription() = default;
    explicit JournalSubscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    JournalSubscription(JournalSubscription&& other) noexcept : cancel_(std::move(other.cancel_)) {
        other.cancel_ = {};
    }
    JournalSubscription& operator=(JournalSubscription&& other) noexcept {
        if (this != &other) {
            reset();
            cancel_ = std::move(other.cancel_);
            other.cancel_ = {};
        }
        return *this;
    }
    ~JournalSubscription() { reset(); }
    void reset() {
        if (cancel_) {
            auto cancel = std::move(cancel_);
            cancel_ = {};
            cancel();
        }
    }
    bool isActive() const { return static_cast<bool>(cancel_); }

  private:
    std::function<void()> cancel_;
};

// Observes events whose type starts with the prefix ("" for all) that are appended after this call, by
// any process, delivering each one on the given scheduler. A watcher thread per machine follows the
// journal with inotify.
JournalSubscription subscribeJournal(const std::string& typePrefix, Scheduler& deliverOn,
                                     std::function<void(const JournalEvent&)> observer);

// Reads what the journal gained since the last read and hands it to the observers now, without waiting
// for the watcher thread (events are still delivered once).
void pollJournal();

} // namespace kivo::platform

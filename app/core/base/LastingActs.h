// The one ledger of every act kivo makes on the machine that outlives kivo's process and that it may have to
// undo. A crash or a power loss has no quit to undo such an act (and takes the watchdog and the sleep guardian
// with kivo), so each act is an entry here from before it is made until it is undone, and the ledger alone
// does its life:
//   - its record goes to its store first, and only the store's own answer that the file holds it lets the act
//     run; an act whose record cannot be stored is not made, and the caller refuses with
//     `cannotRecordMessage`;
//   - the entry is kept in memory for the run: kivo's memory of its own act is what counts in this run,
//     whatever a file says;
//   - at every read of a store (another process's write, an older copy put back, a key deleted, a damaged
//     file set aside), each entry whose record the file lacks is stored again, and one that cannot be is
//     undone at once;
//   - at the quit, an entry whose record the file does not hold and cannot take is undone.
// Its kinds are listed once, in `lastingActKinds`: a rule kept beside each kind is missing from the next one.
#pragma once

#include "common/Scheduler.h"
#include "platform/services/UserDefaults.h"

#include <array>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kivo {

inline constexpr const char* cannotRecordMessage =
    "kivo's settings could not be saved, so this change cannot be recorded now and was not made.";

enum class LastingAct {
    // An external display turned off (its record: "KIVODisabledExternalDisplays" and its twins).
    externalDisplayOff,
    // A monitor switched to another input ("KIVOInputsBeforeKivo").
    inputSwitchedAway,
    // A monitor put into standby or off over DDC ("KIVODDCPowerReadings", "KIVODDCPowerMonitors").
    ddcPowerSet,
    // The built-in panel turned off ("KIVODisabledDisplayIDs").
    builtInPanelOff,
    // System sleep disabled by Keep Awake + ("KIVOOwnsClosedDisplaySleepOverride", in both domains).
    systemSleepDisabled,
    // A mouse's system acceleration turned off ("mouseAccelerationOriginals").
    mouseAccelerationChanged,
    // A mouse's pointer resolution scaled ("mousePointerResolutionOriginals").
    pointerResolutionChanged,
};

inline constexpr std::array lastingActKinds{
    LastingAct::externalDisplayOff,       LastingAct::inputSwitchedAway,   LastingAct::ddcPowerSet,
    LastingAct::builtInPanelOff,          LastingAct::systemSleepDisabled, LastingAct::mouseAccelerationChanged,
    LastingAct::pointerResolutionChanged,
};

std::string_view lastingActName(LastingAct kind);

// The settings keys that hold the kinds' records.
namespace lastingActDefaults {
inline constexpr const char* externalDisplaysOff = "KIVODisabledExternalDisplays";
inline constexpr const char* externalTwinsOff = "KIVODisabledExternalTwins";
inline constexpr const char* inputsBeforeKivo = "KIVOInputsBeforeKivo";
inline constexpr const char* ddcPowerReadings = "KIVODDCPowerReadings";
inline constexpr const char* builtInPanelsOff = "KIVODisabledDisplayIDs";
// Kept in the settings' domain and again in a domain of its own (see sleepRecordDomainSuffix).
inline constexpr const char* ownsSleepOverride = "KIVOOwnsClosedDisplaySleepOverride";
inline constexpr const char* accelerationOriginals = "mouseAccelerationOriginals";
inline constexpr const char* pointerResolutionOriginals = "mousePointerResolutionOriginals";
} // namespace lastingActDefaults

// The sleep record's own domain is the settings' with this suffix.
inline constexpr const char* sleepRecordDomainSuffix = ".sleep";

// One key that holds a kind's record, in the settings domain its entry names, or in that domain's sibling
// whose name adds `domainSuffix`.
struct LastingActRecordKey {
    std::string_view domainSuffix;
    std::string_view key;
};
// Every key a kind's record is kept under: the record is on record only while the file of each holds it.
std::vector<LastingActRecordKey> lastingActRecordKeys(LastingAct kind);

// One act on the machine, from before it is made until it is undone. Its functions run on the thread that
// asks the ledger (the main one for a store's read, the act's own for the act); `undo` hops to where its work
// runs.
struct LastingActEntry {
    LastingAct kind;
    // The device the act was made on, by the key its record is kept under ("" for the machine's sleep).
    std::string device;
    // The settings domain its record is kept in (see lastingActRecordKeys).
    std::string domain;
    // Whether the settings show the record now. The ledger counts it on record only while the file of each of
    // the kind's keys holds what the settings show, too: a change the file refused is shown all the same.
    std::function<bool()> held;
    // Puts the record in the store; true only when the file holds it.
    std::function<bool()> store;
    // Undoes the act on the machine, and its record with it, on the device where `locate` finds it now.
    std::function<void(const std::string& now)> undo;
    // Takes back what `store` held in memory when it was not stored. None: nothing is left behind.
    std::function<void()> takeBack = {};
    // Where the device is now (a monitor replugged under another ID), or none while it cannot be told which
    // connected device it is: nothing is sent then, as another device may have that address. None: the key is
    // the address.
    std::function<std::optional<std::string>(const std::string& device)> locate = {};
    // The entry goes with its owner (a controller that ended): none, it stays for the run.
    std::weak_ptr<void> owner = {};
    bool owned = false;
};

class LastingActs {
  public:
    LastingActs() = default;
    LastingActs(const LastingActs&) = delete;
    LastingActs& operator=(const LastingActs&) = delete;

    // Stores the entry's record and checks that the file took it, keeps the entry, then runs `act` and answers
    // true. When the store did not take it: takes it back, never runs `act`, answers false. A record that cannot
    // be made (what to undo it with is unknown) is one the store does not take: its act is refused the same way. An
    // `act` that throws was not made: its entry leaves, and the exception goes on.
    [[nodiscard]] bool recordThenAct(LastingActEntry entry, const std::function<void()>& act);
    // An act whose record is in the store already (one an earlier run made, read at launch): kept from now on.
    void keep(LastingActEntry entry);
    // Whether kivo's own act of this kind on the device is in force in this run.
    bool holds(LastingAct kind, const std::string& device = {}) const;
    std::vector<std::string> devices(LastingAct kind) const;
    // The act was undone (by kivo, or seen undone on the machine): it leaves the ledger.
    void ended(LastingAct kind, const std::string& device = {});

    // A store was read: each entry its file lacks is stored again, and one that cannot be is undone at once.
    void storeWasRead();
    // The quit: what the file does not hold and cannot take is undone.
    void undoAtQuit();

    // Calls storeWasRead whenever the domain's file reads values kivo did not write (on `main`); once per domain.
    void follow(const std::string& domain, Scheduler& main);

  private:
    using Key = std::pair<LastingAct, std::string>;
    // The entries whose owner is still there; those whose owner went leave.
    std::vector<LastingActEntry> live();
    // Whether the settings show the entry's record and the file holds each of its keys as they show them.
    static bool onRecord(const LastingActEntry& entry);
    // Stores again what the file lacks; undoes what it cannot take.
    void keepOnRecord(std::vector<LastingActEntry> entries);

    mutable std::recursive_mutex mutex_;
    std::map<Key, LastingActEntry> entries_;
    struct Followed {
        std::unique_ptr<platform::UserDefaults> store;
        platform::UserDefaults::Observation observation;
    };
    std::map<std::string, Followed> followed_;
};

} // namespace kivo

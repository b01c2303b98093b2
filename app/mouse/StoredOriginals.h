#pragma once

#include "core/base/LastingActs.h"
#include "platform/services/Hid.h"
#include "platform/services/UserDefaults.h"

#include <functional>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace kivo {

// A user-defaults dictionary of the values a setting overwrote (text key -> integer), read entry by
// entry: an entry that is not an integer is left out of `values()` but kept as it is when the
// dictionary is written back, so one damaged entry never makes the others unrecoverable. A stored value
// that is not a dictionary at all reads as empty and is replaced by the next write.
//
// An entry belongs to one connection: its key is the service's registry id, "@" and the boot it was
// recorded in, then any suffix (":HIDMouseAcceleration"). A registry id names another device after a
// restart, so entries of another boot are never read; a key stored without a boot counts as this one's.
class StoredOriginals {
  public:
    StoredOriginals(platform::UserDefaults& defaults, std::string key);
    StoredOriginals(platform::UserDefaults& defaults, std::string key, std::string boot);

    // The key of a service's entry in this boot.
    std::string entryKey(std::uint64_t registryID, const std::string& suffix = "") const;

    const std::map<std::string, std::int64_t>& values() const { return values_; }
    std::optional<std::int64_t> find(const std::string& key) const;
    void set(const std::string& key, std::int64_t value);
    void erase(const std::string& key);
    // Keeps only the entries of the services still connected: an id that left the service list never
    // comes back in this boot, so nothing can use its entry any more.
    void keepOnly(const std::set<std::uint64_t>& connected);

    // Writes the dictionary, or removes the user default when it holds nothing (with removeWhenEmpty); true
    // when the settings file took it.
    bool save(bool removeWhenEmpty);

  private:
    platform::UserDefaults& defaults_;
    std::string key_;
    std::string boot_;
    std::map<std::string, std::int64_t> values_;
    platform::DefaultValue::Dictionary unreadable_;
};

// A service setting kivo changes, with the originals that are its record: entry key -> the property and the
// value it had before kivo's first write.
struct ChangedService {
    LastingAct kind;
    // The user default that holds the originals.
    std::string settingsKey;
    std::uint64_t registryID = 0;
    std::map<std::string, std::pair<std::string, std::int64_t>> originals;
    // After the originals are written back (the pointer resolution's activation); none: nothing.
    std::function<void(const platform::HIDServiceClient&)> afterUndo = {};
};

// The service's change as an entry of the ledger: held while the settings hold each original, stored by
// writing them again, undone by writing each back to the service and dropping them.
LastingActEntry changedServiceEntry(platform::UserDefaults& defaults, ChangedService change);

// Stores the originals of the change, checks that the file took them, then runs `act`; throws a mouse error
// with the ledger's sentence, changing nothing, when they cannot be stored. Without a ledger, one for this call.
void recordServiceChange(LastingActs* ledger, platform::UserDefaults& defaults, ChangedService change,
                         const std::function<void()>& act);

} // namespace kivo

#pragma once

#include "platform/services/UserDefaults.h"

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

    // Writes the dictionary, or removes the user default when it holds nothing (with removeWhenEmpty).
    void save(bool removeWhenEmpty);

  private:
    platform::UserDefaults& defaults_;
    std::string key_;
    std::string boot_;
    std::map<std::string, std::int64_t> values_;
    platform::DefaultValue::Dictionary unreadable_;
};

} // namespace kivo

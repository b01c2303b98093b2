#pragma once

#include "platform/services/UserDefaults.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>

namespace kivo {

// A user-defaults dictionary of the values a setting overwrote (text key -> integer), read entry by
// entry: an entry that is not an integer is left out of `values()` but kept as it is when the
// dictionary is written back, so one damaged entry never makes the others unrecoverable. A stored value
// that is not a dictionary at all reads as empty and is replaced by the next write.
class StoredOriginals {
  public:
    StoredOriginals(platform::UserDefaults& defaults, std::string key);

    const std::map<std::string, std::int64_t>& values() const { return values_; }
    std::optional<std::int64_t> find(const std::string& key) const;
    void set(const std::string& key, std::int64_t value);
    void erase(const std::string& key);

    // Writes the dictionary, or removes the user default when it holds nothing (with removeWhenEmpty).
    void save(bool removeWhenEmpty);

  private:
    platform::UserDefaults& defaults_;
    std::string key_;
    std::map<std::string, std::int64_t> values_;
    platform::DefaultValue::Dictionary unreadable_;
};

} // namespace kivo

#include "mouse/StoredOriginals.h"

#include "mouse/MouseErrors.h"
#include "platform/core/HostBoot.h"

#include <charconv>

namespace kivo {

using platform::DefaultValue;

namespace {
// A stored key split into its registry id, its boot (nothing when stored without one) and the rest.
struct EntryName {
    std::uint64_t registryID = 0;
    std::optional<std::string> boot;
    std::string suffix;
};
std::optional<EntryName> parseEntryName(const std::string& name) {
    EntryName parsed;
    const auto* begin = name.data();
    const auto* end = begin + name.size();
    auto [at, error] = std::from_chars(begin, end, parsed.registryID);
    if (error != std::errc() || at == begin) return std::nullopt;
    std::string rest(at, end);
    if (rest.starts_with("@")) {
        auto colon = rest.find(':');
        parsed.boot = rest.substr(1, colon == std::string::npos ? std::string::npos : colon - 1);
        rest = colon == std::string::npos ? "" : rest.substr(colon);
    }
    if (!rest.empty() && !rest.starts_with(":")) return std::nullopt;
    parsed.suffix = rest;
    return parsed;
}
} // namespace

StoredOriginals::StoredOriginals(platform::UserDefaults& defaults, std::string key)
    : StoredOriginals(defaults, std::move(key), platform::hostBootID()) {}

StoredOriginals::StoredOriginals(platform::UserDefaults& defaults, std::string key, std::string boot)
    : defaults_(defaults), key_(std::move(key)), boot_(std::move(boot)) {
    auto stored = defaults_.object(key_);
    if (!stored || stored->type() != DefaultValue::Type::dictionary) return;
    for (const auto& [storedName, value] : stored->asDictionary()) {
        std::string name = storedName;
        if (auto parsed = parseEntryName(storedName)) {
            // Recorded in another boot: the id may name another device now.
            if (parsed->boot && *parsed->boot != boot_) continue;
            name = entryKey(parsed->registryID, parsed->suffix);
        }
        if (value.type() == DefaultValue::Type::integer)
            values_[name] = value.asInteger();
        else
            unreadable_[name] = value;
    }
}

std::string StoredOriginals::entryKey(std::uint64_t registryID, const std::string& suffix) const {
    return std::to_string(registryID) + "@" + boot_ + suffix;
}

std::optional<std::int64_t> StoredOriginals::find(const std::string& key) const {
    auto found = values_.find(key);
    return found == values_.end() ? std::nullopt : std::optional(found->second);
}

void StoredOriginals::set(const std::string& key, std::int64_t value) {
    unreadable_.erase(key);
    values_[key] = value;
}

void StoredOriginals::erase(const std::string& key) {
    values_.erase(key);
    unreadable_.erase(key);
}

void StoredOriginals::keepOnly(const std::set<std::uint64_t>& connected) {
    auto gone = [&](const std::string& name) {
        auto parsed = parseEntryName(name);
        return !parsed || !connected.contains(parsed->registryID);
    };
    std::erase_if(values_, [&](const auto& entry) { return gone(entry.first); });
    std::erase_if(unreadable_, [&](const auto& entry) { return gone(entry.first); });
}

bool StoredOriginals::save(bool removeWhenEmpty) {
    DefaultValue::Dictionary dictionary = unreadable_;
    for (const auto& [name, value] : values_) dictionary[name] = DefaultValue::integer(value);
    // A settings file that could not be read holds the true originals, taken before kivo changed anything.
    platform::UserDefaults::OwnChoice own;
    if (dictionary.empty() && removeWhenEmpty) return defaults_.remove(key_);
    return defaults_.set(key_, DefaultValue::dictionary(std::move(dictionary)));
}

LastingActEntry changedServiceEntry(platform::UserDefaults& defaults, ChangedService change) {
    auto shared = std::make_shared<const ChangedService>(std::move(change));
    return {
        .kind = shared->kind,
        .device = std::to_string(shared->registryID),
        .domain = defaults.domain(),
        .held =
            [&defaults, shared] {
                StoredOriginals stored(defaults, shared->settingsKey);
                for (const auto& [key, original] : shared->originals)
                    if (stored.find(key) != original.second) return false;
                return true;
            },
        .store =
            [&defaults, shared] {
                StoredOriginals stored(defaults, shared->settingsKey);
                for (const auto& [key, original] : shared->originals) stored.set(key, original.second);
                return stored.save(false);
            },
        .undo =
            [&defaults, shared](const std::string&) {
                platform::HIDServiceClient service(shared->registryID, nlohmann::json::object());
                for (const auto& [key, original] : shared->originals)
                    service.setProperty(original.first, original.second);
                if (shared->afterUndo) shared->afterUndo(service);
                StoredOriginals stored(defaults, shared->settingsKey);
                for (const auto& [key, original] : shared->originals) stored.erase(key);
                stored.save(true);
            },
    };
}

void recordServiceChange(LastingActs* ledger, platform::UserDefaults& defaults, ChangedService change,
                         const std::function<void()>& act) {
    LastingActs own;
    auto& book = ledger ? *ledger : own;
    if (!book.recordThenAct(changedServiceEntry(defaults, std::move(change)), act))
        throw makeMouseError(cannotRecordMessage);
}

} // namespace kivo

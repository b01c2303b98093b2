#include "mouse/StoredOriginals.h"

namespace kivo {

using platform::DefaultValue;

StoredOriginals::StoredOriginals(platform::UserDefaults& defaults, std::string key)
    : defaults_(defaults), key_(std::move(key)) {
    auto stored = defaults_.object(key_);
    if (!stored || stored->type() != DefaultValue::Type::dictionary) return;
    for (const auto& [name, value] : stored->asDictionary()) {
        if (value.type() == DefaultValue::Type::integer)
            values_[name] = value.asInteger();
        else
            unreadable_[name] = value;
    }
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

void StoredOriginals::save(bool removeWhenEmpty) {
    DefaultValue::Dictionary dictionary = unreadable_;
    for (const auto& [name, value] : values_) dictionary[name] = DefaultValue::integer(value);
    // A settings file that could not be read holds the true originals, taken before kivo changed anything.
    platform::UserDefaults::OwnChoice own;
    if (dictionary.empty() && removeWhenEmpty)
        defaults_.remove(key_);
    else
        defaults_.set(key_, DefaultValue::dictionary(std::move(dictionary)));
}

} // namespace kivo

#include "platform/services/UserDefaults.h"

#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <limits>
#include <list>
#include <mutex>
#include <stdexcept>

namespace kivo::platform {

std::optional<double> DefaultValue::number() const {
    switch (type()) {
    case Type::integer: return static_cast<double>(asInteger());
    case Type::real: return asDouble();
    case Type::float32: return static_cast<double>(asFloat());
    default: return std::nullopt;
    }
}

namespace {
std::string hex(const DefaultValue::Bytes& bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (auto byte : bytes) {
        out.push_back(digits[byte >> 4]);
        out.push_back(digits[byte & 15]);
    }
    return out;
}

DefaultValue::Bytes unhex(const std::string& text) {
    if (text.size() % 2) throw std::invalid_argument("odd number of hex digits");
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        throw std::invalid_argument("not a hex digit");
    };
    DefaultValue::Bytes bytes;
    for (std::size_t i = 0; i < text.size(); i += 2)
        bytes.push_back(static_cast<std::uint8_t>(digit(text[i]) * 16 + digit(text[i + 1])));
    return bytes;
}

// JSON has no NaN or infinity; they are stored as strings.
nlohmann::json storedReal(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    return value;
}

double readReal(const nlohmann::json& json) {
    if (json.is_number()) return json.get<double>();
    if (json == "nan") return std::numeric_limits<double>::quiet_NaN();
    if (json == "inf") return std::numeric_limits<double>::infinity();
    if (json == "-inf") return -std::numeric_limits<double>::infinity();
    throw std::invalid_argument("not a number");
}
} // namespace

nlohmann::json DefaultValue::toJSON() const {
    switch (type()) {
    case Type::boolean: return {{"bool", asBool()}};
    case Type::integer: return {{"int", asInteger()}};
    case Type::real: return {{"double", storedReal(asDouble())}};
    case Type::float32: return {{"float", storedReal(static_cast<double>(asFloat()))}};
    case Type::string: return {{"string", asString()}};
    case Type::data: return {{"data", hex(asData())}};
    case Type::array: {
        auto items = nlohmann::json::array();
        for (const auto& item : asArray()) items.push_back(item.toJSON());
        return {{"array", items}};
    }
    case Type::dictionary: {
        auto items = nlohmann::json::object();
        for (const auto& [key, item] : asDictionary()) items[key] = item.toJSON();
        return {{"dict", items}};
    }
    }
    return nullptr;
}

DefaultValue DefaultValue::fromJSON(const nlohmann::json& json) {
    if (!json.is_object() || json.size() != 1) throw std::invalid_argument("a stored value is a one-key object");
    auto first = json.begin();
    const std::string tag = first.key();
    const nlohmann::json& value = first.value();
    if (tag == "bool" && value.is_boolean()) return boolean(value.get<bool>());
    if (tag == "int" && value.is_number_integer()) return integer(value.get<std::int64_t>());
    if (tag == "double") return real(readReal(value));
    if (tag == "float") return float32(static_cast<float>(readReal(value)));
    if (tag == "string" && value.is_string()) return string(value.get<std::string>());
    if (tag == "data" && value.is_string()) return data(unhex(value.get<std::string>()));
    if (tag == "array" && value.is_array()) {
        Array items;
        for (const auto& item : value) items.push_back(fromJSON(item));
        return array(std::move(items));
    }
    if (tag == "dict" && value.is_object()) {
        Dictionary items;
        for (const auto& [key, item] : value.items()) items.emplace(key, fromJSON(item));
        return dictionary(std::move(items));
    }
    throw std::invalid_argument("unknown stored value type \"" + tag + "\"");
}

std::string DefaultValue::describe() const {
    switch (type()) {
    case Type::boolean: return asBool() ? "true" : "false";
    case Type::integer: return std::to_string(asInteger());
    case Type::real: return storedReal(asDouble()).dump();
    case Type::float32: return storedReal(static_cast<double>(asFloat())).dump() + " (float)";
    case Type::string: return nlohmann::json(asString()).dump();
    case Type::data: return "<" + hex(asData()) + ">";
    case Type::array: {
        std::string out = "[";
        for (std::size_t i = 0; i < asArray().size(); ++i) out += (i ? ", " : "") + asArray()[i].describe();
        return out + "]";
    }
    case Type::dictionary: {
        std::string out = "{";
        bool first = true;
        for (const auto& [key, item] : asDictionary()) {
            out += (first ? "" : ", ") + nlohmann::json(key).dump() + ": " + item.describe();
            first = false;
        }
        return out + "}";
    }
    }
    return {};
}

namespace {
struct ObserverEntry {
    std::string domain;
    UserDefaults::Observer callback;
};
std::mutex observersMutex;
std::list<std::weak_ptr<ObserverEntry>>& observers() {
    static auto* list = new std::list<std::weak_ptr<ObserverEntry>>();
    return *list;
}

void notify(const std::string& domain, const std::string& key) {
    std::vector<std::shared_ptr<ObserverEntry>> targets;
    {
        std::lock_guard lock(observersMutex);
        for (auto it = observers().begin(); it != observers().end();) {
            if (auto entry = it->lock()) {
                if (entry->domain == domain) targets.push_back(entry);
                ++it;
            } else {
                it = observers().erase(it);
            }
        }
    }
    for (auto& entry : targets) entry->callback(key);
}

std::string serviceName(const std::string& domain) { return "defaults/" + domain; }

// A damaged domain reads as empty, so every feature takes its default values. The domain is the state
// store's parsed copy, not re-read while its file stays the same.
StateSnapshot readDomain(const std::string& domain) {
    try {
        return readStateSnapshot(serviceName(domain));
    } catch (const DamagedStateError&) {
        static const StateSnapshot empty = std::make_shared<const nlohmann::json>(nlohmann::json::object());
        return empty;
    }
}

std::optional<std::filesystem::path> keepDamagedDomainAside(const std::string& domain) {
    auto root = machineRoot();
    auto kept = keepDamagedStateAside(root, serviceName(domain));
    if (kept) {
        // The one trace of the old file, in the log of whichever process replaces it.
        std::fprintf(stderr, "%s: The user defaults file %s was damaged; it was kept as %s\n",
                     program_invocation_short_name, stateFile(root, serviceName(domain)).c_str(), kept->c_str());
        std::fflush(stderr);
    }
    return kept;
}

// A write to a damaged domain first keeps the damaged file aside, then starts from an empty domain.
void updateDomain(const std::string& domain, const std::function<void(nlohmann::json&)>& change) {
    try {
        updateState(serviceName(domain), change);
    } catch (const DamagedStateError&) {
        keepDamagedDomainAside(domain);
        updateState(serviceName(domain), change);
    }
}
} // namespace

UserDefaults::UserDefaults(std::string domain) : domain_(std::move(domain)) {}

UserDefaults& UserDefaults::standard() {
    static UserDefaults defaults(applicationDomain);
    return defaults;
}

std::optional<DefaultValue> UserDefaults::object(const std::string& key) const {
    const auto state = readDomain(domain_);
    auto it = state->find(key);
    if (it == state->end()) return std::nullopt;
    try {
        return DefaultValue::fromJSON(*it);
    } catch (const std::exception&) {
        return std::nullopt; // a damaged value reads as absent
    }
}

std::optional<bool> UserDefaults::boolean(const std::string& key) const {
    auto value = object(key);
    if (!value || value->type() != DefaultValue::Type::boolean) return std::nullopt;
    return value->asBool();
}

std::optional<std::int64_t> UserDefaults::integer(const std::string& key) const {
    auto value = object(key);
    if (!value || value->type() != DefaultValue::Type::integer) return std::nullopt;
    return value->asInteger();
}

std::optional<double> UserDefaults::number(const std::string& key) const {
    auto value = object(key);
    return value ? value->number() : std::nullopt;
}

std::optional<std::string> UserDefaults::string(const std::string& key) const {
    auto value = object(key);
    if (!value || value->type() != DefaultValue::Type::string) return std::nullopt;
    return value->asString();
}

std::optional<DefaultValue::Bytes> UserDefaults::data(const std::string& key) const {
    auto value = object(key);
    if (!value || value->type() != DefaultValue::Type::data) return std::nullopt;
    return value->asData();
}

std::map<std::string, DefaultValue> UserDefaults::all() const {
    std::map<std::string, DefaultValue> values;
    const auto state = readDomain(domain_);
    for (const auto& [key, stored] : state->items()) {
        try {
            values.emplace(key, DefaultValue::fromJSON(stored));
        } catch (const std::exception&) {
        }
    }
    return values;
}

void UserDefaults::set(const std::string& key, const DefaultValue& value) {
    updateDomain(domain_, [&](nlohmann::json& state) { state[key] = value.toJSON(); });
    notify(domain_, key);
}

void UserDefaults::remove(const std::string& key) {
    bool removed = false;
    updateDomain(domain_, [&](nlohmann::json& state) { removed = state.erase(key) > 0; });
    if (removed) notify(domain_, key);
}

void UserDefaults::removeAll() {
    updateDomain(domain_, [](nlohmann::json& state) { state = nlohmann::json::object(); });
}

std::optional<std::filesystem::path> UserDefaults::keepAsideIfDamaged() { return keepDamagedDomainAside(domain_); }

UserDefaults::Observation UserDefaults::observe(Observer observer) {
    auto entry = std::make_shared<ObserverEntry>(ObserverEntry{domain_, std::move(observer)});
    std::lock_guard lock(observersMutex);
    observers().push_back(entry);
    return Observation(entry);
}

} // namespace kivo::platform

/*
 * Carries out the read, write and delete verbs of the defaults command line on one named
 * UserDefaults domain. runDefaultsCommand checks the verb and the argument count, refuses a domain
 * that is not a plain name, then acts through UserDefaults. After each read it asks health() for
 * an unreadable reason, and after each failed change for an unsaved one. parseValue turns a type
 * flag and its text into a DefaultValue and throws std::invalid_argument on bad input, which the
 * command turns into status 2. Usage errors are also 2, while a missing key or a storage failure
 * gives 1.
 */
#include "platform/commands/DefaultsCommand.h"

#include "common/Json.h"
#include "platform/core/Paths.h"
#include "platform/services/UserDefaults.h"

#include <stdexcept>

namespace kivo::platform {
namespace {
DefaultValue parseValue(const std::string& type, const std::string& text) {
    // The message drops the flag's leading dash, so "-int" with "12x" reads "Invalid int value:
    // 12x".
    auto fail = [&] { return std::invalid_argument("Invalid " + type.substr(1) + " value: " + text); };
    if (type == "-string") return DefaultValue::string(text);
    if (type == "-bool" || type == "-boolean") {
        if (text == "true" || text == "YES" || text == "yes" || text == "1") return DefaultValue::boolean(true);
        if (text == "false" || text == "NO" || text == "no" || text == "0") return DefaultValue::boolean(false);
        throw fail();
    }
    // Each numeric parse must consume the whole text: "12x" stops stoll after two characters, so
    // it falls through to the generic failure below.
    try {
        std::size_t used = 0;
        if (type == "-int" || type == "-integer") {
            auto value = std::stoll(text, &used);
            if (used == text.size()) return DefaultValue::integer(value);
        } else if (type == "-float") {
            auto value = std::stof(text, &used);
            if (used == text.size()) return DefaultValue::float32(value);
        } else if (type == "-double") {
            auto value = std::stod(text, &used);
            if (used == text.size()) return DefaultValue::real(value);
        } else if (type == "-data") {
            nlohmann::json stored = nlohmann::json::object();
            stored["data"] = text;
            return DefaultValue::fromJSON(stored);
        } else if (type == "-json") {
            return DefaultValue::fromJSON(parseJSON(text));
        } else {
            throw std::invalid_argument("Unknown value type: " + type);
        }
    } catch (const std::invalid_argument&) {
        throw;
    } catch (const std::exception&) {
    }
    throw fail();
}
} // namespace

int runDefaultsCommand(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err) {
    const std::string usage = "Usage: defaults read|write|delete DOMAIN [KEY [VALUE]]";
    if (arguments.size() < 2) {
        err << usage << "\n";
        return 2;
    }
    const std::string& verb = arguments[0];
    // The domain names a file of the machine's defaults folder: a path would reach any other file.
    if (!isPlainName(arguments[1])) {
        err << "Invalid domain name \"" << arguments[1] << "\": a domain is a name, not a path\n";
        return 2;
    }
    UserDefaults defaults(arguments[1]);
    try {
        // The domain keeps what it could not store in this process only: a failure is the command's.
        auto failed = [&](const std::optional<std::string>& reason) {
            err << reason.value_or("Cannot write the domain " + arguments[1]) << "\n";
            return 1;
        };
        // Two arguments read the whole domain, three read one key; the size was already checked to
        // be at least two.
        if (verb == "read" && arguments.size() <= 3) {
            if (arguments.size() == 2) {
                auto values = defaults.all();
                if (auto unreadable = defaults.health().unreadable) return failed(unreadable);
                for (const auto& [key, value] : values) out << key << " = " << value.describe() << "\n";
                return 0;
            }
            auto value = defaults.object(arguments[2]);
            if (auto unreadable = defaults.health().unreadable) return failed(unreadable);
            if (!value) {
                err << "The domain/default pair of (" << arguments[1] << ", " << arguments[2] << ") does not exist\n";
                return 1;
            }
            out << value->describe() << "\n";
            return 0;
        }
        if (verb == "write" && (arguments.size() == 4 || arguments.size() == 5)) {
            // Four arguments store the text as a string; five take a type flag first, and a bad
            // value throws to the handler that returns 2.
            auto value =
                arguments.size() == 4 ? DefaultValue::string(arguments[3]) : parseValue(arguments[3], arguments[4]);
            if (!defaults.set(arguments[2], value)) return failed(defaults.health().unsaved);
            return 0;
        }
        if (verb == "delete" && arguments.size() <= 3) {
            if (arguments.size() == 2) {
                if (!defaults.removeAll()) return failed(defaults.health().unsaved);
                return 0;
            }
            // The key's presence is checked first so that deleting a missing key reports it and
            // returns 1 rather than succeeding silently.
            auto present = defaults.object(arguments[2]).has_value();
            if (auto unreadable = defaults.health().unreadable) return failed(unreadable);
            if (!present) {
                err << "The domain/default pair of (" << arguments[1] << ", " << arguments[2] << ") does not exist\n";
                return 1;
            }
            if (!defaults.remove(arguments[2])) return failed(defaults.health().unsaved);
            return 0;
        }
    } catch (const std::invalid_argument& error) {
        err << error.what() << "\n";
        return 2;
    }
    err << usage << "\n";
    return 2;
}

} // namespace kivo::platform

#pragma once

#include <string>

namespace kivo::platform {

// The name of the application's own domain (UserDefaults::standard()): the main bundle's identifier, so each
// build keeps settings of its own; the main build's ("com.kivokit.app") when the bundle names none, or a name
// that cannot name a file (only letters, digits, dots and hyphens, not starting with a dot).
std::string applicationDomainName();

// The system's error numbers behind what a domain's health says (UserDefaults::Health's `unreadable` and
// `unsaved`) in this process, so what failed can be said in words; 0 when not known, or nothing failed.
// EWOULDBLOCK: another process held the file's lock past the wait.
struct DomainErrors {
    int unreadable = 0;
    int unsaved = 0;
};
DomainErrors domainErrors(const std::string& domain);

} // namespace kivo::platform

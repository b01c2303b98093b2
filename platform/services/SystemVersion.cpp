/*
 * Reads the system state's "version" text, falling back to defaultSystemVersion, and takes its
 * major number from what precedes the first dot; readSystemMajorVersion alone tells an unreadable
 * file (nothing) from a missing version.
 */
#include "platform/services/SystemVersion.h"

#include "common/Text.h"
#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"
#include "platform/state/SystemState.h"

namespace kivo::platform {

namespace {
std::optional<int> majorOf(const std::string& version) {
    // For "26.0" this parses "26"; a version without a dot is parsed whole.
    auto major = parseInt32(version.substr(0, version.find('.')));
    if (!major || *major < 0) return std::nullopt;
    return *major;
}
} // namespace

std::string systemVersion() {
    try {
        auto state = readState(systemService);
        auto version = state.find("version");
        if (version != state.end() && version->is_string()) return version->get<std::string>();
    } catch (const MachineError&) {
    }
    return defaultSystemVersion;
}

std::optional<int> readSystemMajorVersion() {
    try {
        auto state = readState(systemService);
        auto version = state.find("version");
        if (version != state.end() && version->is_string())
            return majorOf(version->get<std::string>()).value_or(defaultSystemMajorVersion());
        // A readable file without a version text yields the default's major, unlike a
        // MachineError.
        return defaultSystemMajorVersion();
    } catch (const MachineError&) {
        return std::nullopt;
    }
}

int defaultSystemMajorVersion() { return *majorOf(defaultSystemVersion); }

int systemMajorVersion() { return majorOf(systemVersion()).value_or(defaultSystemMajorVersion()); }

} // namespace kivo::platform

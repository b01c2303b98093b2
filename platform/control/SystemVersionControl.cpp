/*
 * Records the operating system version string in the system service's state once its leading
 * number is checked.
 */
#include "platform/control/SystemVersionControl.h"

#include "common/Text.h"
#include "platform/core/StateStore.h"
#include "platform/state/SystemState.h"

#include <stdexcept>

namespace kivo::platform {

void setSystemVersion(const std::filesystem::path& root, const std::string& version) {
    // The major part is the text before the first dot, or all of it with no dot: "27.1" gives 27,
    // "-2.0" fails the sign check, and text with no number throws.
    auto major = parseInt32(version.substr(0, version.find('.')));
    if (!major || *major < 0) throw std::invalid_argument("the version must start with a number, as 27.1 does");
    updateState(root, systemService, [&](nlohmann::json& state) { state["version"] = version; });
}

} // namespace kivo::platform

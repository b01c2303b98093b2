#include "platform/machine/DefaultMachine.h"

namespace kivo::platform {

// The default machine's brightness service and DDC monitors, called from writeDefaultMachine.
void writeDefaultHardwareBrightness(const std::filesystem::path& root, bool empty) {
    writeDefaultBrightness(root, empty);
    writeDefaultDDC(root, empty);
}

} // namespace kivo::platform

// The app does not link the machine control library: a controller that declares a fault switch itself,
// to get past the header it cannot include, still fails to link. Linked with the control library, as
// the simulator side is, the same program builds.
#include <cstdint>
#include <filesystem>
#include <string>

namespace kivo::platform {
void setDDCFault(const std::filesystem::path& root, std::uint32_t id, const std::string& fault, bool on);
} // namespace kivo::platform

int main() { kivo::platform::setDDCFault("/nonexistent", 2, "badChecksum", true); }

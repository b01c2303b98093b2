#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace kivo {

// The helper tool of that exact name among the main bundle's resources, or nothing when the bundle has
// no such file. Whether it may be run is left to the command runner.
std::optional<std::filesystem::path> locateHelperTool(const std::string& name);

} // namespace kivo

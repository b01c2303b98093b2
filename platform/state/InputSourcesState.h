#pragma once

#include <filesystem>
#include <string>

namespace kivo::platform {

// Makes an enabled, selectable source current on the machine at the root, as selectInputSource does.
int selectInputSourceIn(const std::filesystem::path& root, const std::string& id);

} // namespace kivo::platform

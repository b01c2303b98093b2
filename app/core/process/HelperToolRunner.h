#pragma once

#include "common/Clock.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kivo {

// How the quit clean-up finds and runs the display tool.
struct HelperToolRunner {
    std::function<std::optional<std::filesystem::path>(const std::string& name)> locate;
    std::function<std::string(const std::string& path, const std::vector<std::string>& arguments, Seconds timeout)>
        runChecked;
};

// The locator and strict runner of the application.
HelperToolRunner defaultHelperToolRunner();

} // namespace kivo

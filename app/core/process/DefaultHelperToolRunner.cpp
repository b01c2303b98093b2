/*
 * Builds the application's helper tool runner from the bundle locator and runCommandChecked, so a
 * non-zero status or a time-out fails instead of returning output.
 */
#include "core/process/HelperToolRunner.h"

#include "core/process/CommandRunner.h"
#include "core/process/HelperTools.h"

namespace kivo {

HelperToolRunner defaultHelperToolRunner() {
    return {[](const std::string& name) { return locateHelperTool(name); },
            [](const std::string& path, const std::vector<std::string>& arguments, Seconds timeout) {
                return runCommandChecked(path, arguments, timeout);
            }};
}

} // namespace kivo

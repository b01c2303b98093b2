/*
 * Carries out one hardware brightness read or write for a display, through the system brightness
 * service's entry points or by running the helper tool. Every failure becomes an empty result or a
 * returned message, never an exception.
 */
#include "displays/HardwareBrightness.h"

#include "core/process/CommandRunner.h"

#include <algorithm>
#include <cmath>

namespace kivo {

std::optional<double> readServiceBrightness(const platform::BrightnessServiceEntryPoints& service, std::uint32_t id) {
    if (!service.getBrightness) return std::nullopt;
    float level = 0;
    if (service.getBrightness(id, &level) != platform::brightnessSuccess || !std::isfinite(level)) return std::nullopt;
    // The service's float is clamped into 0–1, so a reported 1.2 comes back as 1.0.
    return std::clamp(static_cast<double>(level), 0.0, 1.0);
}

std::optional<std::string> writeServiceBrightness(const platform::BrightnessServiceEntryPoints& service,
                                                  std::uint32_t id, double level) {
    if (!service.setBrightness) return brightnessServiceFailure;
    // NaN is sent as 0 and any other level is clamped, so 1.5 is sent as 1.0; the change notice
    // below reports that clamped value.
    float value = std::isnan(level) ? 0.0f : static_cast<float>(std::clamp(level, 0.0, 1.0));
    if (service.setBrightness(id, value) != platform::brightnessSuccess) return brightnessServiceFailure;
    if (service.brightnessChanged) service.brightnessChanged(id, static_cast<double>(value));
    return std::nullopt;
}

HardwareProbe probeWithTool(const HelperToolRunner& tools, const std::optional<std::string>& tool, std::uint32_t id,
                            Seconds timeout) {
    // No tool path or no runner gives the same empty probe as a run that fails.
    if (!tool || !tools.runChecked) return {};
    try {
        return parseHardwareProbe(tools.runChecked(*tool, {"probe", std::to_string(id)}, timeout));
    } catch (const std::exception&) {
        return {};
    }
}

std::optional<std::string> writeWithTool(const HelperToolRunner& tools, const std::optional<std::string>& tool,
                                         std::uint32_t id, double level, std::optional<std::int64_t> maximum,
                                         Seconds timeout) {
    if (!tool || !tools.runChecked) return CommandError::executableNotFound("kivo-brightness-helper").what();
    std::vector<std::string> arguments{"set", std::to_string(id), hardwareLevelArgument(level)};
    // The maximum is appended as a fourth argument only when known, after "set", the ID and the
    // level argument.
    if (maximum) arguments.push_back(std::to_string(*maximum));
    try {
        tools.runChecked(*tool, arguments, timeout);
        return std::nullopt;
    } catch (const std::exception& error) {
        return std::string(error.what());
    }
}

} // namespace kivo

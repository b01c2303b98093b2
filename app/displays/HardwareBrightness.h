#pragma once

#include "core/process/HelperToolRunner.h"
#include "displays/BrightnessLevels.h"
#include "platform/services/BrightnessService.h"

#include <cstdint>
#include <optional>
#include <string>

// One read or one written level of a display's hardware brightness: the system's brightness service for
// built-in displays, the brightness tool for every other display. Each call blocks (it runs on the
// display's queue) and touches no controller state.
namespace kivo {

inline constexpr const char* brightnessServiceFailure = "Unable to change display brightness.";

// The service's level of a display: none when the entry point is missing, the service refuses, or the
// level is not finite.
std::optional<double> readServiceBrightness(const platform::BrightnessServiceEntryPoints& service, std::uint32_t id);
// Sets the level and tells the system it changed; the failure's message, or none.
std::optional<std::string> writeServiceBrightness(const platform::BrightnessServiceEntryPoints& service,
                                                  std::uint32_t id, double level);

// "probe ID" through the tool (none: the tool is missing); any failure is a probe that found nothing.
HardwareProbe probeWithTool(const HelperToolRunner& tools, const std::optional<std::string>& tool, std::uint32_t id,
                            Seconds timeout);
// "set ID LEVEL [MAX]" through the tool; the failure's message, or none. A missing tool is a failure:
// nothing was written.
std::optional<std::string> writeWithTool(const HelperToolRunner& tools, const std::optional<std::string>& tool,
                                         std::uint32_t id, double level, std::optional<std::int64_t> maximum,
                                         Seconds timeout);

} // namespace kivo

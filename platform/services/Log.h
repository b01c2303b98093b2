#pragma once

#include <string>

// The unified log: each entry goes to standard error and into the machine's journal as
// "log" {"subsystem", "category", "level", "message"}, where kivo-sim events and tests read it.

namespace kivo::platform {

enum class LogLevel { debug, info, defaultLevel, error };
std::string logLevelName(LogLevel level);

void writeLog(const std::string& subsystem, const std::string& category, LogLevel level, const std::string& message);

} // namespace kivo::platform

/*
 * Turns a log level into its stored name and writes each entry twice: a line on standard error,
 * then a "log" journal event with the same four fields.
 */
#include "platform/services/Log.h"

#include "platform/core/Journal.h"
#include "platform/core/Machine.h"

#include <cstdio>

namespace kivo::platform {

std::string logLevelName(LogLevel level) {
    switch (level) {
    case LogLevel::debug: return "debug";
    case LogLevel::info: return "info";
    case LogLevel::defaultLevel: return "default";
    case LogLevel::error: return "error";
    }
    // Reached only for a value outside the four enumerators, which is logged as the default level.
    return "default";
}

void writeLog(const std::string& subsystem, const std::string& category, LogLevel level, const std::string& message) {
    std::fprintf(stderr, "[%s:%s] %s: %s\n", subsystem.c_str(), category.c_str(), logLevelName(level).c_str(),
                 message.c_str());
    tryPostJournalEvent(
        "log",
        {{"subsystem", subsystem}, {"category", category}, {"level", logLevelName(level)}, {"message", message}});
}

} // namespace kivo::platform

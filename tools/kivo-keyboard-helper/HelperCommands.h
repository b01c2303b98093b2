#pragma once

#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace kivo::keyboardhelper {

inline constexpr const char* usageLine = "Usage: kivo-keyboard-helper sources | select ID | monitor\n";
inline constexpr const char* monitorUsageLine = "Usage: kivo-keyboard-helper monitor DEVICE_ID [usage] [--name NAME]\n";
inline constexpr int inputUnavailableStatus = 77;

// Runs the tool with the arguments after the program name; returns the exit status.
int runKeyboardHelper(const std::vector<std::string>& arguments, std::ostream& out, std::ostream& err);

struct MonitorArguments {
    std::string deviceID;
    std::string nameHint;
    bool watchKeyboardUse = false;
};
// The arguments after "monitor"; nothing when they are malformed.
std::optional<MonitorArguments> parseMonitorArguments(const std::vector<std::string>& arguments);

// The long-running monitor on a run loop of its own; returns the exit status.
int runMonitor(const MonitorArguments& arguments, std::ostream& out, std::ostream& err);

} // namespace kivo::keyboardhelper

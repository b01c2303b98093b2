#pragma once

#include "common/Clock.h"
#include "common/Scheduler.h"

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kivo {

// The runner's error. what() is the text the user sees: "Executable not found: <path>" or the message
// the run composed (a time-out, or a failed command's own output).
class CommandError : public std::runtime_error {
  public:
    enum class Kind { executableNotFound, failed };

    static CommandError executableNotFound(const std::string& path);
    static CommandError failed(const std::string& message);

    Kind kind() const { return kind_; }
    // The path for executableNotFound, the message for failed.
    const std::string& text() const { return text_; }

  private:
    CommandError(Kind kind, std::string text, const std::string& description)
        : std::runtime_error(description), kind_(kind), text_(std::move(text)) {}
    Kind kind_;
    std::string text_;
};

struct CommandResult {
    std::int32_t status = 0; // the exit code, or the number of the signal that ended the command
    std::string output;      // standard output and standard error as written, decoded and trimmed
};

// Where the time-out routine runs and how long it gives a terminated command before killing it.
// Callers keep the defaults; tests pass a virtual scheduler and a shorter delay.
struct CommandRunOptions {
    Scheduler* scheduler = nullptr; // nullptr: the runner's own time-out queue
    Seconds killDelay{3.0};
    // Told the command's process group (its pid) once it runs, and told again, with nothing, once it has
    // ended and before it is reaped: until then the group cannot name another process.
    std::function<void(std::optional<pid_t> group)> group;
};

// Runs the executable (a platform path such as "/usr/bin/pmset" resolves inside the machine) with the
// arguments as they are, no shell. `environment`, when given, replaces the inherited one. Standard
// output and standard error share one pipe. Blocks until the command has ended and its output is read.
// A time-out greater than 0 terminates the command's whole process group, kills it killDelay later if
// it is still there, and fails with "Command timed out after N seconds.". A launch failure throws the
// platform's std::system_error unchanged.
CommandResult runCommand(const std::string& path, const std::vector<std::string>& arguments,
                         const std::optional<std::map<std::string, std::string>>& environment = std::nullopt,
                         std::optional<Seconds> timeout = std::nullopt, const CommandRunOptions& options = {});

// runCommand with the inherited environment; a non-zero status fails with the command's output, or
// "Command failed (<status>)." when it printed nothing. Returns the output.
std::string runCommandChecked(const std::string& path, const std::vector<std::string>& arguments,
                              std::optional<Seconds> timeout = std::nullopt, const CommandRunOptions& options = {});

} // namespace kivo

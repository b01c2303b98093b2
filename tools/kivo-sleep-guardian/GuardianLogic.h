#pragma once

#include "common/Clock.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kivo::guardian {

struct Arguments {
    pid_t parent = 0;
    std::int64_t seconds = 0; // 0: no time limit
};

// Both arguments as strtol reads them, used up entirely and within range; nothing otherwise.
std::optional<Arguments> parseArguments(const std::vector<std::string>& arguments);

inline constexpr std::int64_t maximumSeconds = 7200;
inline constexpr std::int64_t nanosecondsPerSecond = 1'000'000'000;
inline constexpr int cycleMilliseconds = 1000;
inline constexpr Seconds restoreRetryDelay{5.0};
inline constexpr const char* restoreFailureLine = "kivo sleep guardian: could not restore normal sleep; retrying\n";

// What an 8-byte timer message asks for.
enum class MessageAction { stop, clearLimit, setLimit, restoreNow };
MessageAction classifyMessage(std::uint64_t value);

enum class WaitResult { readable, timedOut, interrupted, failed };
struct ReadResult {
    enum class Kind { bytes, endOfInput, interrupted, failed } kind = Kind::failed;
    std::size_t count = 0;
};

// Everything the guardian does to the outside world, so its logic runs on virtual time in tests.
class System {
  public:
    virtual ~System() = default;
    // True only when the process is known not to exist.
    virtual bool parentGone(pid_t parent) = 0;
    // The continuous clock (it keeps counting while the machine sleeps); nothing when it cannot be read.
    virtual std::optional<std::int64_t> continuousNanoseconds() = 0;
    // Writes "READY\n" in one write and closes standard output; false when fewer than 6 bytes went out.
    virtual bool writeReady() = 0;
    virtual WaitResult waitForInput(int milliseconds) = 0;
    virtual ReadResult readInput(unsigned char* buffer, std::size_t count) = 0;
    // Runs the privileged "disablesleep 0" once; true only when it ran and exited with status 0.
    virtual bool runRestoreCommand() = 0;
    virtual void reportRestoreFailure() = 0;
    virtual void sleepFor(Seconds delay) = 0;
};

// Puts normal sleep back, retrying until that works.
void restoreNormalSleep(System& system);

// The whole run after the arguments were checked; returns the exit status.
int runGuardian(const Arguments& arguments, System& system);

} // namespace kivo::guardian

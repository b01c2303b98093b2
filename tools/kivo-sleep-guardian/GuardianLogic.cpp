/*
 * Checks the guardian's two arguments, then loops: each cycle re-checks the parent and the
 * continuous clock, waits for input and assembles 8-byte messages that stop, clear the limit, set
 * a new one or restore at once. Every exit restores normal sleep first, except a stop message and
 * an unreadable clock before the loop.
 */
#include "GuardianLogic.h"

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>

namespace kivo::guardian {
namespace {
// Accepts only a base-10 long filling the whole string: "42" passes, "42x" and "" fail, and errno
// is cleared so an out-of-range value fails through ERANGE.
std::optional<long> wholeLong(const std::string& text) {
    const char* start = text.c_str();
    char* end = nullptr;
    errno = 0;
    long value = std::strtol(start, &end, 10);
    if (end == start || *end != '\0' || errno == ERANGE) return std::nullopt;
    return value;
}
} // namespace

std::optional<Arguments> parseArguments(const std::vector<std::string>& arguments) {
    if (arguments.size() != 2) return std::nullopt;
    auto parent = wholeLong(arguments[0]);
    auto seconds = wholeLong(arguments[1]);
    if (!parent || !seconds) return std::nullopt;
    // Parent ids 0 and 1 are refused, and the 0..7200 limit keeps seconds * nanosecondsPerSecond
    // far inside int64.
    if (*parent < 2 || *parent > INT_MAX || *seconds < 0 || *seconds > maximumSeconds) return std::nullopt;
    return Arguments{static_cast<pid_t>(*parent), *seconds};
}

MessageAction classifyMessage(std::uint64_t value) {
    // All ones (-1 as sent signed) stops; 0 clears the limit; 3600 sets an hour; 7201 and up
    // restore at once.
    if (value == UINT64_MAX) return MessageAction::stop;
    if (value == 0) return MessageAction::clearLimit;
    if (value <= static_cast<std::uint64_t>(maximumSeconds)) return MessageAction::setLimit;
    return MessageAction::restoreNow;
}

void restoreNormalSleep(System& system) {
    // The setting outlives every process, so giving up would leave the machine unable to sleep.
    while (!system.runRestoreCommand()) {
        system.reportRestoreFailure();
        system.sleepFor(restoreRetryDelay);
    }
}

int runGuardian(const Arguments& arguments, System& system) {
    std::optional<std::int64_t> deadline;
    if (arguments.seconds > 0) {
        auto now = system.continuousNanoseconds();
        // With no clock reading there is no deadline to hold, so this ends with status 2 before
        // anything is written or restored.
        if (!now) return 2;
        deadline = *now + arguments.seconds * nanosecondsPerSecond;
    }
    auto restoreAndExit = [&](int status) {
        restoreNormalSleep(system);
        return status;
    };
    if (system.parentGone(arguments.parent)) return restoreAndExit(0);
    if (!system.writeReady()) return restoreAndExit(1);

    unsigned char message[8];
    std::size_t collected = 0;
    for (;;) {
        if (system.parentGone(arguments.parent)) return restoreAndExit(0);
        auto now = system.continuousNanoseconds();
        if (!now) return restoreAndExit(0);
        int wait = cycleMilliseconds;
        if (deadline) {
            if (*now >= *deadline) return restoreAndExit(0);
            auto remaining = *deadline - *now;
            // The last wait is cut to what remains: 400,500,000 ns gives a 400 ms poll; under 1 ms
            // gives 0, and the deadline check above ends the run.
            if (remaining < nanosecondsPerSecond) wait = static_cast<int>(remaining / 1'000'000);
        }
        switch (system.waitForInput(wait)) {
        case WaitResult::interrupted:
        case WaitResult::timedOut: continue;
        case WaitResult::failed: return restoreAndExit(0);
        case WaitResult::readable: break;
        }
        // Only the bytes still missing are read, so one read never takes bytes of the next
        // message.
        auto read = system.readInput(message + collected, sizeof message - collected);
        switch (read.kind) {
        case ReadResult::Kind::interrupted: continue;
        case ReadResult::Kind::endOfInput:
        case ReadResult::Kind::failed: return restoreAndExit(0);
        case ReadResult::Kind::bytes: break;
        }
        collected += read.count;
        if (collected < sizeof message) continue;
        collected = 0;
        std::int64_t signedValue = 0;
        // The bytes form one int64 in the machine's byte order, then unsigned, so -1 becomes
        // UINT64_MAX.
        std::memcpy(&signedValue, message, sizeof message);
        auto value = static_cast<std::uint64_t>(signedValue);
        switch (classifyMessage(value)) {
        // Stop is the one message that exits without restoring normal sleep.
        case MessageAction::stop: return 0;
        case MessageAction::clearLimit: deadline.reset(); break;
        case MessageAction::setLimit: {
            auto arrival = system.continuousNanoseconds();
            if (!arrival) return restoreAndExit(0);
            // A limit counts from arrival: 60 arriving at clock T sets the deadline to T +
            // 60,000,000,000 ns.
            deadline = *arrival + static_cast<std::int64_t>(value) * nanosecondsPerSecond;
            break;
        }
        case MessageAction::restoreNow: return restoreAndExit(0);
        }
    }
}

} // namespace kivo::guardian

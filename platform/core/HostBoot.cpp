/*
 * Reads the host's boot identifier and the boot-clock time, and works out when this process
 * started on that same clock. The boot ID and the process start come from /proc files read once
 * per process and cached in function-local statics. A missing or unreadable file gives an empty ID
 * or no start.
 */
#include "platform/core/HostBoot.h"

#include "common/AtomicFile.h"
#include "common/Text.h"

#include <ctime>
#include <unistd.h>

namespace kivo::platform {

namespace {
// Both a missing file and a read error (FileError) count as the kernel not saying.
std::optional<std::string> kernelText(const char* path) {
    try {
        return readFileIfExists(path);
    } catch (const FileError&) {
        return std::nullopt;
    }
}
} // namespace

const std::string& hostBootID() {
    // The trim removes the line break the kernel file ends with.
    static const std::string id = trimmed(kernelText("/proc/sys/kernel/random/boot_id").value_or(""));
    return id;
}

double secondsSinceBoot() {
    timespec now{};
    // CLOCK_BOOTTIME keeps counting while the host sleeps.
    clock_gettime(CLOCK_BOOTTIME, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

std::optional<ProcessStart> thisProcessStart() {
    static const std::optional<ProcessStart> value = []() -> std::optional<ProcessStart> {
        auto stat = kernelText("/proc/self/stat");
        if (!stat) return std::nullopt;
        // The command name may hold spaces; the fields after it start with the third ("state"), so the
        // start time, the 22nd, is the 20th after the name.
        auto fields = stat->substr(stat->rfind(')') + 1);
        std::size_t at = 0;
        std::string field;
        // The twentieth token after the name is kept. Each pass skips spaces and takes one word.
        for (int index = 0; index < 20; ++index) {
            at = fields.find_first_not_of(' ', at);
            if (at == std::string::npos) return std::nullopt;
            auto end = fields.find(' ', at);
            field = fields.substr(at, end - at);
            at = end;
        }
        auto ticks = parseInt64(field);
        long hertz = sysconf(_SC_CLK_TCK);
        if (!ticks || hertz <= 0) return std::nullopt;
        // The value divides the start ticks by the ticks per second: 12345 ticks at 100 Hz give
        // start 123.45 and tick 0.01.
        return ProcessStart{static_cast<double>(*ticks) / static_cast<double>(hertz), 1.0 / static_cast<double>(hertz)};
    }();
    return value;
}

} // namespace kivo::platform

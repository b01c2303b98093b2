#pragma once

#include <optional>
#include <string>

// Moments on the host's boot clock, which every process of the machine shares: comparable between
// processes as long as the host has not restarted (the boot identifier tells).

namespace kivo::platform {

// The identifier of the host's current boot; empty when the kernel does not say.
const std::string& hostBootID();

// Seconds since the host booted, counting sleep.
double secondsSinceBoot();

// When this process started on that clock, known to one clock tick: it started somewhere in
// [start, start + tick). Nothing when the kernel does not say.
struct ProcessStart {
    double start;
    double tick;
};
std::optional<ProcessStart> thisProcessStart();

} // namespace kivo::platform

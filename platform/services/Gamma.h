#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <vector>

// Per-display colour transfer tables (gamma tables) of the simulated machine.
//
// State: the machine's "gamma.json" (service "gamma"):
//
//   {
//     "displays": {
//       "1": {
//         "capacity": 256,                 // entries per channel the display takes (default 256)
//         "system": {"red": [...], "green": [...], "blue": [...]},   // the display's own tables;
//                                          //   absent: an identity ramp of 256 entries
//         "current": {"red": [...], "green": [...], "blue": [...],   // tables a process wrote;
//                     "writer": PID, "writerStart": TICKS},          //   absent: the system's are shown
//         "refuseWrites": false,           // fault: the system refuses new tables
//         "unreadable": false              // fault: the tables cannot be read
//       }
//     }
//   }
//
// Written tables belong to their writer: once that process has ended they count as gone and the
// display shows its own tables again, as the window server restores a process's tables when it exits.
// Only online displays have tables. Every accepted write posts "gamma.written" {"display", "pid",
// "count", "top": [red, green, blue last entries]} to the journal; a journal that cannot be written
// drops the event and the write stands.

namespace kivo::platform {

inline constexpr const char* gammaService = "gamma";

struct GammaTables {
    std::vector<float> red, green, blue;
    bool operator==(const GammaTables&) const = default;
};

inline constexpr std::size_t gammaTableCapacity = 256;

// The tables the display shows now, each channel cut to at most `capacity` entries. Nothing for a
// display that is not online, or when reading fails.
std::optional<GammaTables> readGammaTables(std::uint32_t displayID, std::size_t capacity = gammaTableCapacity);

// Shows new tables on the display as this process's (the count is the red channel's length; the other
// channels give that many entries). False, with nothing changed, when the display is not online, the
// count is 0 or above the display's capacity, a channel is too short, or the system refuses.
bool writeGammaTables(std::uint32_t displayID, const GammaTables& tables);

// The system puts the display's own tables back (every display when none is given).
void resetGammaTables(std::optional<std::uint32_t> displayID = std::nullopt);

// The display's own tables (what a reset shows). The fault switches are in GammaControl.h.
GammaTables systemGammaTables(std::uint32_t displayID);

// Who wrote the tables the display shows, when a live process did.
std::optional<int> gammaTablesWriter(std::uint32_t displayID);

} // namespace kivo::platform

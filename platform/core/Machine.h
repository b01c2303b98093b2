#pragma once

#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kivo::platform {

// A machine file that cannot be read or parsed. The message is one line naming the file; the file is
// left as it is.
class MachineError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The folder of the simulated machine: KIVO_PLATFORM_ROOT, else $XDG_STATE_HOME/kivo/machine, else
// ~/.local/state/kivo/machine. Created with the default machine on first use.
std::filesystem::path machineRoot();

// The folder without creating anything.
std::filesystem::path machineRootPath();

// For a program of the machine (a tool, a system command, kivo-sim): once the machine's folder has
// gone (removed, or another folder in its place), the machine it acted on no longer exists, so the
// program ends, with one line on standard error, instead of making the folder anew and going on alone.
// Looked at twice a second from a thread of its own; the folder need not exist yet.
void endWhenTheMachineGoes();

// Points the machine's system command paths at the fake-command program again (it may have been
// rebuilt elsewhere).
void refreshCommandLinks(const std::filesystem::path& root);

// The system command paths a machine provides, each served by the fake-command program.
const std::vector<std::string>& fakeCommandPaths();

inline constexpr const char* defaultUserAccountName = "alex";

} // namespace kivo::platform

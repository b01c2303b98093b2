#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kivo::platform {

// The machine's power settings ("power" service): the sleep-disable setting that pmset changes, and the
// fault switch of the privileged command runner. What changes them is in PowerControl.h.
inline constexpr const char* powerService = "power";

// The "SleepDisabled" value pmset reports; 0 is normal sleep.
int sleepDisabledLevel();

// How many more privileged command runs of sudo fail.
int sudoFailuresRemaining();

// Files of the machine belong to the user's account unless an owner was recorded for them (the host
// account that runs the simulation is not the machine's).
inline constexpr unsigned userAccountUid = 501;
// The recorded owner of a file, tied to the file itself (a new file at the same path is the user's again).
unsigned fileOwner(const std::filesystem::path& hostPath);

// The sudoers rule kivo installs for an account.
std::string sudoersFolderPlatformPath(); // "/private/etc/sudoers.d"
std::string sudoersRulePlatformPath(const std::string& account);
std::string sudoersRuleText(const std::string& account);
// The rule files of kivo that are present (platform paths).
std::vector<std::string> installedSudoersRules();

// Whether the machine's sudoers files let the account run the command line (program path and
// arguments) without a password. Only files owned by account 0 and writable by nobody else count.
bool sudoersAllow(const std::string& account, const std::vector<std::string>& command);

// The caffeinate processes that hold a power assertion now: pid -> arguments. A process that ended
// without taking its record back (killed) no longer counts.
std::map<int, std::vector<std::string>> powerAssertions();

// Journal event of the machine waking from sleep.
inline constexpr const char* systemDidWakeEvent = "power.didWake";

} // namespace kivo::platform

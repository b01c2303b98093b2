#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kivo::platform {

// The machine's power settings ("power" service): the sleep-disable setting that pmset changes, and the
// fault switch of the privileged command runner.

// The "SleepDisabled" value pmset reports; 0 is normal sleep.
int sleepDisabledLevel();
void setSleepDisabledLevel(int level);

// Makes the next `count` privileged command runs of sudo fail (0 turns the fault off).
void setSudoFailures(int count);
int sudoFailuresRemaining();
// Takes one pending failure; true when the caller must fail this run.
bool takeSudoFailure();

// Files of the machine belong to the user's account unless an owner was recorded for them (the host
// account that runs the simulation is not the machine's).
inline constexpr unsigned userAccountUid = 501;
// The recorded owner of a file, tied to the file itself (a new file at the same path is the user's again).
unsigned fileOwner(const std::filesystem::path& hostPath);
void setFileOwner(const std::filesystem::path& hostPath, unsigned uid);

// The sudoers rule kivo installs for an account.
std::string sudoersFolderPlatformPath(); // "/private/etc/sudoers.d"
std::string sudoersRulePlatformPath(const std::string& account);
std::string sudoersRuleText(const std::string& account);
// Writes the rule for the machine's user as the administrator prompt would (owner 0, permissions 0440).
void installSudoersRule();
// Removes the rule files (with and without the account suffix).
void removeSudoersRule();
// The rule files of kivo that are present (platform paths).
std::vector<std::string> installedSudoersRules();

// Whether the machine's sudoers files let the account run the command line (program path and
// arguments) without a password. Only files owned by account 0 and writable by nobody else count.
bool sudoersAllow(const std::string& account, const std::vector<std::string>& command);

// Journal event of the machine waking from sleep.
inline constexpr const char* systemDidWakeEvent = "power.didWake";

// The default state of a fresh machine: normal sleep, no fault.
void writeDefaultPower(const std::filesystem::path& root, bool empty);

} // namespace kivo::platform

#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Machine control of the power settings and the privileged command runner: what the fake system
// commands do to the machine, and the changes kivo-sim and tests make.

namespace kivo::platform {

// The "SleepDisabled" value, as pmset sets it.
void setSleepDisabledLevel(int level);

// Makes the next `count` privileged command runs of sudo fail (0 turns the fault off).
void setSudoFailures(int count);
// Takes one pending failure; true when the caller must fail this run.
bool takeSudoFailure();

// Records the owner of a file (userAccountUid forgets the record). Throws MachineError when there is no
// such file.
void setFileOwner(const std::filesystem::path& hostPath, unsigned uid);

// Writes the rule for the machine's user as the administrator prompt would (owner 0, permissions 0440).
void installSudoersRule();
// Removes the rule files (with and without the account suffix).
void removeSudoersRule();

// How the administrator prompt of "/usr/bin/osascript" is answered: "allow" (the default), "cancel", or
// "hang" (left unanswered until the run is ended).
void setAdminPromptAnswer(const std::string& answer);
std::string adminPromptAnswer();

// The short name of the machine's user account (its user database), as sudo and kivo read it.
void setUserAccountName(const std::string& account);

// The power assertions "/usr/bin/caffeinate" holds: recorded by each process while it runs.
void recordPowerAssertion(int pid, const std::vector<std::string>& arguments);
void removePowerAssertion(int pid);

} // namespace kivo::platform

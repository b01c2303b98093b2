/*
 * Stands in for sudo on the simulated machine. Leading -n and -l options are read first, then the
 * remaining words must be exactly the pmset disablesleep command, and the account must pass
 * sudoersAllow, before anything runs. An allowed command is then listed (-l), refused by a pending
 * simulated failure, or started by runAsRoot, whose exit status is returned. Once the options are
 * accepted, every outcome, refused or run, is posted to the journal as power.sudo with the
 * original arguments and the status.
 */
#include "Commands.h"

#include "platform/control/PowerControl.h"
#include "platform/core/Journal.h"
#include "platform/core/Paths.h"
#include "platform/core/Process.h"
#include "platform/services/Power.h"

#include <cerrno>
#include <iostream>
#include <map>
#include <sys/wait.h>

extern char** environ;

namespace kivo::fakecommands {
namespace {
// The only commands the machine's privileged runner will ever start.
bool isAllowedCommand(const std::vector<std::string>& command) {
    // Exactly four words pass. For example "/usr/bin/pmset -a disablesleep 1" is allowed, while a
    // fifth word or a value such as "2" is refused.
    return command.size() == 4 && command[0] == "/usr/bin/pmset" && command[1] == "-a" &&
           command[2] == "disablesleep" && (command[3] == "0" || command[3] == "1");
}

std::string joined(const std::vector<std::string>& words) {
    std::string text;
    // The separator is added only once text is non-empty, so {"a","b"} gives "a b" and an empty
    // vector gives an empty string.
    for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
    return text;
}

// The caller must pass a non-empty command. command[0] is resolved to an executable and the rest
// become its arguments. Returns 1 when the command cannot be resolved or waiting fails, otherwise
// the child's status as converted by exitStatusOf.
int runAsRoot(const std::vector<std::string>& command, const std::string& account) {
    auto executable = platform::resolveExecutable(command[0]);
    if (!executable) {
        std::cerr << "sudo: " << command[0] << ": command not found\n";
        return 1;
    }
    // Copies this process's environment into a map. Entries without '=' are dropped, and a later
    // duplicate name overwrites an earlier one.
    std::map<std::string, std::string> environment;
    for (char** entry = environ; *entry; ++entry) {
        std::string text = *entry;
        auto equals = text.find('=');
        if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
    }
    // insert_or_assign overrides any inherited value, so the child sees KIVO_SIM_EUID as "0" and
    // SUDO_USER as the calling account.
    environment.insert_or_assign("KIVO_SIM_EUID", std::string(1, '0'));
    environment.insert_or_assign("SUDO_USER", account);
    platform::SpawnRequest request;
    request.executable = *executable;
    request.arguments.assign(command.begin() + 1, command.end());
    request.environment = environment;
    pid_t pid = platform::spawnProcess(request);
    int status = 0;
    // Retries the wait when a signal interrupts it (EINTR); any other wait error is reported as
    // status 1.
    while (waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR) return 1;
    }
    return platform::exitStatusOf(status);
}

int sudo(const std::vector<std::string>& arguments) {
    bool nonInteractive = false;
    bool list = false;
    std::size_t index = 0;
    // Options stop at the first word that is empty or does not start with '-'. For
    // ["-n","/usr/bin/pmset",...] index ends at 1.
    for (; index < arguments.size() && !arguments[index].empty() && arguments[index][0] == '-'; ++index) {
        if (arguments[index] == "-n") {
            nonInteractive = true;
        } else if (arguments[index] == "-l") {
            list = true;
        } else {
            std::cerr << "sudo: unsupported option " << arguments[index] << "\n";
            return 1;
        }
    }
    std::vector<std::string> command(arguments.begin() + static_cast<std::ptrdiff_t>(index), arguments.end());
    auto account = platform::userAccountName();

    // Stays 1 for every refusal branch; only listing or a run changes it.
    int status = 1;
    if (command.empty()) {
        std::cerr << "usage: sudo [-n] [-l] /usr/bin/pmset -a disablesleep 0|1\n";
    } else if (!isAllowedCommand(command)) {
        std::cerr << "sudo: " << account << " may not run " << joined(command) << " on this machine\n";
    } else if (!platform::sudoersAllow(account, command)) {
        std::cerr << (nonInteractive ? "sudo: a password is required\n"
                                     : "sudo: a terminal is required to read the password\n");
    } else if (list) {
        std::cout << joined(command) << "\n";
        status = 0;
    } else if (platform::takeSudoFailure()) {
        std::cerr << "sudo: unable to run " << command[0] << ": simulated failure\n";
    } else {
        status = runAsRoot(command, account);
    }
    // The command has run (or was refused) either way; the record of it cannot change its status.
    platform::tryPostJournalEvent("power.sudo", {{"arguments", arguments}, {"status", status}});
    return status;
}

// Runs registerCommand during static initialisation; the constant exists only to hold its result.
const bool registered = registerCommand("sudo", sudo);
} // namespace
} // namespace kivo::fakecommands

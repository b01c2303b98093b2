#include "Commands.h"

#include "common/Text.h"
#include "platform/control/PowerControl.h"
#include "platform/core/Journal.h"

#include <cerrno>
#include <csignal>
#include <iostream>
#include <poll.h>
#include <sys/signalfd.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

namespace kivo::fakecommands {
namespace {
double now() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

// Holds a power assertion on the machine while it runs: until the watched process ends (-w), the time
// is up (-t), or it is terminated. The record carries its pid, so a killed one stops counting.
int caffeinate(const std::vector<std::string>& arguments) {
    std::optional<std::int32_t> watched;
    std::optional<std::int32_t> seconds;
    bool userActive = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const auto& flag = arguments[i];
        if (flag == "-d" || flag == "-i" || flag == "-s" || flag == "-m") continue;
        if (flag == "-u") {
            userActive = true;
        } else if ((flag == "-w" || flag == "-t") && i + 1 < arguments.size()) {
            auto value = parseInt32(arguments[++i]);
            if (!value || *value < 0) {
                std::cerr << "caffeinate: invalid value for " << flag << "\n";
                return 1;
            }
            (flag == "-w" ? watched : seconds) = *value;
        } else {
            std::cerr << "usage: caffeinate [-disum] [-t timeout] [-w pid]\n";
            return 1;
        }
    }

    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGTERM);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGHUP);
    sigprocmask(SIG_BLOCK, &signals, nullptr);
    int signalFd = signalfd(-1, &signals, SFD_CLOEXEC);
    int watchFd = -1;
    if (watched) {
        watchFd = static_cast<int>(syscall(SYS_pidfd_open, *watched, 0));
        // A process that is already gone ends the wait at once.
        if (watchFd < 0) return 0;
    }

    int pid = static_cast<int>(getpid());
    platform::recordPowerAssertion(pid, arguments);
    // The assertion is held; a record that cannot be written must not leave it behind with the process.
    if (userActive) platform::tryPostJournalEvent("power.userActivity", {{"pid", pid}});
    double deadline = seconds ? now() + *seconds : 0;
    int status = 0;
    for (;;) {
        int timeout = -1;
        if (seconds) {
            double left = deadline - now();
            if (left <= 0) break;
            timeout = static_cast<int>(left * 1000) + 1;
        }
        pollfd fds[2] = {{signalFd, POLLIN, 0}, {watchFd, POLLIN, 0}};
        int ready = poll(fds, watchFd >= 0 ? 2 : 1, timeout);
        if (ready < 0 && errno == EINTR) continue;
        if (ready < 0) {
            status = 1;
            break;
        }
        if (fds[0].revents) {
            signalfd_siginfo info{};
            status = read(signalFd, &info, sizeof info) == sizeof info ? 128 + static_cast<int>(info.ssi_signo) : 1;
            break;
        }
        if (watchFd >= 0 && fds[1].revents) break;
    }
    platform::removePowerAssertion(pid);
    if (status > 128) {
        // Ends by the signal itself, as an unhandled one would.
        int signal = status - 128;
        std::signal(signal, SIG_DFL);
        sigprocmask(SIG_UNBLOCK, &signals, nullptr);
        raise(signal);
    }
    return status;
}

const bool registered = registerCommand("caffeinate", caffeinate);
} // namespace
} // namespace kivo::fakecommands

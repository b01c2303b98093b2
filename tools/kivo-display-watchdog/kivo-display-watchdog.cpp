/*
 * Runs a Watchdog on a run loop for the given PID and DISPLAY_ID until its exit callback stores
 * the status and stops the loop.
 */
#include "Watchdog.h"

#include "platform/core/Machine.h"
#include "platform/core/RunLoop.h"

#include <cerrno>
#include <csignal>
#include <unistd.h>

int main(int argc, char** argv) {
    using namespace kivo;
    kivo::platform::endWhenTheMachineGoes();
    auto arguments = watchdog::parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!arguments) return watchdog::badArguments;
    try {
        platform::RunLoop loop;
        platform::DisplayServer server;
        const pid_t pid = arguments->pid;
        // Gone once this process is no longer the PID's child, or once the PID no longer exists.
        auto applicationGone = [pid] { return getppid() != pid || (kill(pid, 0) != 0 && errno == ESRCH); };
        int status = watchdog::badArguments;
        watchdog::Watchdog watchdog(server, loop, applicationGone, arguments->displayID);
        watchdog.start([&](int result) {
            status = result;
            loop.stop();
        });
        // The first check runs inside start and may already have exited, so the loop runs only
        // when nothing has ended yet.
        if (!watchdog.hasEnded()) loop.run();
        return status;
    } catch (const std::exception&) {
        // The machine could not be read at all; nothing was changed that needs undoing here.
        return watchdog::badArguments;
    }
}

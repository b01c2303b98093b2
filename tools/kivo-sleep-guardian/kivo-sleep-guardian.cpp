// Holds the machine's sleep-disable setting for one Keep Awake + session: restores normal sleep when
// the session's time is up, the application is gone, its pipe closes, or it asks for it.

#include "GuardianLogic.h"

#include "platform/core/Machine.h"
#include "platform/core/Paths.h"
#include "platform/core/Process.h"

#include <cerrno>
#include <csignal>
#include <ctime>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {
using namespace kivo::guardian;

class RealSystem final : public System {
  public:
    bool parentGone(pid_t parent) override { return kill(parent, 0) != 0 && errno == ESRCH; }

    std::optional<std::int64_t> continuousNanoseconds() override {
        // CLOCK_BOOTTIME keeps counting while the machine is suspended, so a limit set before a sleep
        // is met on waking.
        timespec now{};
        if (clock_gettime(CLOCK_BOOTTIME, &now) != 0) return std::nullopt;
        return static_cast<std::int64_t>(now.tv_sec) * nanosecondsPerSecond + now.tv_nsec;
    }

    bool writeReady() override {
        ssize_t written = write(STDOUT_FILENO, "READY\n", 6);
        // The application waits for the end of this pipe; /dev/null takes the descriptor's place so no
        // file opened later lands on it.
        int null = open("/dev/null", O_WRONLY | O_CLOEXEC);
        if (null >= 0) {
            dup2(null, STDOUT_FILENO);
            close(null);
        } else {
            close(STDOUT_FILENO);
        }
        return written == 6;
    }

    WaitResult waitForInput(int milliseconds) override {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        int ready = poll(&input, 1, milliseconds);
        if (ready < 0) return errno == EINTR ? WaitResult::interrupted : WaitResult::failed;
        return ready == 0 ? WaitResult::timedOut : WaitResult::readable;
    }

    ReadResult readInput(unsigned char* buffer, std::size_t count) override {
        ssize_t got = read(STDIN_FILENO, buffer, count);
        if (got > 0) return {ReadResult::Kind::bytes, static_cast<std::size_t>(got)};
        if (got == 0) return {ReadResult::Kind::endOfInput, 0};
        return {errno == EINTR ? ReadResult::Kind::interrupted : ReadResult::Kind::failed, 0};
    }

    bool runRestoreCommand() override {
        // Only the machine's own sudo is ever run; a missing one counts as a failed attempt.
        std::optional<std::filesystem::path> sudo;
        try {
            sudo = kivo::platform::resolveExecutable("/usr/bin/sudo");
        } catch (const std::exception&) {
        }
        if (!sudo) return false;
        kivo::platform::SpawnRequest request;
        request.executable = *sudo;
        request.arguments = {"-n", "/usr/bin/pmset", "-a", "disablesleep", "0"};
        pid_t child = 0;
        try {
            child = kivo::platform::spawnProcess(request);
        } catch (const std::exception&) {
            return false;
        }
        int status = 0;
        pid_t waited = 0;
        do {
            waited = waitpid(child, &status, 0);
        } while (waited < 0 && errno == EINTR);
        return waited == child && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    }

    void reportRestoreFailure() override {
        std::string_view line = restoreFailureLine;
        ssize_t ignored = write(STDERR_FILENO, line.data(), line.size());
        (void)ignored;
    }

    void sleepFor(kivo::Seconds delay) override { std::this_thread::sleep_for(delay); }
};
} // namespace

int main(int argc, char** argv) {
    kivo::platform::endWhenTheMachineGoes();
    auto arguments = parseArguments(std::vector<std::string>(argv + 1, argv + argc));
    if (!arguments) return 2;
    RealSystem system;
    return runGuardian(*arguments, system);
}

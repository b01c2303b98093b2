#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kivo::test {

// A process that stands in for the application where a tool watches the process that started it. It
// waits until it is killed; given a program, it first starts it as its own child on the given standard
// streams, so the program's parent is this stand-in and not the test. While it lives, the test reads the
// child's exit status through it; once it is killed, the test adopts the orphaned child and reads it
// directly.
class StandInParent {
  public:
    // Only waits.
    StandInParent();
    // The argument "{parent}" is replaced by the stand-in's process ID.
    StandInParent(const std::filesystem::path& program, const std::vector<std::string>& arguments, int stdinFd,
                  int stdoutFd, int stderrFd);
    ~StandInParent();
    StandInParent(const StandInParent&) = delete;
    StandInParent& operator=(const StandInParent&) = delete;

    // Still known after the process has ended.
    pid_t pid() const { return pid_; }
    pid_t childPid() const { return child_; }

    // Kills the stand-in and reaps it at once: a zombie would still answer a check that it is alive.
    void kill();

    // The child's exit status once it has ended, or nothing when it still runs at the limit.
    std::optional<int> childExitWithin(std::chrono::milliseconds limit);

  private:
    void reapChild();

    pid_t pid_ = -1;
    pid_t child_ = -1;
    bool running_ = false;
    bool childRunning_ = false;
    std::optional<int> childStatus_;
    int wasSubreaper_ = 0;
};

} // namespace kivo::test

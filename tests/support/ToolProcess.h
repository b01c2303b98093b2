#pragma once

#include "support/StandInParent.h"
#include "support/TestSupport.h"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace kivo::test {

// A long-running tool fed through a pipe on its standard input, as the application runs it, with its
// standard output and error read as they come. A tool that watches the process that started it runs
// under a stand-in parent, which the test can kill.
class ToolProcess {
  public:
    enum class Parent { test, standIn };

    // The tool is a name in the bundle's resources or an absolute path (kivo-sim's, say). Under a
    // stand-in parent, the argument "{parent}" is replaced by its process ID.
    ToolProcess(const std::string& tool, const std::vector<std::string>& arguments, Parent parent = Parent::test);
    ~ToolProcess();
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    // Still known after the tool has ended.
    pid_t pid() const { return pid_; }
    // Only under a stand-in parent.
    StandInParent& parent() { return *parent_; }

    // Reads standard output until the text arrived, the stream ended or the limit passed; without a
    // text, until the stream ends or the limit passes.
    std::string readOutput(const std::string& until, std::chrono::milliseconds limit = hangBound);
    // The next whole line of standard output, without its newline, or nothing when none came in time.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = hangBound);
    // Reads standard error the same way as readOutput.
    std::string readErrors(std::chrono::milliseconds limit, const std::string& until = {});

    void send(const std::string& text);
    void closeInput();
    void signal(int number) const;
    // The exit status once the tool has ended, or nothing when it still runs at the limit.
    std::optional<int> exitWithin(std::chrono::milliseconds limit);

  private:
    pid_t pid_ = -1;
    bool running_ = false;
    std::optional<int> status_;
    int input_ = -1, output_ = -1, error_ = -1;
    std::string outputBuffer_;
    std::unique_ptr<StandInParent> parent_;
};

} // namespace kivo::test

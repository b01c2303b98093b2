#pragma once

#include "common/Clock.h"
#include "common/Scheduler.h"
#include "core/process/LineSplitter.h"

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/types.h>
#include <vector>

namespace kivo {

// What a child's standard stream is connected to.
enum class ChildStream {
    discard, // /dev/null
    pipe,    // input: writeInput; output: one onLine call per line; errors: kept as errorTail()
    inherit, // the application's own stream
};

struct ChildProcessOptions {
    // The executable; a platform path such as "/usr/bin/caffeinate" resolves inside the machine.
    std::string path;
    std::vector<std::string> arguments; // passed as they are, no shell
    // When given, the child's whole environment.
    std::optional<std::map<std::string, std::string>> environment;
    ChildStream input = ChildStream::discard;
    ChildStream output = ChildStream::discard;
    // Drained while the child runs, so a chatty child never blocks on a full pipe.
    ChildStream errors = ChildStream::pipe;
    // Output lines are split as bytes; the part of a line not yet ended is kept up to maxLineLength bytes,
    // so a child that never ends a line cannot grow memory.
    std::size_t maxLineLength = 1 << 20;
    LineSplitter::Overlong overlongLines = LineSplitter::Overlong::split;
    // How much of the end of standard error errorTail() keeps.
    std::size_t errorTailLimit = 4096;
    // How long terminate() gives the child before it kills the group.
    Seconds killDelay{3.0};
};

// Called on the scheduler given at launch, never after the ChildProcess is destroyed.
struct ChildProcessHandlers {
    // One line of standard output without its line end; a last line without one comes at the end.
    std::function<void(const std::string& line)> onLine;
    // Once, after every line: the exit code, or the number of the signal that ended the child.
    std::function<void(int status)> onExit;
};

// A long-running child in its own process group. Destroying it drops the handlers, closes its input
// and terminates it if it still runs; it is reaped all the same. Destroy it on the thread its handlers
// run on.
class ChildProcess {
  public:
    virtual ~ChildProcess() = default;

    virtual pid_t pid() const = 0;
    // Writes all of the bytes to standard input (blocking while the child does not read). False when
    // input is not a pipe, is closed, or the child is gone; never a SIGPIPE. Safe from any thread.
    virtual bool writeInput(std::string_view bytes) = 0;
    // Ends standard input: the child reads end of file. Unblocks a write waiting on a full pipe.
    virtual void closeInput() = 0;
    // The termination signal to the child's group now and, when the child is still there after the
    // kill delay, the kill signal. Nothing once the child has exited; a second call adds nothing.
    virtual void terminate() = 0;
    // Set once the child has been reaped (before onExit runs).
    virtual std::optional<int> exitStatus() const = 0;
    // The last bytes the child wrote to standard error, for diagnostics.
    virtual std::string errorTail() const = 0;
    // Drops the handlers: nothing more is delivered, while the child runs on with its input open. For a
    // child kept past its owner, whose handlers and scheduler may be gone before it ends.
    virtual void stopDelivering() = 0;
};

// How controllers start long-running children; tests hand them a fake.
class ChildProcessLauncher {
  public:
    virtual ~ChildProcessLauncher() = default;
    // Starts the child; its handlers run on deliverOn. Throws CommandError::executableNotFound when
    // there is no executable at the path, std::system_error when it cannot be started.
    virtual std::unique_ptr<ChildProcess> launch(const ChildProcessOptions& options, ChildProcessHandlers handlers,
                                                 Scheduler& deliverOn) = 0;
};

} // namespace kivo

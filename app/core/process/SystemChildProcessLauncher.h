#pragma once

#include "core/process/ChildProcess.h"

namespace kivo {

// Starts real processes. Each child gets a watcher thread that reads its pipes and reaps it by its own
// pid only (waiting for any child would take the command runner's). Standard input is one end of a
// socket pair written with MSG_NOSIGNAL: a child that is gone turns a write into EPIPE without touching
// the process-wide SIGPIPE disposition, which other threads' writes to pipes rely on.
class SystemChildProcessLauncher final : public ChildProcessLauncher {
  public:
    // The delayed kill of terminate() runs on killTimers; the default is the runner's time-out queue,
    // which keeps running while the main thread waits for a child to go.
    SystemChildProcessLauncher();
    explicit SystemChildProcessLauncher(Scheduler& killTimers);

    std::unique_ptr<ChildProcess> launch(const ChildProcessOptions& options, ChildProcessHandlers handlers,
                                         Scheduler& deliverOn) override;

  private:
    Scheduler& killTimers_;
};

} // namespace kivo

#pragma once

#include "common/Scheduler.h"
#include "common/Timer.h"

#include <functional>
#include <string>

namespace kivo {

// How a document kept in memory reaches its file when writes may fail (the display and the mouse
// profiles): a change is written after a short delay; a write that fails keeps the document dirty and
// its error on show until a later write gets through, and is tried again on the next change, after the
// retry delay and at quit. The owner says how to write; this keeps the dirty mark, the shown failure and
// the one timer for both delays. Main thread only.
class DocumentSaver {
  public:
    // `attempt` is the owner's write of the waiting document, run when a delay is up and at quit;
    // `warningChanged` runs after the shown text changed.
    DocumentSaver(Scheduler& main, Seconds saveDelay, Seconds retryDelay, std::function<void()> attempt,
                  std::function<void()> warningChanged);

    // A change: dirty, and written once the save delay has passed without another change.
    void changed();
    // At quit: a document that waits is written now.
    void writePending();
    // Runs `write`, which throws the error the user sees; true when the document reached the file. A
    // success marks it clean and clears the shown failure; a failure keeps it dirty and shows the
    // error. Nothing is scheduled here.
    bool write(const std::function<void()>& write);
    // Tries again after the retry delay, unless a change or the quit comes first.
    void retryLater();
    // The document reached the file by a write of the owner's own (an import's): nothing waits.
    void markWritten();

    bool dirty() const { return dirty_; }
    // Why the document in memory is not the file's; empty when nothing is wrong.
    const std::string& warning() const { return warning_; }
    void setWarning(std::string warning);

  private:
    Seconds saveDelay_;
    Seconds retryDelay_;
    std::function<void()> attempt_;
    std::function<void()> warningChanged_;
    bool dirty_ = false;
    std::string warning_;
    OneShotTimer timer_;
};

} // namespace kivo

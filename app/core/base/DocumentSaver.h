#pragma once

#include "common/AtomicFile.h"
#include "common/Scheduler.h"
#include "common/Timer.h"

#include <functional>
#include <optional>
#include <string>

namespace kivo {

// How often the file of every store (the settings and each profile document) is looked at while kivo
// runs, so one damaged behind kivo's back is found before a crash could cost what kivo holds.
inline constexpr Seconds storeWatchInterval{2.0};

// How a document kept in memory reaches its file when writes may fail (the display and the mouse
// profiles): a change is written after a short delay; a write that fails keeps the document dirty and
// its error on show until a later write gets through, and is tried again on the next change, after the
// retry delay and at quit. The owner says how to write; this keeps the dirty mark, the shown failure and
// the one timer for both delays. Main thread only.
class DocumentSaver {
  public:
    // `attempt` is the owner's write of the waiting document, run when a delay is up and at quit;
    // `warningChanged` runs after the shown text changed; `subject` names the document to the user
    // ("Display settings").
    DocumentSaver(Scheduler& main, Seconds saveDelay, Seconds retryDelay, std::function<void()> attempt,
                  std::function<void()> warningChanged, std::string subject);

    // A change: dirty, and written once the save delay has passed without another change.
    void changed();
    // At quit: a document that waits is written now.
    void writePending();
    // Runs `write`; true when the document reached the file. A success marks it clean and clears the
    // shown failure; a failure keeps it dirty and says what could not be saved and why (saveFailureText).
    // Nothing is scheduled here.
    bool write(const std::function<void()>& write);
    // Tries again after the retry delay, unless a change or the quit comes first.
    void retryLater();
    // The document reached the file by a write of the owner's own (an import's): nothing waits.
    void markWritten();
    // Looks at the file every storeWatchInterval: when `damaged` finds it damaged, the document is written
    // at once (the owner's write sets the damaged file aside). The owner's look takes up a sound file that
    // changed.
    using DamageCheck = std::function<bool()>;
    void watch(DamageCheck damaged);

    bool dirty() const { return dirty_; }
    // Why the document in memory is not the file's; empty when nothing is wrong.
    const std::string& warning() const { return warning_; }
    void setWarning(std::string warning);

    // What a failed write of `subject` says: in the user's words, without the file's path, whose length
    // would crowd out the reason.
    static std::string saveFailureText(const std::string& subject, const std::exception& error);

  private:
    std::string subject_;
    Seconds saveDelay_;
    Seconds retryDelay_;
    std::function<void()> attempt_;
    std::function<void()> warningChanged_;
    bool dirty_ = false;
    std::string warning_;
    OneShotTimer timer_;
    DamageCheck damaged_;
    RepeatingTimer watchTimer_;
};

} // namespace kivo

#pragma once

#include "common/AtomicFile.h"
#include "common/Scheduler.h"
#include "common/Timer.h"
#include "core/base/AsideNotice.h"
#include "core/base/StoreWatch.h"

#include <filesystem>
#include <functional>
#include <optional>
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
    // Looks at the file at `path` as soon as it changes and every storeWatchInterval (see StoreWatch): when
    // `damaged` finds it damaged, the document is written at once (the owner's write sets the damaged file
    // aside), unless a failed write waits for its retry, which does so. The owner's look takes up a sound file
    // that changed, also while that retry waits.
    using DamageCheck = std::function<bool()>;
    void watch(const std::filesystem::path& path, DamageCheck damaged);

    bool dirty() const { return dirty_; }
    // Why the document in memory is not the file's; empty when nothing is wrong.
    const std::string& warning() const { return warning_; }
    void setWarning(std::string warning);

    // Where the owner kept a file of another's aside: said until the user has seen it (noticeSeen) or that
    // file is gone, which the look finds.
    void setNotice(std::string notice, std::filesystem::path aside);
    void noticeSeen();
    // The owner's word on its load, this notice and the warning, as one text; empty when there is none.
    std::string shown(const std::string& loadWarning) const;
    // What a failed write of `subject` says: in the user's words, without the file's path, whose length
    // would crowd out the reason.
    static std::string saveFailureText(const std::string& subject, const std::exception& error);
    static std::string saveFailureText(const std::string& subject, int errorNumber);
    // Why a write failed, in the user's words, from the system's error number (0: not known).
    static std::string failureReason(int errorNumber);
    // The same from the text of a failure that a store kept (the user defaults' health).
    static std::string saveFailureText(const std::string& subject, const std::string& failure);
    // The system's error number whose words end the text of a failure; 0 when none does.
    static int errorNumberIn(const std::string& failure);
    // The system's error number behind a failure (a file's, the file system's, the system's), else the one
    // whose words end its text; 0 when there is none.
    static int errorNumberOf(const std::exception& error);
    // A failure the user reads, said in words without the file's path or the system's own text:
    // `whatFailed` ("Mouse profiles could not be exported"), then why.
    static std::string failureText(const std::string& whatFailed, const std::exception& error);

  private:
    void look();

    std::string subject_;
    Seconds saveDelay_;
    Seconds retryDelay_;
    std::function<void()> attempt_;
    std::function<void()> warningChanged_;
    bool dirty_ = false;
    std::string warning_;
    AsideNotice notice_;
    OneShotTimer timer_;
    DamageCheck damaged_;
    StoreWatch watch_;
};

} // namespace kivo

#include "core/base/DocumentSaver.h"

#include <cctype>
#include <cerrno>
#include <cstring>

namespace kivo {

std::string DocumentSaver::saveFailureText(const std::string& subject, const std::exception& error) {
    const auto* fileError = dynamic_cast<const FileError*>(&error);
    const int number = fileError ? fileError->error() : 0;
    std::string reason;
    switch (number) {
    case ENOSPC:
    case EDQUOT: reason = "the disk is full"; break;
    case EACCES:
    case EPERM: reason = "kivo is not allowed to write its file"; break;
    case EROFS: reason = "the disk is read-only"; break;
    case EIO: reason = "the disk reported an error"; break;
    case 0: reason = "its file could not be written"; break;
    default:
        reason = std::strerror(number);
        if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
    }
    return subject + " could not be saved: " + reason + ". Your changes are kept and saved when possible.";
}

DocumentSaver::DocumentSaver(Scheduler& main, Seconds saveDelay, Seconds retryDelay, std::function<void()> attempt,
                             std::function<void()> warningChanged, std::string subject)
    : subject_(std::move(subject)), saveDelay_(saveDelay), retryDelay_(retryDelay), attempt_(std::move(attempt)),
      warningChanged_(std::move(warningChanged)), timer_(main), watchTimer_(main) {}

void DocumentSaver::changed() {
    dirty_ = true;
    timer_.start(saveDelay_, [this] { attempt_(); });
}

void DocumentSaver::writePending() {
    if (!dirty_) return;
    timer_.stop();
    attempt_();
}

bool DocumentSaver::write(const std::function<void()>& write) {
    try {
        write();
    } catch (const std::exception& error) {
        // The document stays in memory, unsaved, until a later attempt gets through.
        dirty_ = true;
        setWarning(saveFailureText(subject_, error));
        return false;
    }
    dirty_ = false;
    setWarning("");
    return true;
}

void DocumentSaver::retryLater() {
    timer_.start(retryDelay_, [this] { attempt_(); });
}

void DocumentSaver::markWritten() {
    dirty_ = false;
    timer_.stop();
    setWarning("");
}

void DocumentSaver::watch(DamageCheck damaged) {
    damaged_ = std::move(damaged);
    watchTimer_.start(storeWatchInterval, [this] {
        // A write that failed is tried again by its own timer; the look waits for it.
        if (dirty_ && timer_.isRunning() && !warning_.empty()) return;
        if (!damaged_()) return;
        // A crash now would cost everything the file held: the document goes in its place without waiting.
        dirty_ = true;
        timer_.stop();
        attempt_();
    });
}

void DocumentSaver::setWarning(std::string warning) {
    if (warning_ == warning) return;
    warning_ = std::move(warning);
    if (warningChanged_) warningChanged_();
}

} // namespace kivo

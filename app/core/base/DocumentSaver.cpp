#include "core/base/DocumentSaver.h"

#include "core/base/FileReadError.h"

#include <cctype>
#include <cerrno>
#include <cstring>
#include <system_error>

namespace kivo {

std::string DocumentSaver::failureReason(int errorNumber) {
    switch (errorNumber) {
    case ENOSPC:
    case EDQUOT: return "the disk is full";
    case EACCES:
    case EPERM: return "kivo is not allowed to write its file";
    case EROFS: return "the disk is read-only";
    case EIO: return "the disk reported an error";
    case EEXIST:
    case ENOTDIR:
    case EISDIR: return "another file is in the way";
    // The file's lock stayed held past the wait.
    case EWOULDBLOCK: return "another program is using it";
    case 0: return "its file could not be written";
    default:
        std::string reason = std::strerror(errorNumber);
        if (!reason.empty()) reason[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(reason[0])));
        return reason;
    }
}

std::string DocumentSaver::saveFailureText(const std::string& subject, int errorNumber) {
    return subject + " could not be saved: " + failureReason(errorNumber) +
           ". Your changes are kept and saved when possible.";
}

std::string DocumentSaver::saveFailureText(const std::string& subject, const std::exception& error) {
    return saveFailureText(subject, errorNumberOf(error));
}

int DocumentSaver::errorNumberOf(const std::exception& error) {
    if (const auto* fileError = dynamic_cast<const FileError*>(&error)) return fileError->error();
    if (const auto* readError = dynamic_cast<const FileReadError*>(&error)) return readError->underlying().error();
    // The file system's errors among them.
    if (const auto* systemError = dynamic_cast<const std::system_error*>(&error)) {
        const auto& category = systemError->code().category();
        if (category == std::generic_category() || category == std::system_category())
            return systemError->code().value();
    }
    return errorNumberIn(error.what());
}

std::string DocumentSaver::failureText(const std::string& whatFailed, const std::exception& error) {
    return whatFailed + ": " + failureReason(errorNumberOf(error)) + ".";
}

std::string DocumentSaver::saveFailureText(const std::string& subject, const std::string& failure) {
    return saveFailureText(subject, errorNumberIn(failure));
}

int DocumentSaver::errorNumberIn(const std::string& failure) {
    // A failure kept only as text ends with the system's words for the error.
    for (int number : {ENOSPC, EDQUOT, EACCES, EPERM, EROFS, EIO}) {
        const std::string words = std::strerror(number);
        if (failure.size() >= words.size() && failure.compare(failure.size() - words.size(), words.size(), words) == 0)
            return number;
    }
    return 0;
}

DocumentSaver::DocumentSaver(Scheduler& main, Seconds saveDelay, Seconds retryDelay, std::function<void()> attempt,
                             std::function<void()> warningChanged, std::string subject)
    : subject_(std::move(subject)), saveDelay_(saveDelay), retryDelay_(retryDelay), attempt_(std::move(attempt)),
      warningChanged_(std::move(warningChanged)), notice_([this] {
          if (warningChanged_) warningChanged_();
      }),
      timer_(main), watch_(main) {}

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

void DocumentSaver::watch(const std::filesystem::path& path, DamageCheck damaged) {
    damaged_ = std::move(damaged);
    watch_.start(path, [this] { look(); });
}

void DocumentSaver::look() {
    if (notice_.look() && warningChanged_) warningChanged_();
    // The owner's look takes up a sound document another process wrote also while a failed write waits for
    // its retry, so what kivo holds (and the retry writes) keeps it whatever happens to the file meanwhile.
    if (!damaged_()) return;
    // A write that failed is tried again by its own timer, which sets a damaged file aside itself.
    if (dirty_ && timer_.isRunning() && !warning_.empty()) return;
    // A crash now would cost everything the file held: the document goes in its place without waiting.
    dirty_ = true;
    timer_.stop();
    attempt_();
}

void DocumentSaver::setWarning(std::string warning) {
    if (warning_ == warning) return;
    warning_ = std::move(warning);
    if (warningChanged_) warningChanged_();
}

void DocumentSaver::setNotice(std::string notice, std::filesystem::path aside) {
    if (notice_.set(std::move(notice), std::move(aside)) && warningChanged_) warningChanged_();
}

void DocumentSaver::noticeSeen() {
    if (notice_.seen() && warningChanged_) warningChanged_();
}

std::string DocumentSaver::shown(const std::string& loadWarning) const {
    std::string text;
    for (const auto* part : {&loadWarning, &notice_.text(), &warning_}) {
        if (part->empty()) continue;
        if (!text.empty()) text += ' ';
        text += *part;
    }
    return text;
}

} // namespace kivo

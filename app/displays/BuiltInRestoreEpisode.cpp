#include "displays/BuiltInRestoreEpisode.h"

#include "displays/PictureSafety.h"

#include <cctype>

namespace kivo {

void BuiltInRestoreEpisode::failed(const std::string& error) {
    ++failures_;
    // The tool's own sentence ends in a full stop; inside the brackets it reads without one.
    auto reason = error;
    while (!reason.empty() && (reason.back() == '.' || std::isspace(static_cast<unsigned char>(reason.back()))))
        reason.pop_back();
    setWarning("The built-in display could not be turned back on (" + reason +
               "). Trying again while no other display shows a picture…");
    retryTimer_.start(safetyRetryDelay(failures_), [this] {
        tried_ = false;
        retry_();
    });
}

void BuiltInRestoreEpisode::end() {
    tried_ = false;
    failures_ = 0;
    retryTimer_.stop();
    setWarning("");
}

void BuiltInRestoreEpisode::setWarning(std::string text) {
    if (warning_ == text) return;
    warning_ = std::move(text);
    changed_();
}

} // namespace kivo

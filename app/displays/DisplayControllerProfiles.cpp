// The profile file: delayed saves, the retry of a file that could not be read, and the write at quit.
#include "displays/DisplayController.h"

#include "common/AtomicFile.h"

namespace kivo {

std::string DisplayController::profileWarning() const { return profileSaver_.shown(profileLoadWarning_); }

namespace {
std::string joined(std::initializer_list<std::string> parts) {
    std::string text;
    for (const auto& part : parts) {
        if (part.empty()) continue;
        if (!text.empty()) text += ' ';
        text += part;
    }
    return text;
}
} // namespace

std::string DisplayController::displayWarning() const {
    return joined({builtInRestoreEpisode_.warning(), profileWarning()});
}

std::string DisplayController::warning() const { return joined({displayWarning(), keepAwakeWarning()}); }

void DisplayController::saveProfiles() { profileSaver_.changed(); }

void DisplayController::writePendingProfiles() { profileSaver_.writePending(); }

void DisplayController::writeProfiles() {
    bool wasRetryable = profilesRetryable_;
    reloadProfiles();
    // A retry that succeeded has written the merged document already.
    if (wasRetryable && !profilesRetryable_ && profileStorageWritable_ && !profileSaver_.dirty()) return;
    if (!profileStorageWritable_) {
        profileSaver_.setWarning(profilesReadOnlyMessage);
        // Only a file that may become readable is worth another try.
        if (profilesRetryable_) profileSaver_.retryLater();
        return;
    }
    if (!saveProfilesNow()) profileSaver_.retryLater();
}

bool DisplayController::saveProfilesNow() {
    return profileSaver_.write([this] {
        saveDisplayProfiles(
            profileDocument_, profilesPath(), &profileFile_,
            [this](const std::filesystem::path& aside) {
                // Someone else's file is kept, and said until the user acts or that file is gone.
                profileSaver_.setNotice("Display settings changed outside kivo were preserved as " +
                                            aside.filename().string() + ".",
                                        aside);
            },
            makeUUID, [this](DisplayProfileDocument document) { adoptProfiles(std::move(document)); });
    });
}

void DisplayController::adoptProfiles(DisplayProfileDocument document) {
    if (document == profileDocument_) return;
    profileDocument_ = std::move(document);
    emit changed();
}

void DisplayController::reloadProfiles() {
    if (!profilesRetryable_) return;
    auto load = loadDisplayProfilesRecovering(profilesPath());
    if (load.retryable) return;
    profilesRetryable_ = false;
    profileFile_ = load.file;
    auto loaded = load.document.lastKnown;
    load.document.lastKnown = mergeLastKnown(loaded, profileDocument_.lastKnown);
    bool gained = load.document.lastKnown != loaded;
    profileDocument_ = std::move(load.document);
    profileStorageWritable_ = load.storageWritable;
    if (load.message) profileLoadWarning_ = *load.message;
    if (profileStorageWritable_ && profileSaver_.warning() == profilesReadOnlyMessage) profileSaver_.setWarning("");
    emit changed();
    // What was recorded while the file could not be read is written at once, beside what the file kept.
    if (gained && profileStorageWritable_ && !saveProfilesNow()) profileSaver_.retryLater();
}

} // namespace kivo

// The profile file: delayed saves, the retry of a file that could not be read, and the write at quit.
#include "displays/DisplayController.h"

#include "common/AtomicFile.h"

namespace kivo {

std::string DisplayController::profileWarning() const {
    if (profileLoadWarning_.empty()) return profileSaveWarning_;
    if (profileSaveWarning_.empty()) return profileLoadWarning_;
    return profileLoadWarning_ + " " + profileSaveWarning_;
}

void DisplayController::setProfileSaveWarning(std::string warning) {
    if (profileSaveWarning_ == warning) return;
    profileSaveWarning_ = std::move(warning);
    emit changed();
}

void DisplayController::saveProfiles() {
    profilesDirty_ = true;
    profileSaveWork_.start(profileSaveDelay, guarded([this] { writeProfiles(); }));
}

void DisplayController::writePendingProfiles() {
    if (!profilesDirty_) return;
    profileSaveWork_.stop();
    writeProfiles();
}

void DisplayController::writeProfiles() {
    bool wasRetryable = profilesRetryable_;
    reloadProfiles();
    // A retry that succeeded has written the merged document already.
    if (wasRetryable && !profilesRetryable_ && profileStorageWritable_ && !profilesDirty_) return;
    if (!profileStorageWritable_) {
        setProfileSaveWarning(profilesReadOnlyMessage);
        // Only a file that may become readable is worth another try.
        if (profilesRetryable_) profileSaveWork_.start(profileSaveRetryDelay, guarded([this] { writeProfiles(); }));
        return;
    }
    if (!saveProfilesNow()) profileSaveWork_.start(profileSaveRetryDelay, guarded([this] { writeProfiles(); }));
}

bool DisplayController::saveProfilesNow() {
    try {
        saveDisplayProfiles(profileDocument_, profilesPath());
    } catch (const std::exception& error) {
        // The document stays in memory, unsaved, until a later attempt gets through.
        setProfileSaveWarning(error.what());
        return false;
    }
    profilesDirty_ = false;
    setProfileSaveWarning("");
    return true;
}

void DisplayController::reloadProfiles() {
    if (!profilesRetryable_) return;
    auto load = loadDisplayProfilesRecovering(profilesPath());
    if (load.retryable) return;
    profilesRetryable_ = false;
    auto loaded = load.document.lastKnown;
    load.document.lastKnown = mergeLastKnown(loaded, profileDocument_.lastKnown);
    bool gained = load.document.lastKnown != loaded;
    profileDocument_ = std::move(load.document);
    profileStorageWritable_ = load.storageWritable;
    if (load.message) profileLoadWarning_ = *load.message;
    if (profileStorageWritable_ && profileSaveWarning_ == profilesReadOnlyMessage) setProfileSaveWarning("");
    emit changed();
    // What was recorded while the file could not be read is written at once, beside what the file kept.
    if (gained && profileStorageWritable_) {
        profilesDirty_ = true;
        if (!saveProfilesNow()) profileSaveWork_.start(profileSaveRetryDelay, guarded([this] { writeProfiles(); }));
    }
}

} // namespace kivo

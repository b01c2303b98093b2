// The profile file: delayed saves, the retry of a file that could not be read, and the write at quit.
#include "displays/DisplayController.h"

#include "common/AtomicFile.h"

namespace kivo {

void DisplayController::saveProfiles() {
    profileSaveWork_.start(profileSaveDelay, guarded([this] { writeProfiles(); }));
}

void DisplayController::writePendingProfiles() {
    if (!profileSaveWork_.isRunning()) return;
    profileSaveWork_.stop();
    writeProfiles();
}

void DisplayController::writeProfiles() {
    bool wasRetryable = profilesRetryable_;
    reloadProfiles();
    // A retry that succeeded has written the merged document already.
    if (wasRetryable && !profilesRetryable_ && profileStorageWritable_) return;
    if (!profileStorageWritable_) {
        setMessage("Display settings are read-only until the unreadable file is resolved.");
        return;
    }
    saveProfilesNow();
}

void DisplayController::saveProfilesNow() {
    try {
        saveDisplayProfiles(profileDocument_, profilesPath());
    } catch (const std::exception& error) {
        setMessage(error.what());
    }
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
    if (load.message) setMessage(*load.message);
    // What was recorded while the file could not be read is written at once, beside what the file kept.
    if (gained && profileStorageWritable_) saveProfilesNow();
}

} // namespace kivo

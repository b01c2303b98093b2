#include "core/base/DocumentSaver.h"
#include "core/base/FileReadError.h"
#include "mouse/MouseController.h"
#include "mouse/MouseProfileStore.h"

#include <cerrno>
#include <variant>

namespace kivo {

namespace mouseProfileMessage {
inline constexpr const char* exported = "Mouse profiles exported.";
inline constexpr const char* imported = "Mouse profiles imported.";
inline constexpr const char* resolveBeforeImport = "Resolve the unreadable mouse profiles file before importing.";
inline constexpr const char* resolveBeforeExport = "Resolve the unreadable mouse profiles file before exporting.";
} // namespace mouseProfileMessage

void MouseController::exportProfiles() {
    // A file that could not be read yet holds profiles the memory does not: an export now would leave
    // them out, so it waits until the file loads.
    if (profilesRetryable_) {
        retryProfileLoad();
        if (profilesRetryable_) return setMessage(mouseProfileMessage::resolveBeforeExport);
    }
    auto file = env_.chooseExportFile ? env_.chooseExportFile() : std::nullopt;
    if (!file) return;
    try {
        writeMouseProfilesExport(document_.version, document_.profiles, *file);
        setMessage(mouseProfileMessage::exported);
    } catch (const std::exception& error) {
        setMessage(DocumentSaver::failureText("Mouse profiles could not be exported", error));
    }
}

void MouseController::importProfiles() {
    if (!profileStorageWritable_) return setMessage(mouseProfileMessage::resolveBeforeImport);
    auto file = env_.chooseImportFile ? env_.chooseImportFile() : std::nullopt;
    if (!file) return;
    // Any file may be chosen, large or slow to read: it is read and checked away from the main thread.
    std::weak_ptr<bool> alive = alive_;
    auto& main = env_.main;
    env_.background.post([this, alive, file = *file, &main] {
        std::variant<MouseProfileFile, std::string> result;
        try {
            // A file gone since it was chosen is a read failure, not an empty document.
            std::error_code error;
            if (!std::filesystem::exists(file, error))
                throw FileReadError(FileError("No file at " + file.string() + ".", ENOENT));
            result = readMouseProfileFile(file);
        } catch (const std::exception& error) {
            result = std::string(error.what());
        }
        main.post([this, alive, result = std::move(result)] {
            if (!alive.lock()) return;
            if (const auto* failure = std::get_if<std::string>(&result)) return setMessage(*failure);
            mergeImportedProfiles(std::get<MouseProfileFile>(result));
        });
    });
}

void MouseController::mergeImportedProfiles(const MouseProfileFile& imported) {
    // The file may have turned unusable while the import was read.
    if (!profileStorageWritable_) return setMessage(mouseProfileMessage::resolveBeforeImport);
    auto merged = document_;
    for (const auto& [key, profile] : imported.profiles) merged.profiles[key] = profile;
    if (!merged.profiles.contains(selectedMouseID_)) merged.profiles[selectedMouseID_] = MouseProfile();
    // An imported profile is the user's.
    for (const auto& entry : imported.profiles) claimProfile(entry.first);
    std::optional<MouseProfileFile> withFile;
    try {
        saveDocument(merged, [&withFile](MouseProfileFile document) { withFile = std::move(document); });
    } catch (const std::exception& error) {
        return setMessage(DocumentSaver::failureText("Mouse profiles could not be imported", error));
    }
    document_ = std::move(merged);
    documentReachedFile();
    if (withFile) adoptProfiles(std::move(*withFile));
    ++revision_;
    applyConfiguration();
    // The imported profile may turn acceleration on or off for the chosen mouse.
    applyAccelerationSetting(false);
    message_ = mouseProfileMessage::imported;
    emit changed();
}

} // namespace kivo

/*
 * Reads, loads, saves and exports the JSON file of mouse profiles, layering the platform's
 * user-file services over the decoding and validation in MouseProfiles. readMouseProfileFile turns
 * read, parse, version and validation failures into distinct exceptions. loadMouseProfiles catches
 * these to choose between leaving the file for a retry and moving it aside under a fresh
 * unreadable name. Saves and looks hand the platform mouseProfilesForm as the test of whether a
 * file holds a usable document, and they wrap the caller's adopt callback so it receives decoded
 * documents. Every written form goes through mouseProfilesText, so the stored file and an export
 * share one layout.
 */
#include "mouse/MouseProfileStore.h"

#include "common/Json.h"
#include "core/base/AppSupport.h"
#include "core/base/FileReadError.h"
#include "platform/services/UserFiles.h"

#include <system_error>

namespace kivo {

const std::filesystem::path& mouseProfilesFileURL() { return appSupportFile(mouseProfilesFileName); }

MouseProfileFile readMouseProfileFile(const std::filesystem::path& file, FileStamp* stamp) {
    std::optional<std::string> content;
    try {
        // The platform's FileError becomes FileReadError, so loadMouseProfiles can tell a file it
        // cannot read now from one it cannot use.
        content = platform::readUserFile(file, stamp);
    } catch (const FileError& error) {
        throw FileReadError(error);
    }
    if (!content) return MouseProfileFile();
    nlohmann::json json;
    try {
        json = parseJSON(*content);
    } catch (const JSONError& error) {
        throw MouseProfileDecodeError(error.what());
    }
    auto document = decodeMouseProfileFile(json);
    // The version is checked before validation, so a document of another version fails as
    // unsupported even when its values would also be invalid.
    if (document.version != 1) throw MouseProfileFileError(MouseProfileFileError::Kind::unsupportedVersion);
    validateMouseProfileFile(document.profiles);
    return document;
}

namespace {
// Each call draws a new UUID, so every file moved aside gets a new name.
std::string unreadableName() { return "mouse-profiles-unreadable-" + newUUIDText() + ".json"; }

// The test a file must pass to count as a mouse profile document: it must decode, carry version 1
// and validate. It returns the document's text as kivo writes it, or nothing when any step throws;
// no exception escapes.
std::optional<std::string> mouseProfilesForm(const nlohmann::json& json) {
    try {
        auto document = decodeMouseProfileFile(json);
        if (document.version != 1) return std::nullopt;
        validateMouseProfileFile(document.profiles);
        return mouseProfilesText(document.version, document.profiles, document.copiesDone,
                                 document.madeWithoutSettings);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}
} // namespace

MouseProfilesLoad loadMouseProfiles(const std::filesystem::path& file) {
    try {
        FileStamp stamp;
        auto document = readMouseProfileFile(file, &stamp);
        std::optional<FileStamp> read;
        // A stamp still equal to the default one was never filled in, and it is recorded as no
        // file.
        if (stamp != FileStamp{}) read = stamp;
        // The fields in order: the document, no message, writable, not retryable, from the file,
        // and the file's stamp.
        return {std::move(document), std::nullopt, true, false, true, read};
    } catch (const FileReadError&) {
        // A read failure leaves the file in place, with the empty document standing in. Storage is
        // read-only but worth a retry.
        return {MouseProfileFile(), mouseProfileMessage::notReadYet, false, true};
    } catch (const std::exception&) {
        // Not usable as it stands: keep it, byte for byte, under a name of its own.
    }
    // Reached only for a file that was read but failed to parse, decode, match the version or
    // validate.
    try {
        auto backup = platform::keepUserFileAside(file, unreadableName);
        return {MouseProfileFile(), "Unreadable mouse profiles were preserved as " + backup.filename().string() + ".",
                true, false};
    } catch (const std::exception&) {
        // When even moving the file aside fails, storage turns read-only and not retryable, so
        // nothing writes over the file.
        return {MouseProfileFile(), mouseProfileMessage::notBackedUp, false, false};
    }
}

std::string mouseProfilesText(std::int64_t version, const std::map<std::string, MouseProfile>& profiles,
                              const std::set<std::string>& copiesDone,
                              const std::map<std::string, MouseRecordMark>& madeWithoutSettings) {
    // nlohmann's objects keep their keys sorted.
    return encodeMouseProfileFile({version, profiles, copiesDone, madeWithoutSettings}).dump(2) + "\n";
}

namespace {
// An empty adopt stays empty. Otherwise the platform's text is parsed and decoded before the
// caller sees it.
platform::UserDocumentAdopt adoptDecoded(const MouseProfilesAdopt& adopt) {
    if (!adopt) return {};
    return [adopt](const std::string& text) { adopt(decodeMouseProfileFile(parseJSON(text))); };
}
} // namespace

void saveMouseProfiles(std::int64_t version, const std::map<std::string, MouseProfile>& profiles,
                       const std::filesystem::path& file, std::optional<FileStamp>* known,
                       const std::function<void(const std::filesystem::path& aside)>& keptAside,
                       const std::set<std::string>& copiesDone, const MouseProfilesAdopt& adopt,
                       const std::map<std::string, MouseRecordMark>& madeWithoutSettings) {
    // Validation runs before any text is made, so an invalid map throws and the file is left
    // untouched.
    validateMouseProfileFile(profiles);

    // The file is made private before the permission step, so a failure of that step costs nothing.
    platform::writeUserDocument(file, mouseProfilesText(version, profiles, copiesDone, madeWithoutSettings), 0600,
                                PermissionFailure::ignored, known, unreadableName, keptAside, mouseProfilesForm,
                                adoptDecoded(adopt));
}

bool lookAtMouseProfiles(const std::filesystem::path& file, std::optional<FileStamp>& known,
                         const std::function<MouseProfileFile()>& held, const MouseProfilesAdopt& adopt) {
    // held is rendered through mouseProfilesText, the same text a save would write.
    return platform::lookAtUserDocument(
        file, known, mouseProfilesForm,
        [&held] {
            auto document = held();
            return mouseProfilesText(document.version, document.profiles, document.copiesDone,
                                     document.madeWithoutSettings);
        },
        adoptDecoded(adopt));
}

void writeMouseProfilesExport(std::int64_t version, const std::map<std::string, MouseProfile>& profiles,
                              const std::filesystem::path& file) {
    // An export leaves out copiesDone and the settings marks, and it is written with 0644
    // permissions, unlike the stored file's 0600.
    platform::writeUserFileAtomically(file, mouseProfilesText(version, profiles), 0644);
}

} // namespace kivo

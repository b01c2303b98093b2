#pragma once

#include "mouse/MouseProfiles.h"

#include "common/AtomicFile.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace kivo {

inline constexpr const char* mouseProfilesFileName = "mouse-profiles.json";
inline constexpr const char* mouseProfilesExportName = "kivo-mouse-profiles.json";

namespace mouseProfileMessage {
inline constexpr const char* notReadYet =
    "Mouse profiles could not be read yet; they are kept and load once available.";
inline constexpr const char* notBackedUp = "Mouse profiles could not be read or backed up. Changes will not be saved.";
inline constexpr const char* readOnly = "Mouse profiles are read-only until the unreadable file is resolved.";
inline constexpr const char* changedElsewhere = "Mouse profiles changed outside kivo were preserved as ";
} // namespace mouseProfileMessage

// "mouse-profiles.json" in the application-support folder, worked out once.
const std::filesystem::path& mouseProfilesFileURL();

// The document in the file; the empty document when there is no file. Throws FileReadError for a file
// that exists but cannot be read, MouseProfileDecodeError for one that does not decode (or is not JSON),
// MouseProfileFileError for an unknown version or an invalid value.
// `stamp`, when given, receives the stamp of the file read.
MouseProfileFile readMouseProfileFile(const std::filesystem::path& file, FileStamp* stamp = nullptr);

// What a load found, for the controller's state.
struct MouseProfilesLoad {
    MouseProfileFile document;
    std::optional<std::string> message;
    bool writable = true;
    bool retryable = false;
    // The document is what the file holds (the empty one when there is no file), not one put in place
    // of a file that could not be used.
    bool fromFile = false;
    // The file the document came from; nothing when there was none.
    std::optional<FileStamp> file = std::nullopt;
};

// Never throws. A file that cannot be read now is left exactly as it is (read-only, worth a retry);
// one that cannot be used is moved aside byte for byte to "mouse-profiles-unreadable-<UUID>.json" in
// its folder, or, when that fails, left alone with storage read-only.
MouseProfilesLoad loadMouseProfiles(const std::filesystem::path& file);

// What the file held when a save or a look found it changed outside kivo, with kivo's own changes on top:
// from then on what kivo holds.
using MouseProfilesAdopt = std::function<void(MouseProfileFile document)>;

// Validates, then writes the JSON (pretty-printed, sorted keys) atomically with permissions 0600.
// Throws MouseProfileFileError or FileError; nothing is written then. Given the file as the store last
// read or wrote it (`known`), a file there that is not that one is read: a mouse profile document is merged
// with this one (what kivo changed since applies over it), written and handed to `adopt`; anything else is
// first moved aside under the unreadable name, which `keptAside` is told, and one that cannot be read is
// not written over.
void saveMouseProfiles(std::int64_t version, const std::map<std::string, MouseProfile>& profiles,
                       const std::filesystem::path& file, std::optional<FileStamp>* known = nullptr,
                       const std::function<void(const std::filesystem::path& aside)>& keptAside = {},
                       const std::set<std::string>& copiesDone = {}, const MouseProfilesAdopt& adopt = {},
                       const std::map<std::string, MouseRecordMark>& madeWithoutSettings = {});

// A look at the file while kivo runs: one changed since the store last read or wrote it (`known`) that holds
// a mouse profile document is handed to `adopt` with what kivo changed since (`held`, the profiles as kivo
// would write them now) on top, and `known` follows it. True when it reads as no mouse profile document: it
// was damaged behind kivo's back.
bool lookAtMouseProfiles(const std::filesystem::path& file, std::optional<FileStamp>& known,
                         const std::function<MouseProfileFile()>& held, const MouseProfilesAdopt& adopt);

// The same JSON written atomically where the user chose, without validation.
void writeMouseProfilesExport(std::int64_t version, const std::map<std::string, MouseProfile>& profiles,
                              const std::filesystem::path& file);

// The document's text as both files hold it.
std::string mouseProfilesText(std::int64_t version, const std::map<std::string, MouseProfile>& profiles,
                              const std::set<std::string>& copiesDone = {},
                              const std::map<std::string, MouseRecordMark>& madeWithoutSettings = {});

} // namespace kivo

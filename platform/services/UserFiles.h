#pragma once

#include "common/AtomicFile.h"

#include <filesystem>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kivo::platform {

// The user's own documents (the display and mouse profiles in the application-support folder) are read
// and written through these, so a machine can make a read, a write or a rename fail with a chosen error
// number (tests run as root, where taking a file's permissions away does not stop a read). Only a file
// that does not exist (ENOENT, also when a fault gives it) is absent; every other failure is a
// FileError carrying its error number.
// `stamp`, when given, receives the stamp of the file that was read.
std::optional<std::string> readUserFile(const std::filesystem::path& path, FileStamp* stamp = nullptr);
void writeUserFileAtomically(const std::filesystem::path& path, std::string_view content, unsigned mode = 0600,
                             PermissionFailure onPermissionFailure = PermissionFailure::failsTheWrite);
void renameUserFile(const std::filesystem::path& from, const std::filesystem::path& to);

// Moves a file, byte for byte, to the first name `asideName` gives in its folder that nothing holds yet,
// and returns where it went. Throws FileError; the file then stays where it is.
std::filesystem::path keepUserFileAside(const std::filesystem::path& path,
                                        const std::function<std::string()>& asideName);

// A document's file as its store last read or wrote it; nothing when there was no file.
using UserFileVersion = std::optional<FileStamp>;

// The document's text in its store's own form, from JSON; nothing when it is not such a document.
using UserDocumentForm = std::function<std::optional<std::string>(const nlohmann::json& document)>;

// How a store takes up what its file holds: `document` (in the store's form) is what the store holds from
// now on, the file's document with what the store changed since it last read or wrote the file on top.
using UserDocumentAdopt = std::function<void(const std::string& document)>;

// A store's document written over its file (writeUserFileAtomically), never over a file the store did
// not last read or write. Given `known` (nothing when there was no file), a file there that is not that
// one changed outside the store: it is read, and when it is a document of the store (`form`) it is merged
// with `content` by the settings' rule: what the store changed since it last read or wrote the file
// applies over the file's document, and what it did not touch stays as the file has it. The merge is
// written and handed to `adopt`, which makes it what the store holds (without `adopt`, `known` keeps the
// merge going at the next write instead). A file that reads but is no such document is kept aside
// (keepUserFileAside) and `keptAside` told where; one that cannot be read (a fault, not a regular file,
// too large) is left where it is and nothing is written. Otherwise `known` becomes the file written.
// Throws FileError.
void writeUserDocument(const std::filesystem::path& path, std::string_view content, unsigned mode,
                       PermissionFailure onPermissionFailure, UserFileVersion* known,
                       const std::function<std::string()>& asideName,
                       const std::function<void(const std::filesystem::path& aside)>& keptAside,
                       const UserDocumentForm& form = {}, const UserDocumentAdopt& adopt = {});

// A look at a store's file while it runs, which reads it only when it is not the file the store last read
// or wrote (`known`). One that holds a document of the store (`form`) is taken up: `adopt` is given that
// document with what the store changed since (`held`: the store's document as it would write it now) on
// top, and `known` becomes that file. True when the file reads as no document of the store: it was damaged
// behind the store's back. A file that has gone or cannot be read is neither: nothing is to be written
// over it.
bool lookAtUserDocument(const std::filesystem::path& path, UserFileVersion& known, const UserDocumentForm& form,
                        const std::function<std::string()>& held, const UserDocumentAdopt& adopt);

// The machine's file faults as the common file functions ask for them; each fault that applies uses up
// one of its count. The updater asks it too, for the rename that swaps in a new bundle.
FileFaults userFileFaults();

inline constexpr const char* fileFaultsService = "file-faults";

// One entry of the machine's fault table ("file-faults.json"); kivo-sim and tests switch them with
// FileFaults.h.
struct FileFault {
    // Which files: a bare name pattern ("mouse-profiles.json", "*.json") matches the file's name; a
    // platform path pattern ("/Users/alex/Library/Application Support/kivo/*") the whole path; any other
    // pattern with a "/" ("kivo/display-profiles.json") a path inside the user's Application Support
    // folder. Patterns are shell globs; files outside the machine never match, except the user defaults'
    // domain files, which match as "~/Library/Preferences/<domain>.json".
    std::string pattern;
    FileOperation operation = FileOperation::read;
    int error = 0;                // the error number the operation fails with
    std::optional<int> remaining; // how many more times; nothing: until cleared
};

std::vector<FileFault> fileFaults(const std::filesystem::path& root);

std::string fileOperationName(FileOperation operation); // "read", "write", "rename", "permissions"
std::optional<FileOperation> fileOperationNamed(std::string_view name);
// "EACCES" for EACCES; the number in decimal for one without a known name.
std::string errorNumberName(int error);
// A known name ("EIO") or a positive decimal number.
std::optional<int> errorNumberNamed(std::string_view name);

} // namespace kivo::platform

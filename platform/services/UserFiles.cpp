#include "platform/services/UserFiles.h"

#include "platform/core/Machine.h"
#include "platform/core/Paths.h"
#include "platform/core/StateStore.h"
#include "platform/services/StoredMerge.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <fnmatch.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <utility>

namespace kivo::platform {
namespace {

constexpr std::array<std::pair<int, std::string_view>, 24> errorNames = {{
    {EPERM, "EPERM"},     {ENOENT, "ENOENT"},
    {EINTR, "EINTR"},     {EIO, "EIO"},
    {EBADF, "EBADF"},     {EAGAIN, "EAGAIN"},
    {ENOMEM, "ENOMEM"},   {EACCES, "EACCES"},
    {EBUSY, "EBUSY"},     {EEXIST, "EEXIST"},
    {EXDEV, "EXDEV"},     {ENODEV, "ENODEV"},
    {ENOTDIR, "ENOTDIR"}, {EISDIR, "EISDIR"},
    {EINVAL, "EINVAL"},   {ENFILE, "ENFILE"},
    {EMFILE, "EMFILE"},   {ETXTBSY, "ETXTBSY"},
    {EFBIG, "EFBIG"},     {ENOSPC, "ENOSPC"},
    {EROFS, "EROFS"},     {ENAMETOOLONG, "ENAMETOOLONG"},
    {ELOOP, "ELOOP"},     {EDQUOT, "EDQUOT"},
}};

bool matches(const std::string& pattern, const std::string& platformPath, const std::filesystem::path& hostPath) {
    if (pattern.find('/') == std::string::npos) return fnmatch(pattern.c_str(), hostPath.filename().c_str(), 0) == 0;
    std::string full = pattern.front() == '/' ? pattern : applicationSupportPlatformPath() + "/" + pattern;
    return fnmatch(full.c_str(), platformPath.c_str(), 0) == 0;
}

std::optional<int> errorOf(const nlohmann::json& entry) {
    if (auto name = stringField(entry, "error")) return errorNumberNamed(*name);
    if (auto number = integerField<int>(entry, "error"); number && *number > 0 && *number <= 4095) return number;
    return std::nullopt;
}

// An entry's remaining count: nothing for "until cleared", 0 for used up or unreadable.
std::optional<int> remainingOf(const nlohmann::json& entry) {
    auto remaining = entry.find("remaining");
    if (remaining == entry.end() || remaining->is_null()) return std::nullopt;
    auto count = integerField<std::int64_t>(entry, "remaining");
    if (!count || *count < 0) return 0;
    return static_cast<int>(std::min<std::int64_t>(*count, INT32_MAX));
}

// The pattern and error of the first fault for the operation on the file, if any.
std::optional<std::pair<std::string, int>> findFault(const nlohmann::json& state, FileOperation operation,
                                                     const std::string& platformPath,
                                                     const std::filesystem::path& hostPath) {
    auto name = fileOperationName(operation);
    for (const auto& [pattern, operations] : objectField(state, "faults").items()) {
        if (!operations.is_object() || !matches(pattern, platformPath, hostPath)) continue;
        auto entry = operations.find(name);
        if (entry == operations.end() || !entry->is_object()) continue;
        auto error = errorOf(*entry);
        if (!error || remainingOf(*entry) == 0) continue;
        return std::make_pair(pattern, *error);
    }
    return std::nullopt;
}

// The user defaults' domain files live in the machine folder itself; faults see them where the platform
// keeps them, in the user's preferences folder.
std::optional<std::string> faultPathOf(const std::filesystem::path& path) {
    auto absolute = std::filesystem::absolute(path);
    if (auto platformPath = platformPathOf(absolute)) return platformPath;
    if (absolute.lexically_normal().parent_path() == (machineRootPath() / "defaults").lexically_normal())
        return homePlatformPath() + "/Library/Preferences/" + absolute.filename().string();
    return std::nullopt;
}

int takeFault(FileOperation operation, const std::filesystem::path& path) {
    auto platformPath = faultPathOf(path);
    if (!platformPath) return 0;
    try {
        auto root = machineRoot();
        // Most calls find nothing: only a matching fault takes the table's lock to use up a count.
        if (!findFault(readState(root, fileFaultsService), operation, *platformPath, path)) return 0;
        int error = 0;
        updateState(root, fileFaultsService, [&](nlohmann::json& state) {
            auto found = findFault(state, operation, *platformPath, path);
            if (!found) return;
            error = found->second;
            auto& operations = state["faults"][found->first];
            auto name = fileOperationName(operation);
            if (auto remaining = remainingOf(operations[name])) {
                if (*remaining <= 1) {
                    operations.erase(name);
                    if (operations.empty()) state["faults"].erase(found->first);
                } else {
                    operations[name]["remaining"] = *remaining - 1;
                }
            }
        });
        return error;
    } catch (const MachineError&) {
        // A fault table that cannot be read switches nothing on; "kivo-sim file-fault list" reports it.
        return 0;
    }
}

} // namespace

FileFaults userFileFaults() { return takeFault; }

namespace {
// What each store of this process last read from or wrote to its file: the base of a merge with a file
// changed outside it.
std::mutex documentsMutex;
std::map<std::filesystem::path, std::string>& documentBases() {
    static auto* bases = new std::map<std::filesystem::path, std::string>();
    return *bases;
}

void rememberBase(const std::filesystem::path& path, std::string text) {
    std::lock_guard lock(documentsMutex);
    documentBases()[path] = std::move(text);
}

std::optional<nlohmann::json> baseOf(const std::filesystem::path& path) {
    std::lock_guard lock(documentsMutex);
    auto it = documentBases().find(path);
    if (it == documentBases().end()) return std::nullopt;
    try {
        return nlohmann::json::parse(it->second);
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

} // namespace

std::optional<std::string> readUserFile(const std::filesystem::path& path, FileStamp* stamp) {
    auto text = readFileIfExists(path, userFileFaults(), stamp);
    // A store's read: the base of a later merge.
    if (stamp && text) rememberBase(path, *text);
    return text;
}

void writeUserFileAtomically(const std::filesystem::path& path, std::string_view content, unsigned mode,
                             PermissionFailure onPermissionFailure) {
    writeFileAtomically(path, content, mode, userFileFaults(), onPermissionFailure);
}

void renameUserFile(const std::filesystem::path& from, const std::filesystem::path& to) {
    renameFile(from, to, userFileFaults());
}

std::filesystem::path keepUserFileAside(const std::filesystem::path& path,
                                        const std::function<std::string()>& asideName) {
    // A fresh name each time an earlier file is in the way: nothing kept aside is ever replaced.
    for (int attempt = 0; attempt < 16; ++attempt) {
        auto aside = path.parent_path() / asideName();
        std::error_code error;
        if (std::filesystem::exists(std::filesystem::symlink_status(aside, error))) continue;
        renameUserFile(path, aside);
        return aside;
    }
    throw FileError("No free name to keep " + path.string() + " aside.");
}

namespace {
// A store's folder deleted while kivo runs is made again, private as at first, for the next write.
void makeFolderFor(const std::filesystem::path& path) {
    const auto folder = path.parent_path();
    std::error_code error;
    if (folder.empty() || std::filesystem::exists(std::filesystem::symlink_status(folder, error))) return;
    std::filesystem::create_directories(folder.parent_path(), error);
    mkdir(folder.c_str(), 0700);
}

// The file's document (in the store's form) with what the store changed since its base on top; nothing
// when the text is no document of the store.
struct TakenUp {
    std::string file;   // the file's document in the store's form: the base from now on
    std::string merged; // what the store holds from now on
};
std::optional<TakenUp> takeUp(const std::filesystem::path& path, const std::string& theirs,
                              const UserDocumentForm& form, std::string_view held) {
    if (!form) return std::nullopt;
    try {
        auto document = nlohmann::json::parse(theirs);
        auto file = form(document);
        if (!file) return std::nullopt;
        // A base that is no document of the store (a file of the wrong shape, read at launch and set aside)
        // tells nothing of what the store changed. With no base, all the store holds joins the file's document.
        auto base = baseOf(path);
        if (base && !form(*base)) base.reset();
        auto both = mergeStored(document, base, nlohmann::json::parse(held), documentForm());
        if (!both) return std::nullopt;
        auto merged = form(*both);
        if (!merged) return std::nullopt;
        return TakenUp{std::move(*file), std::move(*merged)};
    } catch (const nlohmann::json::exception&) {
        return std::nullopt;
    }
}
} // namespace

void writeUserDocument(const std::filesystem::path& path, std::string_view content, unsigned mode,
                       PermissionFailure onPermissionFailure, UserFileVersion* known,
                       const std::function<std::string()>& asideName,
                       const std::function<void(const std::filesystem::path& aside)>& keptAside,
                       const UserDocumentForm& form, const UserDocumentAdopt& adopt) {
    std::optional<TakenUp> taken;
    if (known) {
        if (auto now = fileStamp(path); now && now != *known) {
            // Throws for a file that cannot be read: it stays as it is, and so does the store's document.
            auto theirs = readUserFile(path);
            if (theirs) taken = takeUp(path, *theirs, form, content);
            if (theirs && !taken) {
                auto aside = keepUserFileAside(path, asideName);
                if (keptAside) keptAside(aside);
            }
        }
    }
    makeFolderFor(path);
    writeUserFileAtomically(path, taken ? taken->merged : content, mode, onPermissionFailure);
    if (taken && adopt) {
        // The merge is the file's and the store's alike: the base of the next merge.
        rememberBase(path, taken->merged);
        *known = fileStamp(path);
        adopt(taken->merged);
        return;
    }
    // The store's own document is the base of the next merge; a merged file the store does not hold is not
    // the store's, so the next write merges again.
    rememberBase(path, std::string(content));
    if (known) *known = taken ? std::nullopt : fileStamp(path);
}

bool lookAtUserDocument(const std::filesystem::path& path, UserFileVersion& known, const UserDocumentForm& form,
                        const std::function<std::string()>& held, const UserDocumentAdopt& adopt) {
    try {
        FileStamp stamp;
        auto now = fileStamp(path);
        if (!now || now == known) return false;
        auto text = readFileIfExists(path, userFileFaults(), &stamp);
        if (!text) return false;
        auto taken = takeUp(path, *text, form, held());
        if (!taken) return true;
        rememberBase(path, std::move(taken->file));
        known = stamp;
        adopt(taken->merged);
        return false;
    } catch (const FileError&) {
        return false;
    }
}

std::vector<FileFault> fileFaults(const std::filesystem::path& root) {
    std::vector<FileFault> list;
    auto state = readState(root, fileFaultsService);
    for (const auto& [pattern, operations] : objectField(state, "faults").items()) {
        if (!operations.is_object()) continue;
        for (const auto& [name, entry] : operations.items()) {
            auto operation = fileOperationNamed(name);
            auto error = entry.is_object() ? errorOf(entry) : std::nullopt;
            if (!operation || !error) continue;
            auto remaining = remainingOf(entry);
            if (remaining == 0) continue;
            list.push_back({pattern, *operation, *error, remaining});
        }
    }
    return list;
}

std::string fileOperationName(FileOperation operation) {
    switch (operation) {
    case FileOperation::read: return "read";
    case FileOperation::write: return "write";
    case FileOperation::rename: return "rename";
    case FileOperation::permissions: return "permissions";
    }
    return "read";
}

std::optional<FileOperation> fileOperationNamed(std::string_view name) {
    for (auto operation :
         {FileOperation::read, FileOperation::write, FileOperation::rename, FileOperation::permissions})
        if (fileOperationName(operation) == name) return operation;
    return std::nullopt;
}

std::string errorNumberName(int error) {
    for (const auto& [number, name] : errorNames)
        if (number == error) return std::string(name);
    return std::to_string(error);
}

std::optional<int> errorNumberNamed(std::string_view name) {
    for (const auto& [number, known] : errorNames)
        if (known == name) return number;
    int number = 0;
    auto [end, failure] = std::from_chars(name.data(), name.data() + name.size(), number);
    if (failure != std::errc() || end != name.data() + name.size() || number <= 0 || number > 4095) return std::nullopt;
    return number;
}

} // namespace kivo::platform

#include "core/updates/UpdateInstaller.h"

#include "platform/services/Bundle.h"
#include "platform/services/UserFiles.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <sched.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace kivo {

namespace {

using ArchiveReader = std::unique_ptr<struct archive, decltype(&archive_read_free)>;
using ArchiveWriter = std::unique_ptr<struct archive, decltype(&archive_write_free)>;

constexpr int extractFlags = ARCHIVE_EXTRACT_SECURE_NODOTDOT | ARCHIVE_EXTRACT_SECURE_NOABSOLUTEPATHS |
                             ARCHIVE_EXTRACT_SECURE_SYMLINKS | ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME;

bool copyEntryData(struct archive* reader, struct archive* writer) {
    for (;;) {
        const void* block = nullptr;
        size_t size = 0;
        la_int64_t offset = 0;
        int status = archive_read_data_block(reader, &block, &size, &offset);
        if (status == ARCHIVE_EOF) return true;
        if (status < ARCHIVE_WARN) return false;
        if (archive_write_data_block(writer, block, size, offset) < ARCHIVE_WARN) return false;
    }
}

// Runs in the current folder, which the caller has made the destination.
bool extractHere(std::string_view bytes) {
    ArchiveReader reader(archive_read_new(), &archive_read_free);
    ArchiveWriter writer(archive_write_disk_new(), &archive_write_free);
    if (!reader || !writer) return false;
    archive_read_support_filter_all(reader.get());
    archive_read_support_format_tar(reader.get());
    archive_read_support_format_zip(reader.get());
    archive_write_disk_set_options(writer.get(), extractFlags);
    if (archive_read_open_memory(reader.get(), bytes.data(), bytes.size()) != ARCHIVE_OK) return false;
    for (;;) {
        struct archive_entry* entry = nullptr;
        int status = archive_read_next_header(reader.get(), &entry);
        if (status == ARCHIVE_EOF) break;
        if (status < ARCHIVE_WARN) return false;
        if (archive_write_header(writer.get(), entry) < ARCHIVE_WARN) return false;
        if (archive_entry_size(entry) > 0 && !copyEntryData(reader.get(), writer.get())) return false;
        if (archive_write_finish_entry(writer.get()) < ARCHIVE_WARN) return false;
    }
    return archive_write_close(writer.get()) == ARCHIVE_OK;
}

// A staging folder's name: "." and the bundle's name, ".update-", then the six letters or digits that
// mkdtemp puts in place of "XXXXXX".
std::string stagingPrefix(const std::filesystem::path& target) {
    // Appended piece by piece: GCC 12 cannot bound the copy of `"." + name` in a Release build.
    std::string prefix = ".";
    prefix += target.filename().string();
    prefix += ".update-";
    return prefix;
}

bool isStagingName(const std::string& name, const std::string& prefix) {
    constexpr std::size_t uniqueLength = 6;
    if (name.size() != prefix.size() + uniqueLength || name.compare(0, prefix.size(), prefix) != 0) return false;
    return std::all_of(name.begin() + static_cast<std::ptrdiff_t>(prefix.size()), name.end(), [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
    });
}

// An install that was killed leaves its staging folder behind (after the swap, with the old bundle in
// it). Only real folders of exactly our name go: a link of that name stays, and remove_all removes the
// links inside a folder without following them. Whatever cannot be removed is left for the next time.
void removeStaleStagingFolders(const std::filesystem::path& target) {
    const auto prefix = stagingPrefix(target);
    std::vector<std::filesystem::path> stale;
    std::error_code error;
    std::filesystem::directory_iterator entry(target.parent_path(), error);
    for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
        std::error_code statusError;
        if (isStagingName(entry->path().filename().string(), prefix) &&
            std::filesystem::is_directory(entry->symlink_status(statusError)) && !statusError)
            stale.push_back(entry->path());
    }
    for (const auto& folder : stale) {
        std::error_code ignored;
        std::filesystem::remove_all(folder, ignored);
    }
}

} // namespace

void extractUpdateArchive(std::string_view archive, const std::filesystem::path& into) {
    // The secure-path flags judge entry names as given, so the entries are written relative to the
    // destination as the current folder. A thread of our own with a current folder of its own keeps
    // that change from the rest of the process.
    bool extracted = false;
    std::thread worker([&] {
        if (unshare(CLONE_FS) != 0 || chdir(into.c_str()) != 0) return;
        extracted = extractHere(archive);
    });
    worker.join();
    if (!extracted) throw UpdateError(updateErrors::badArchive);
}

StagedUpdate::StagedUpdate(std::string_view archive, const UpdateItem& item, const InstalledApplication& installed,
                           const std::filesystem::path& target)
    : target_(target) {
    removeStaleStagingFolders(target);
    std::string pattern = (target.parent_path() / (stagingPrefix(target) + "XXXXXX")).string();
    std::vector<char> buffer(pattern.begin(), pattern.end());
    buffer.push_back('\0');
    if (!mkdtemp(buffer.data())) throw UpdateError(updateErrors::installFailed);
    staging_ = buffer.data();
    try {
        auto unpacked = staging_ / "new";
        std::filesystem::create_directory(unpacked);
        extractUpdateArchive(archive, unpacked);
        std::vector<std::filesystem::directory_entry> top(std::filesystem::directory_iterator(unpacked), {});
        if (top.size() != 1 || top.front().is_symlink() || !top.front().is_directory() ||
            top.front().path().extension() != ".app")
            throw UpdateError(updateErrors::badArchive);
        bundle_ = top.front().path();
        // The signed archive has to be the release the feed describes.
        platform::Bundle unpackedBundle(bundle_);
        if (unpackedBundle.identifier() != item.bundleIdentifier) throw UpdateError(updateErrors::wrongApplication);
        auto version = unpackedBundle.infoString("CFBundleVersion").value_or("");
        UpdateItem unpackedItem = item;
        unpackedItem.version = version;
        if (!isNewer(unpackedItem, installed)) throw UpdateError(updateErrors::notNewer);
        if (version != item.version) throw UpdateError(updateErrors::feedInvalid);
    } catch (const UpdateError&) {
        std::error_code ignored;
        std::filesystem::remove_all(staging_, ignored);
        throw;
    } catch (const std::exception&) {
        std::error_code ignored;
        std::filesystem::remove_all(staging_, ignored);
        throw UpdateError(updateErrors::badArchive);
    }
}

StagedUpdate::~StagedUpdate() {
    std::error_code ignored;
    std::filesystem::remove_all(staging_, ignored);
}

void StagedUpdate::install() {
    // A bundle inside the machine can have its swap fail as the system would fail it, so the failure
    // path runs for real.
    int failure = platform::userFileFaults()(FileOperation::rename, target_);
    if (failure == 0) {
        if (renameat2(AT_FDCWD, bundle_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) == 0) return;
        failure = errno;
    }
    if (failure != EINVAL && failure != ENOSYS) throw UpdateError(updateErrors::installFailed);
    // A file system without the exchange: two renames, undone when the second fails.
    auto previous = staging_ / "previous";
    if (std::rename(target_.c_str(), previous.c_str()) != 0) throw UpdateError(updateErrors::installFailed);
    if (std::rename(bundle_.c_str(), target_.c_str()) != 0) {
        std::rename(previous.c_str(), target_.c_str());
        throw UpdateError(updateErrors::installFailed);
    }
}

} // namespace kivo

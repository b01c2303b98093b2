/*
 * Test helpers for building update releases and watching the disk. `SigningKey` makes a fresh
 * Ed25519 key and gives its raw public key and signatures over bytes, both as base64.
 * `releaseEntries` lays out a "kivo.app" bundle around `infoJSON`, and `makeArchive` writes any
 * entries into an in-memory gzip tar, including hostile names. `snapshot`, `readFile`, `writeFile`
 * and `fileURL` let a test place files and then tell whether anything under a folder changed.
 */
#pragma once

#include "core/updates/UpdateFeed.h"

#include <QByteArray>

#include <archive.h>
#include <archive_entry.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace kivo::test {

// `qsizetype` is signed, hence the cast. The bytes are copied into a `QByteArray` only to use Qt's
// base64 encoder.
inline std::string base64(std::string_view bytes) {
    return QByteArray(bytes.data(), static_cast<qsizetype>(bytes.size())).toBase64().toStdString();
}

// An Ed25519 key pair made for one test.
class SigningKey {
  public:
    // `EVP_PKEY_Q_keygen` returns null on failure. Throwing here means every `SigningKey` that
    // exists holds a key, which `EVP_PKEY_free` releases with the object.
    SigningKey() : key_(EVP_PKEY_Q_keygen(nullptr, nullptr, "ED25519"), &EVP_PKEY_free) {
        if (!key_) throw std::runtime_error("key generation failed");
    }
    std::string publicKeyBase64() const {
        // An Ed25519 public key is exactly 32 raw bytes, so the buffer is sized up front.
        std::string raw(32, '\0');
        std::size_t length = raw.size();
        EVP_PKEY_get_raw_public_key(key_.get(), reinterpret_cast<unsigned char*>(raw.data()), &length);
        return base64(raw);
    }
    std::string signBase64(std::string_view bytes) const {
        std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
        // An Ed25519 signature is exactly 64 bytes.
        std::string signature(64, '\0');
        std::size_t length = signature.size();
        // Ed25519 in OpenSSL takes no separate digest. Hence the null digest, and the message is
        // signed in one `EVP_DigestSign` call rather than through update calls.
        if (EVP_DigestSignInit(context.get(), nullptr, nullptr, nullptr, key_.get()) != 1 ||
            EVP_DigestSign(context.get(), reinterpret_cast<unsigned char*>(signature.data()), &length,
                           reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) != 1)
            throw std::runtime_error("signing failed");
        return base64(signature);
    }

  private:
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_;
};

// One archive member. The default is a regular file with permissions 0644; `mode` is ignored for
// folders.
struct ArchiveEntry {
    enum class Type { file, folder, symlink };
    std::string path;
    std::string content; // a file's bytes, a link's target
    Type type = Type::file;
    unsigned mode = 0644;
};

// A gzip-compressed tar archive of the entries, written as given (names with ".." or "/" included).
inline std::string makeArchive(const std::vector<ArchiveEntry>& entries) {
    // The writer is freed on every exit, including the throws below.
    std::unique_ptr<struct archive, decltype(&archive_write_free)> writer(archive_write_new(), &archive_write_free);
    archive_write_set_format_pax_restricted(writer.get());
    archive_write_add_filter_gzip(writer.get());
    // The whole compressed archive has to fit in this 1 MiB buffer. `used` receives how many bytes
    // the writer filled.
    std::vector<char> buffer(1 << 20);
    std::size_t used = 0;
    if (archive_write_open_memory(writer.get(), buffer.data(), buffer.size(), &used) != ARCHIVE_OK)
        throw std::runtime_error("archive open failed");
    for (const auto& item : entries) {
        std::unique_ptr<archive_entry, decltype(&archive_entry_free)> entry(archive_entry_new(), &archive_entry_free);
        archive_entry_set_pathname(entry.get(), item.path.c_str());
        switch (item.type) {
        case ArchiveEntry::Type::file:
            archive_entry_set_filetype(entry.get(), AE_IFREG);
            // A regular file's size must be in its header before `archive_write_data` will accept
            // its bytes.
            archive_entry_set_size(entry.get(), static_cast<la_int64_t>(item.content.size()));
            break;
        case ArchiveEntry::Type::folder: archive_entry_set_filetype(entry.get(), AE_IFDIR); break;
        case ArchiveEntry::Type::symlink:
            archive_entry_set_filetype(entry.get(), AE_IFLNK);
            archive_entry_set_symlink(entry.get(), item.content.c_str());
            break;
        }
        // Folders always get 0755, so they stay listable whatever mode the entry carries.
        archive_entry_set_perm(entry.get(), item.type == ArchiveEntry::Type::folder ? 0755 : item.mode);
        if (archive_write_header(writer.get(), entry.get()) != ARCHIVE_OK) throw std::runtime_error("header failed");
        // Only regular files carry data; a link's `content` has already gone into its header as
        // the target.
        if (item.type == ArchiveEntry::Type::file && !item.content.empty())
            archive_write_data(writer.get(), item.content.data(), item.content.size());
    }
    // Closing flushes the gzip trailer, so `used` is final only after this call.
    archive_write_close(writer.get());
    return std::string(buffer.data(), used);
}

// Builds the bundle's information file. `update` lets `extra` override or add keys: for example,
// {"CFBundleVersion": "3"} replaces `version` with "3".
inline std::string infoJSON(const std::string& identifier, const std::string& version,
                            const std::string& displayVersion, const nlohmann::json& extra = nlohmann::json::object()) {
    nlohmann::json info = {{"CFBundleIdentifier", identifier},
                           {"CFBundleName", "kivo"},
                           {"CFBundleExecutable", "kivo"},
                           {"CFBundleShortVersionString", displayVersion},
                           {"CFBundleVersion", version}};
    info.update(extra);
    return info.dump();
}

// The entries of a release bundle "kivo.app" with the given information file, plus any extra entries.
inline std::vector<ArchiveEntry> releaseEntries(const std::string& identifier, const std::string& version,
                                                const std::string& displayVersion,
                                                std::vector<ArchiveEntry> extra = {}) {
    // The executable is 0755, and its bytes include the display version, so releases with
    // different versions differ on disk.
    std::vector<ArchiveEntry> entries{
        {"kivo.app", "", ArchiveEntry::Type::folder},
        {"kivo.app/Contents", "", ArchiveEntry::Type::folder},
        {"kivo.app/Contents/Info.json", infoJSON(identifier, version, displayVersion)},
        {"kivo.app/Contents/MacOS", "", ArchiveEntry::Type::folder},
        {"kivo.app/Contents/MacOS/kivo", "kivo " + displayVersion, ArchiveEntry::Type::file, 0755},
    };
    // Extra entries come after the bundle's. A path repeated here appears twice in the archive.
    entries.insert(entries.end(), extra.begin(), extra.end());
    return entries;
}

// Everything under a folder, for telling whether anything on disk changed: each path with its kind,
// permissions and bytes (or link target).
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& folder) {
    // Maps each path, relative to `folder`, to "kind permissions bytes". Two snapshots compare
    // equal only when nothing was added, removed, re-permissioned or rewritten.
    std::map<std::string, std::string> result;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        std::ostringstream description;
        // `symlink_status` describes the link itself rather than what it points to, so a
        // retargeted link shows as a change.
        auto status = entry.symlink_status();
        description << static_cast<int>(status.type()) << ' ' << static_cast<unsigned>(status.permissions()) << ' ';
        if (entry.is_symlink())
            description << std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_regular_file()) {
            std::ifstream in(entry.path(), std::ios::binary);
            description << in.rdbuf();
        }
        result[std::filesystem::relative(entry.path(), folder).string()] = description.str();
    }
    return result;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

inline void writeFile(const std::filesystem::path& path, std::string_view content) {
    // `trunc` replaces any earlier content, so shorter text leaves no old tail behind.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

inline std::string fileURL(const std::filesystem::path& path) { return "file://" + path.string(); }

} // namespace kivo::test

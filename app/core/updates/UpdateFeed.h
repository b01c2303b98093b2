#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kivo {

namespace platform {
class Bundle;
}

// A failure of a check or an install; what() is the text the user sees.
class UpdateError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// The texts of the failures, one per check.
namespace updateErrors {
inline constexpr const char* feedUnavailable = "The update information could not be loaded.";
inline constexpr const char* feedInvalid = "The update information is not valid.";
inline constexpr const char* wrongApplication = "The update is for a different application.";
inline constexpr const char* notNewer = "The update is not newer than the installed version.";
inline constexpr const char* tooLarge = "The update is too large.";
inline constexpr const char* insecureAddress = "The update's download address is not secure.";
inline constexpr const char* downloadFailed = "The update could not be downloaded.";
inline constexpr const char* badSignature = "The update's signature is not valid.";
inline constexpr const char* badArchive = "The update archive could not be unpacked.";
inline constexpr const char* installFailed = "The update could not be installed.";
} // namespace updateErrors

// The bundle's information-file keys that turn updates on: the feed's address and the base64 text of
// the Ed25519 public key that signs the archives.
inline constexpr const char* updateFeedURLKey = "KIVOUpdateFeedURL";
inline constexpr const char* updatePublicKeyKey = "KIVOUpdatePublicKey";

// The largest archive kivo downloads; the whole archive is held in memory while its signature is checked.
inline constexpr std::uint64_t maxUpdateSize = 256ull * 1024 * 1024;
// The feed is one small JSON object.
inline constexpr std::uint64_t maxFeedSize = 64 * 1024;

using UpdatePublicKey = std::array<unsigned char, 32>;

struct UpdateConfiguration {
    std::string feedURL;
    UpdatePublicKey publicKey{};
};

// The feed and key from the bundle's information file. Nothing (updates off) unless both are non-blank
// text, the feed is an absolute https: or file: address and the key decodes to 32 bytes.
std::optional<UpdateConfiguration> updateConfiguration(const platform::Bundle& bundle);

// The feed is one JSON object describing the newest release:
//
//   {
//     "version": "42",                    build version, compared with the installed "CFBundleVersion"
//                                         as dot-separated decimal numbers ("1.10" > "1.9")
//     "displayVersion": "2.1",            the version shown to the user
//     "bundleIdentifier": "com.kivokit.app",
//     "url": "https://…/kivo-2.1.tar.gz", the archive: absolute https: (file: only under a file: feed)
//     "size": 31457280,                   the archive's exact length in bytes, at most maxUpdateSize
//     "signature": "…"                    base64 of the Ed25519 signature of the archive's bytes
//   }
//
// The archive (tar or zip, optionally compressed) holds one top-level folder, the new "<name>.app",
// whose information file must carry the same identifier and version. Other keys are ignored.
struct UpdateItem {
    std::string version;
    std::string displayVersion;
    std::string bundleIdentifier;
    std::string url;
    std::uint64_t size = 0;
    std::string signature;
};

// Throws UpdateError(feedInvalid) for text that is not such an object.
UpdateItem parseUpdateFeed(std::string_view text);

// Dot-separated decimal versions: negative, zero or positive like a three-way comparison; components
// missing on one side count as 0. Nothing when either is not such a version.
std::optional<int> compareVersions(std::string_view a, std::string_view b);

// What the installed application is, as the checks see it.
struct InstalledApplication {
    std::string bundleIdentifier;
    std::string version; // "CFBundleVersion"; "0" when it has none
};

// The checks on a feed item before anything is downloaded, unpacked or installed: ours, newer, bounded,
// fetched over https: (file: only under a file: feed). Throws the failing check's UpdateError.
// notNewer is reported separately by isNewer, since an older release is no update rather than an error.
void checkUpdateItem(const UpdateItem& item, const InstalledApplication& installed, const std::string& feedURL);
bool isNewer(const UpdateItem& item, const InstalledApplication& installed);

} // namespace kivo

/*
 * Validates update information in the order a check needs it. updateConfiguration reads the feed
 * address and public key from the bundle, and parseUpdateFeed turns the feed's JSON into an
 * UpdateItem. checkUpdateItem rejects a foreign, empty, oversized or insecurely addressed release,
 * and isNewer compares build versions. Versions are compared as lists of decimal components parsed
 * by versionParts. Addresses are classified by schemeOf, which the configuration and the item
 * checks share.
 */
#include "core/updates/UpdateFeed.h"

#include "common/Json.h"
#include "core/updates/UpdateSignature.h"
#include "platform/services/Bundle.h"

#include <QString>
#include <QUrl>

#include <algorithm>
#include <cctype>
#include <vector>

namespace kivo {

namespace {

std::string trimmed(const std::string& text) {
    auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
    auto begin = std::find_if_not(text.begin(), text.end(), isSpace);
    auto end = std::find_if_not(text.rbegin(), text.rend(), isSpace).base();
    // Empty or all-blank text gives an empty string, which has no scheme and so fails schemeOf.
    return begin < end ? std::string(begin, end) : std::string();
}

enum class Scheme { https, file, other };

Scheme schemeOf(const std::string& address) {
    QUrl url(QString::fromStdString(address), QUrl::StrictMode);
    // Anything without a scheme is relative and rejected. https: also needs a host, and file:
    // needs a non-empty local path.
    if (!url.isValid() || url.isRelative()) return Scheme::other;
    if (url.scheme() == "https" && !url.host().isEmpty()) return Scheme::https;
    if (url.scheme() == "file" && url.isLocalFile() && !url.path().isEmpty()) return Scheme::file;
    return Scheme::other;
}

std::optional<std::vector<std::uint64_t>> versionParts(std::string_view text) {
    std::vector<std::uint64_t> parts;
    std::size_t start = 0;
    for (;;) {
        auto end = text.find('.', start);
        auto part = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        // Empty components, as in "1..2", "1." or "", fail. So do components over nine digits,
        // which keeps each value below 10^9 so the accumulation cannot overflow.
        if (part.empty() || part.size() > 9) return std::nullopt;
        std::uint64_t value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') return std::nullopt;
            value = value * 10 + static_cast<std::uint64_t>(c - '0');
        }
        parts.push_back(value);
        if (end == std::string_view::npos) return parts;
        start = end + 1;
    }
}

} // namespace

std::optional<UpdateConfiguration> updateConfiguration(const platform::Bundle& bundle) {
    auto feed = bundle.infoString(updateFeedURLKey);
    auto key = bundle.infoString(updatePublicKeyKey);
    if (!feed || !key) return std::nullopt;
    UpdateConfiguration configuration;
    configuration.feedURL = trimmed(*feed);
    if (schemeOf(configuration.feedURL) == Scheme::other) return std::nullopt;
    auto decoded = decodeUpdatePublicKey(trimmed(*key));
    if (!decoded) return std::nullopt;
    configuration.publicKey = *decoded;
    return configuration;
}

UpdateItem parseUpdateFeed(std::string_view text) {
    nlohmann::json feed;
    try {
        feed = parseJSON(text, 8);
    } catch (const JSONError&) {
        throw UpdateError(updateErrors::feedInvalid);
    }
    auto field = [&](const char* key) {
        auto found = feed.find(key);
        if (found == feed.end() || !found->is_string() || found->get<std::string>().empty())
            throw UpdateError(updateErrors::feedInvalid);
        return found->get<std::string>();
    };
    // Checked before any field is read, so a JSON array or string fails here.
    if (!feed.is_object()) throw UpdateError(updateErrors::feedInvalid);
    UpdateItem item;
    item.version = field("version");
    item.displayVersion = field("displayVersion");
    item.bundleIdentifier = field("bundleIdentifier");
    item.url = field("url");
    item.signature = field("signature");
    auto size = feed.find("size");
    // Only a non-negative JSON integer passes; -1 or 3.5 fails rather than being converted.
    if (size == feed.end() || !size->is_number_unsigned()) throw UpdateError(updateErrors::feedInvalid);
    item.size = size->get<std::uint64_t>();
    // Only the build version must be numeric; displayVersion may be any non-empty text.
    if (!versionParts(item.version)) throw UpdateError(updateErrors::feedInvalid);
    return item;
}

std::optional<int> compareVersions(std::string_view a, std::string_view b) {
    auto left = versionParts(a);
    auto right = versionParts(b);
    if (!left || !right) return std::nullopt;
    for (std::size_t i = 0; i < std::max(left->size(), right->size()); ++i) {
        auto l = i < left->size() ? (*left)[i] : 0;
        auto r = i < right->size() ? (*right)[i] : 0;
        // Missing components count as 0, so "1.0" equals "1", and "1.10" is newer than "1.9"
        // because 10 > 9.
        if (l != r) return l < r ? -1 : 1;
    }
    return 0;
}

void checkUpdateItem(const UpdateItem& item, const InstalledApplication& installed, const std::string& feedURL) {
    if (item.bundleIdentifier != installed.bundleIdentifier) throw UpdateError(updateErrors::wrongApplication);
    if (item.size == 0 || item.size > maxUpdateSize) throw UpdateError(updateErrors::tooLarge);
    auto scheme = schemeOf(item.url);
    // A file: archive is accepted only when the feed itself is file:, and an http: archive never
    // passes.
    bool allowed = scheme == Scheme::https || (scheme == Scheme::file && schemeOf(feedURL) == Scheme::file);
    if (!allowed) throw UpdateError(updateErrors::insecureAddress);
}

bool isNewer(const UpdateItem& item, const InstalledApplication& installed) {
    // An installed version that cannot be read never blocks an update of a readable one.
    auto order = compareVersions(item.version, installed.version);
    // When either side cannot be read, the item is measured against "0". So "2" counts as newer,
    // "0.0" does not, and an unreadable item version gives false.
    if (!order) return compareVersions(item.version, "0").value_or(0) > 0;
    return *order > 0;
}

} // namespace kivo

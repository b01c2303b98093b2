/*
 * Checks the three update-feed checks through their results and the errors they throw.
 * `parseUpdateFeed` turns feed JSON into an `UpdateItem` and ignores unknown keys such as "notes".
 * `compareVersions` orders dot-separated numeric versions, or gives no order for malformed ones.
 * `checkUpdateItem` accepts a release only when its address scheme suits the feed's own scheme,
 * its identifier matches the installed application exactly and its size is in bounds. Every
 * refusal surfaces as an `UpdateError` whose text is one of the `updateErrors` constants.
 */
#include "core/updates/UpdateFeed.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace kivo {
namespace {

// A feed that parses; each invalid case below is a copy of it with exactly one change, so the
// failure can only come from that change.
nlohmann::json validFeed() {
    return {{"version", "2.0.1"},
            {"displayVersion", "2.1"},
            {"bundleIdentifier", "com.kivokit.app"},
            {"url", "https://updates.example/kivo.tar.gz"},
            {"size", 1234},
            {"signature", "c2lnbmF0dXJl"},
            {"notes", "ignored"}};
}

TEST(UpdateFeed, ReadsTheReleaseAndRefusesAnythingElseAsInvalid) {
    auto item = parseUpdateFeed(validFeed().dump());
    EXPECT_EQ(item.version, "2.0.1");
    EXPECT_EQ(item.displayVersion, "2.1");
    EXPECT_EQ(item.bundleIdentifier, "com.kivokit.app");
    EXPECT_EQ(item.url, "https://updates.example/kivo.tar.gz");
    // The `u` suffix matches an unsigned size field and keeps the comparison free of sign
    // warnings.
    EXPECT_EQ(item.size, 1234u);
    EXPECT_EQ(item.signature, "c2lnbmF0dXJl");

    // Starts with two inputs that are not a JSON object at all: truncated text and a valid array.
    std::vector<std::pair<std::string, std::string>> invalid{
        {"not JSON", "{ \"version\": "},
        {"an array", "[]"},
    };
    // For each of the six required keys, adds two cases: the key removed, and its value replaced
    // by an array. Six keys times two gives twelve cases.
    for (const char* key : {"version", "displayVersion", "bundleIdentifier", "url", "size", "signature"}) {
        auto missing = validFeed();
        missing.erase(key);
        invalid.emplace_back(std::string("no ") + key, missing.dump());
        auto wrongType = validFeed();
        wrongType[key] = nlohmann::json::array();
        invalid.emplace_back(std::string("a list for ") + key, wrongType.dump());
    }
    // A version must be dot-separated runs of decimal digits. Empty text, a letter, an empty part
    // between dots, a trailing dot and a leading sign are all refused.
    for (auto [name, value] : std::vector<std::pair<std::string, nlohmann::json>>{{"empty version", ""},
                                                                                  {"letters in the version", "2.0b"},
                                                                                  {"an empty part", "2..1"},
                                                                                  {"a trailing dot", "2."},
                                                                                  {"a sign", "-2"}}) {
        auto feed = validFeed();
        feed["version"] = value;
        invalid.emplace_back(name, feed.dump());
    }
    // The size must be a non-negative JSON integer. -1, 1.5 and the numeral as a string all fail.
    for (auto [name, value] : std::vector<std::pair<std::string, nlohmann::json>>{
             {"a negative size", -1}, {"a fractional size", 1.5}, {"a size as text", "1234"}}) {
        auto feed = validFeed();
        feed["size"] = value;
        invalid.emplace_back(name, feed.dump());
    }
    // Each case must throw. The trace names the case, so a failure shows which mutation was let
    // through.
    for (const auto& [name, text] : invalid) {
        SCOPED_TRACE(name);
        try {
            parseUpdateFeed(text);
            // Reached only when parsing returned normally.
            ADD_FAILURE() << "accepted";
        } catch (const UpdateError& error) {
            // Compares the message text, so every kind of malformation must map to the single
            // `feedInvalid` error.
            EXPECT_STREQ(error.what(), updateErrors::feedInvalid);
        }
    }
}

TEST(UpdateFeed, VersionsCompareAsDotSeparatedNumbers) {
    struct Case {
        const char* a;
        const char* b;
        // Sign of a against b: 1, 0 or -1. An empty optional means the pair cannot be compared.
        std::optional<int> order;
    };
    // Parts compare as numbers, not text: "1.10" beats "1.9" because 10 > 9. Missing parts count
    // as zero, so "1.0" equals "1" and "1.0.1" beats "1". Leading zeros are allowed, so "010" is
    // ten and beats 9. A malformed side on either end, or a ten-digit part, gives no order.
    for (const Case& c : std::vector<Case>{{"2", "1", 1},
                                           {"1.10", "1.9", 1},
                                           {"1.0", "1", 0},
                                           {"1.0.1", "1", 1},
                                           {"0.9", "1", -1},
                                           {"010", "9", 1},
                                           {"1.a", "1", std::nullopt},
                                           {"", "1", std::nullopt},
                                           {"1", "1234567890", std::nullopt}}) {
        SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
        EXPECT_EQ(compareVersions(c.a, c.b), c.order);
    }
}

// https: is allowed under any feed, while file: is allowed only under a file: feed. http:, ftp:
// and relative addresses are refused. The size must lie in 1..maxUpdateSize inclusive, so 0 is
// refused as `tooLarge` too.
TEST(UpdateFeed, AReleaseMustBeOursBoundedAndFetchedSafely) {
    InstalledApplication installed{"com.kivokit.app", "1"};
    const std::string httpsFeed = "https://updates.example/feed.json";
    const std::string fileFeed = "file:///srv/updates/feed.json";
    struct Case {
        std::string name;
        std::string feed;
        std::string url;
        std::string identifier;
        std::uint64_t size;
        const char* error; // nothing: accepted
    };
    for (const Case& c : std::vector<Case>{
             {"https: under https:", httpsFeed, "https://cdn.example/kivo.tar.gz", "com.kivokit.app", 10, nullptr},
             {"https: under file:", fileFeed, "https://cdn.example/kivo.tar.gz", "com.kivokit.app", 10, nullptr},
             {"file: under file:", fileFeed, "file:///srv/updates/kivo.tar.gz", "com.kivokit.app", 10, nullptr},
             {"the largest size", httpsFeed, "https://cdn.example/k.tgz", "com.kivokit.app", maxUpdateSize, nullptr},
             {"file: under https:", httpsFeed, "file:///tmp/kivo.tar.gz", "com.kivokit.app", 10,
              updateErrors::insecureAddress},
             {"http:", httpsFeed, "http://cdn.example/kivo.tar.gz", "com.kivokit.app", 10,
              updateErrors::insecureAddress},
             {"a relative address", fileFeed, "kivo.tar.gz", "com.kivokit.app", 10, updateErrors::insecureAddress},
             {"another scheme", httpsFeed, "ftp://cdn.example/kivo.tar.gz", "com.kivokit.app", 10,
              updateErrors::insecureAddress},
             {"another application", httpsFeed, "https://cdn.example/k.tgz", "com.kivokit.app.next", 10,
              updateErrors::wrongApplication},
             {"no size", httpsFeed, "https://cdn.example/k.tgz", "com.kivokit.app", 0, updateErrors::tooLarge},
             {"beyond the bound", httpsFeed, "https://cdn.example/k.tgz", "com.kivokit.app", maxUpdateSize + 1,
              updateErrors::tooLarge},
         }) {
        SCOPED_TRACE(c.name);
        // Only identifier, address and size vary between cases; the other fields are fixed valid
        // values.
        UpdateItem item;
        item.version = "2";
        item.displayVersion = "2";
        item.bundleIdentifier = c.identifier;
        item.url = c.url;
        item.size = c.size;
        item.signature = "c2ln";
        try {
            checkUpdateItem(item, installed, c.feed);
            EXPECT_EQ(c.error, nullptr) << "accepted";
        } catch (const UpdateError& error) {
            // A throw in a case expected to pass stops that case and reports the thrown message.
            ASSERT_NE(c.error, nullptr) << error.what();
            EXPECT_STREQ(error.what(), c.error);
        }
    }
}

} // namespace
} // namespace kivo

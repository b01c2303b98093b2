/*
 * Tests how display names are chosen and kept. displayName prefers a screen name given for the
 * record's id, then a cached name for the record's identity, then a fallback that depends on the
 * builtin flag. cacheDisplayNames stores screen names in a cache that persists in the standard
 * user defaults under displayNamesDefaultsKey. The fixture resets the in-memory cache before and
 * after each test, so each test starts from what the defaults hold.
 */
#include "displays/DisplayNames.h"

#include "platform/services/DisplayServer.h"
#include "platform/services/UserDefaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {
using platform::DefaultValue;

class DisplayNamesTest : public ::testing::Test {
  protected:
    void SetUp() override { resetDisplayNameCache(); }
    void TearDown() override { resetDisplayNameCache(); }

    // Every record shares one vendor and model, so identities differ only by the builtin flag and
    // the serial.
    static DisplayRecord record(std::uint32_t id, bool builtin, std::uint32_t serial = 0) {
        DisplayRecord r;
        r.id = id;
        r.builtin = builtin;
        r.vendor = 1552;
        r.model = 41234;
        r.serial = serial;
        return r;
    }

    std::optional<DefaultValue> stored() const {
        return platform::UserDefaults::standard().object(displayNamesDefaultsKey);
    }

    test::TempMachine machine;
};

TEST_F(DisplayNamesTest, ScreenNameThenCacheThenFallbacks) {
    auto external = record(7, false);
    auto builtIn = record(7, true);
    // Fallbacks: "Display" plus the id for externals, a fixed name for built-in panels.
    EXPECT_EQ(displayName(external, {}), "Display 7");
    EXPECT_EQ(displayName(builtIn, {}), "Built-in Display");
    EXPECT_EQ(displayName(external, {{3, "Other"}, {7, "Desk Monitor"}}), "Desk Monitor");

    cacheDisplayNames({external}, {{7, "Desk Monitor"}});
    EXPECT_EQ(displayName(external, {}), "Desk Monitor");
    EXPECT_EQ(displayName(builtIn, {}), "Built-in Display"); // another name-cache key
    // A screen name given now wins over the cached one.
    EXPECT_EQ(displayName(external, {{7, "Renamed"}}), "Renamed");
}

TEST_F(DisplayNamesTest, NamesSurviveIntoALaterRunAndAreNeverRemoved) {
    auto external = record(7, false, 77);
    cacheDisplayNames({external, record(1, true)}, {{7, "Desk Monitor"}, {1, "Laptop Panel"}});
    auto value = stored();
    ASSERT_TRUE(value);
    ASSERT_EQ(value->type(), DefaultValue::Type::dictionary);
    // Stored keys join the builtin flag, vendor, model and serial with hyphens; the display id is
    // not part of them.
    EXPECT_EQ(value->asDictionary().at("false-1552-41234-77").asString(), "Desk Monitor");
    EXPECT_EQ(value->asDictionary().at("true-1552-41234-0").asString(), "Laptop Panel");

    resetDisplayNameCache(); // a new run reads the user defaults
    auto later = external;
    later.id = 9; // listed under another ID while offline
    // The id differs but the identity does not, so the cached name is still found.
    EXPECT_EQ(displayName(later, {}), "Desk Monitor");
    // A later call that lacks the external keeps its entry rather than dropping it.
    cacheDisplayNames({record(1, true)}, {});
    EXPECT_EQ(displayNameCache().size(), 2u);
}

TEST_F(DisplayNamesTest, WritesOnlyWhenSomethingChanged) {
    auto external = record(7, false);
    cacheDisplayNames({external}, {{7, "Desk Monitor"}});
    int writes = 0;
    // Counts only changes to the names key; the returned observation must stay alive for the
    // counting to continue.
    auto observation = platform::UserDefaults::standard().observe([&](const std::string& key) {
        if (key == displayNamesDefaultsKey) ++writes;
    });
    // The same name again, and a name for a screen with no record, both leave the defaults
    // unwritten.
    cacheDisplayNames({external}, {{7, "Desk Monitor"}});
    cacheDisplayNames({external}, {{8, "No record for this screen"}});
    EXPECT_EQ(writes, 0);
    cacheDisplayNames({external}, {{7, "Renamed"}});
    EXPECT_EQ(writes, 1);
}

TEST_F(DisplayNamesTest, AStoredValueOfAnotherShapeStartsEmptyAndIsReplaced) {
    // A plain string, a dictionary with a non-string value, and a dictionary with one good entry
    // beside a bad one. Each is refused whole, so even the good entry is not loaded.
    const std::vector<DefaultValue> malformed = {
        DefaultValue::string("Desk Monitor"),
        DefaultValue::dictionary({{"false-1552-41234-0", DefaultValue::integer(4)}}),
        DefaultValue::dictionary(
            {{"false-1552-41234-0", DefaultValue::string("A")}, {"x", DefaultValue::boolean(true)}}),
    };
    for (const auto& value : malformed) {
        platform::UserDefaults::standard().set(displayNamesDefaultsKey, value);
        resetDisplayNameCache();
        EXPECT_TRUE(displayNameCache().empty());
        EXPECT_EQ(displayName(record(7, false), {}), "Display 7");
    }
    // The first write replaces the malformed value with a one-entry dictionary.
    cacheDisplayNames({record(7, false)}, {{7, "Desk Monitor"}});
    ASSERT_EQ(stored()->type(), DefaultValue::Type::dictionary);
    EXPECT_EQ(stored()->asDictionary().size(), 1u);
}

TEST_F(DisplayNamesTest, ScreensOfTheMachine) {
    auto screens = currentScreenNames();
    ASSERT_EQ(screens.size(), 2u);
    EXPECT_EQ(screens[0].number, platform::defaultBuiltInDisplayID);
    // Called without screen names, displayName still gives the name the machine lists for its
    // external display.
    EXPECT_EQ(displayName(record(platform::defaultExternalDisplayID, false)), screens[1].localizedName);
}

} // namespace
} // namespace kivo

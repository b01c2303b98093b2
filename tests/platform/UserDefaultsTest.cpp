#include "platform/services/UserDefaults.h"
#include "platform/core/StateStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kivo::platform {
namespace {

TEST(UserDefaults, EveryTypeRoundTripsAndAWrongTypeReadsAsAbsent) {
    test::TempMachine machine;
    UserDefaults defaults("com.kivokit.test");
    std::vector<std::pair<std::string, DefaultValue>> values = {
        {"b", DefaultValue::boolean(true)},
        {"i", DefaultValue::integer(-3)},
        {"d", DefaultValue::real(0.25)},
        {"f", DefaultValue::float32(1.5f)},
        {"s", DefaultValue::string("light")},
        {"data", DefaultValue::data({0x00, 0xAC, 0xFF})},
        {"a", DefaultValue::array({DefaultValue::integer(1), DefaultValue::string("x")})},
        {"dict", DefaultValue::dictionary({{"k", DefaultValue::boolean(false)}})},
        {"nan", DefaultValue::real(std::nan(""))},
    };
    for (const auto& [key, value] : values) defaults.set(key, value);
    UserDefaults again("com.kivokit.test");
    for (const auto& [key, value] : values) {
        auto read = again.object(key);
        ASSERT_TRUE(read) << key;
        EXPECT_EQ(read->type(), value.type()) << key;
        if (key != "nan") {
            EXPECT_EQ(*read, value) << key;
        }
    }
    EXPECT_TRUE(std::isnan(again.object("nan")->asDouble()));
    EXPECT_EQ(again.boolean("b"), true);
    EXPECT_FALSE(again.boolean("i"));
    EXPECT_FALSE(again.string("b"));
    EXPECT_EQ(again.number("f"), 1.5);
    EXPECT_EQ(again.number("i"), -3.0);
    EXPECT_FALSE(again.number("s"));
    EXPECT_FALSE(again.integer("missing"));
}

TEST(UserDefaults, ObserversSeeWritesOfTheirDomainOnly) {
    test::TempMachine machine;
    UserDefaults app("com.kivokit.app"), other("com.apple.dock");
    std::vector<std::string> seen;
    auto observation = app.observe([&](const std::string& key) { seen.push_back(key); });
    UserDefaults("com.kivokit.app").set("appearance", DefaultValue::string("dark"));
    other.set("autohide", DefaultValue::boolean(true));
    app.remove("appearance");
    app.remove("appearance"); // nothing removed, nothing to tell
    EXPECT_EQ(seen, (std::vector<std::string>{"appearance", "appearance"}));
    observation.reset();
    app.set("theme", DefaultValue::string("standard"));
    EXPECT_EQ(seen.size(), 2u);
}

TEST(UserDefaults, DamagedStoredValueReadsAsAbsent) {
    test::TempMachine machine;
    UserDefaults defaults("com.kivokit.test");
    defaults.set("ok", DefaultValue::integer(1));
    updateState("defaults/com.kivokit.test", [](nlohmann::json& state) { state["bad"] = {{"int", "seven"}}; });
    EXPECT_FALSE(defaults.object("bad"));
    EXPECT_EQ(defaults.integer("ok"), 1);
    EXPECT_EQ(defaults.all().size(), 1u);
}

} // namespace
} // namespace kivo::platform

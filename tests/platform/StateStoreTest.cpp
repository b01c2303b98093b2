#include "platform/core/StateStore.h"
#include "platform/control/MachineControl.h"
#include "platform/core/Machine.h"
#include "platform/core/Paths.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <thread>

namespace kivo::platform {
namespace {

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(StateStore, ConcurrentUpdatesFromManyThreadsLoseNothing) {
    test::TempMachine machine;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 25; ++i)
                updateState("counter", [](nlohmann::json& state) { state["n"] = state.value("n", 0) + 1; });
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(readState("counter")["n"], 100);
}

TEST(StateStore, MalformedFileGivesOneLineErrorNamingItAndIsNotOverwritten) {
    test::TempMachine machine;
    auto file = stateFile(machine.root(), "damaged");
    for (const std::string damaged : {"{\"a\": 1", "[1, 2]", "not json at all"}) {
        std::ofstream(file) << damaged;
        try {
            updateState("damaged", [](nlohmann::json& state) { state["a"] = 2; });
            FAIL() << "no error for " << damaged;
        } catch (const MachineError& error) {
            std::string message = error.what();
            EXPECT_NE(message.find(file.string()), std::string::npos) << message;
            EXPECT_EQ(message.find('\n'), std::string::npos) << message;
        }
        EXPECT_EQ(fileText(file), damaged);
    }
}

// Machine files may be edited by hand: a field of another type, a number that does not fit and any field
// of something that is not an object read as nothing; an integer field drops a fraction.
TEST(StateStore, TypedFieldsReadWhatFitsAndNothingElse) {
    const auto state = nlohmann::json::parse(R"({"flag": true, "text": "a", "small": 7, "negative": -1,
        "wide": 300, "fraction": 2.9, "huge": 18446744073709551615, "far": 1e300, "word": "7",
        "nested": {"x": 1}, "list": [1]})");
    EXPECT_EQ(booleanField(state, "flag"), true);
    EXPECT_EQ(booleanField(state, "small"), std::nullopt);
    EXPECT_TRUE(booleanField(state, "missing", true));
    EXPECT_EQ(stringField(state, "text"), "a");
    EXPECT_EQ(stringField(state, "small", "fallback"), "fallback");
    EXPECT_EQ(numberField(state, "fraction"), 2.9);
    EXPECT_EQ(numberField(state, "small"), 7.0);
    EXPECT_EQ(numberField(state, "word", -1.0), -1.0);

    using std::nullopt;
    struct Case {
        const char* key;
        std::optional<std::int64_t> asInt64;
        std::optional<std::uint8_t> asByte;
        std::optional<std::uint32_t> asUnsigned;
    };
    for (const auto& [key, asInt64, asByte, asUnsigned] : std::vector<Case>{
             {"small", 7, 7, 7},
             {"negative", -1, nullopt, nullopt},
             {"wide", 300, nullopt, 300},
             {"fraction", 2, 2, 2},
             {"huge", nullopt, nullopt, nullopt},
             {"far", nullopt, nullopt, nullopt},
             {"word", nullopt, nullopt, nullopt},
             {"flag", nullopt, nullopt, nullopt},
             {"missing", nullopt, nullopt, nullopt},
         }) {
        EXPECT_EQ(integerField<std::int64_t>(state, key), asInt64) << key;
        EXPECT_EQ(integerField<std::uint8_t>(state, key), asByte) << key;
        EXPECT_EQ(integerField<std::uint32_t>(state, key), asUnsigned) << key;
    }
    EXPECT_EQ(integerField<std::uint64_t>(state, "huge"), 18446744073709551615ull);
    EXPECT_EQ(integerField<int>(state, "negative", 5), -1);
    EXPECT_EQ(integerField<unsigned>(state, "negative", 5), 5u);

    EXPECT_EQ(objectField(state, "nested")["x"], 1);
    EXPECT_EQ(objectField(state, "list"), nlohmann::json::object());
    EXPECT_EQ(arrayField(state, "list").size(), 1u);
    EXPECT_EQ(arrayField(state, "nested"), nlohmann::json::array());

    for (const auto& notAnObject : {nlohmann::json::array({1}), nlohmann::json("text"), nlohmann::json()}) {
        EXPECT_EQ(booleanField(notAnObject, "flag"), std::nullopt);
        EXPECT_EQ(integerField<int>(notAnObject, "small"), std::nullopt);
        EXPECT_EQ(objectField(notAnObject, "nested"), nlohmann::json::object());
    }
}

TEST(Machine, DefaultMachineIsCreatedOnFirstUseAndResetRecreatesIt) {
    test::TempFolder folder;
    auto root = folder.path() / "nested" / "machine";
    setenv("KIVO_PLATFORM_ROOT", root.c_str(), 1);
    EXPECT_EQ(machineRoot(), root);
    EXPECT_TRUE(std::filesystem::exists(root / "machine.json"));
    EXPECT_TRUE(readState("permissions")["accessibility"].get<bool>());
    updateState("permissions", [](nlohmann::json& state) { state["accessibility"] = false; });
    resetMachine(root, true);
    EXPECT_FALSE(readState("permissions")["accessibility"].get<bool>());
    resetMachine(root, false);
    EXPECT_TRUE(readState("permissions")["accessibility"].get<bool>());
    unsetenv("KIVO_PLATFORM_ROOT");
}

TEST(Paths, PlatformPathsResolveInsideTheMachineAndNothingElseRuns) {
    test::TempMachine machine;
    EXPECT_EQ(resolvePlatformPath("/usr/bin/pmset"), machine.root() / "fs/usr/bin/pmset");
    EXPECT_EQ(resolvePlatformPath("/Volumes/Disk/kivo.app"), machine.root() / "fs/Volumes/Disk/kivo.app");
    EXPECT_EQ(resolvePlatformPath("/tmp/x"), std::filesystem::path("/tmp/x"));
    EXPECT_EQ(platformPathOf(machine.root() / "fs/Applications/kivo.app"), "/Applications/kivo.app");
    EXPECT_FALSE(platformPathOf("/tmp/elsewhere"));
    EXPECT_EQ(applicationSupportPlatformPath(), "/Users/alex/Library/Application Support");

    // A fake command of the machine resolves; a host command the machine lacks is not found.
    ASSERT_TRUE(resolveExecutable("/usr/bin/defaults"));
    EXPECT_EQ(*resolveExecutable("/usr/bin/defaults"), machine.root() / "fs/usr/bin/defaults");
    EXPECT_FALSE(resolveExecutable("/usr/bin/env"));
    EXPECT_FALSE(resolveExecutable("/bin/sh"));
}

} // namespace
} // namespace kivo::platform

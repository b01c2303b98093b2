#include "platform/core/StateStore.h"
#include "platform/control/MachineControl.h"
#include "platform/core/Journal.h"
#include "platform/core/Machine.h"
#include "platform/core/Paths.h"
#include "platform/services/UserDefaults.h"
#include "support/TestSupport.h"
#include "support/ToolProcess.h"

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <variant>

namespace kivo::platform {
namespace {

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Threads of one test taking turns at a lock: on a busy machine, or an instrumented build, one of them can
// wait past the one-second bound for a lock another process holds, which here would only measure speed.
// A minute still ends a hang.
struct TurnsAtTheLockBoundOnlyAHang {
    std::chrono::milliseconds previous = FileLock::waitBound();
    TurnsAtTheLockBoundOnlyAHang() { FileLock::setWaitBound(std::chrono::minutes(1)); }
    ~TurnsAtTheLockBoundOnlyAHang() { FileLock::setWaitBound(previous); }
    TurnsAtTheLockBoundOnlyAHang(const TurnsAtTheLockBoundOnlyAHang&) = delete;
    TurnsAtTheLockBoundOnlyAHang& operator=(const TurnsAtTheLockBoundOnlyAHang&) = delete;
};

TEST(StateStore, ConcurrentUpdatesFromManyThreadsLoseNothing) {
    test::TempMachine machine;
    TurnsAtTheLockBoundOnlyAHang bound;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 25; ++i)
                updateState("counter", [](nlohmann::json& state) { state["n"] = state.value("n", 0) + 1; });
        });
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(readState("counter")["n"], 100);
}

// The change count is what the tests count state writes by: one a store write, in this process or another,
// and none for another service's write or a change by hand. Counters that cannot be read count nothing,
// which a counting test hears of.
TEST(StateStore, EachStoreWriteOfAServiceAddsOneToItsChangeCount) {
    test::TempMachine machine;
    const std::string service = "defaults/com.kivokit.test";
    auto count = [&] { return stateChangeCount(machine.root(), service); };
    const auto before = count();
    ASSERT_TRUE(before);
    test::StateWrites writes(machine.root(), service);
    updateState(machine.root(), service, [](nlohmann::json& state) { state["n"] = 1; });
    EXPECT_EQ(count(), *before + 1);
    auto written = test::runSim({"defaults", "write", "com.kivokit.test", "level", "-int", "2"});
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(count(), *before + 2);
    updateState(machine.root(), "workspace", [](nlohmann::json& state) { state["n"] = 1; });
    std::ofstream(stateFile(machine.root(), service)) << "{}";
    EXPECT_EQ(count(), *before + 2);
    EXPECT_EQ(writes.count(), 2);

    std::filesystem::remove(machine.root() / stateChangeCountersName);
    std::filesystem::create_directory(machine.root() / stateChangeCountersName);
    EXPECT_EQ(count(), std::nullopt);
    EXPECT_THROW(writes.count(), std::runtime_error);
}

// The parsed document is kept while the file stays the same, and every change is seen however it was
// made: by the store in another process, in place by anyone, with the same size, within one tick of
// the file system's clock, or by a file put in its place.
TEST(StateStore, AReadParsesAgainOnlyWhenTheFileChangedWhoeverChangedIt) {
    test::TempMachine machine;
    UserDefaults defaults("com.kivokit.test");
    defaults.set("level", DefaultValue::integer(1));
    auto first = readStateSnapshot("defaults/com.kivokit.test");
    EXPECT_EQ(readStateSnapshot("defaults/com.kivokit.test").get(), first.get());
    EXPECT_EQ(defaults.integer("level"), 1);

    // The store's own write, from another process, between two reads.
    auto written = test::runSim({"defaults", "write", "com.kivokit.test", "level", "-int", "2"});
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(defaults.integer("level"), 2);
    EXPECT_NE(readStateSnapshot("defaults/com.kivokit.test").get(), first.get());

    // Writes in place with the same size, back to back: the stamps can be alike, the bytes are not.
    const auto file = stateFile(machine.root(), "defaults/com.kivokit.test");
    for (int level = 3; level <= 9; ++level) {
        std::ofstream(file) << "{\"level\": {\"int\": " << level << "}}";
        EXPECT_EQ(defaults.integer("level"), level);
    }

    // Another process writing in place, and a file renamed into place.
    auto shell = test::runProcess("/bin/sh", {"-c", "printf '{\"level\": {\"int\": 4}}' > \"$0\"", file.string()});
    ASSERT_EQ(shell.status, 0) << shell.err;
    EXPECT_EQ(defaults.integer("level"), 4);
    std::ofstream(file.string() + ".new") << "{\"level\": {\"int\": 5}}";
    std::filesystem::rename(file.string() + ".new", file);
    EXPECT_EQ(defaults.integer("level"), 5);

    std::filesystem::remove(file);
    EXPECT_EQ(defaults.integer("level"), std::nullopt);
}

// A held reader sees a store write at once, from this process or another, a reset and a damaged file set
// aside; a hand edit waits for its interval. Without the change counters it looks every time.
TEST(StateStore, AHeldReaderSeesEveryStoreWriteAtOnceAndOtherChangesAfterItsInterval) {
    test::TempMachine machine;
    const std::string service = "defaults/com.kivokit.test";
    const auto file = stateFile(machine.root(), service);
    UserDefaults defaults("com.kivokit.test");
    auto level = [](StateReader& reader) { return objectField(*reader.read(), "level").value("int", -1); };

    StateReader reader(machine.root(), service, std::chrono::hours(1));
    EXPECT_EQ(level(reader), -1);
    defaults.set("level", DefaultValue::integer(1));
    EXPECT_EQ(level(reader), 1);
    const auto* first = reader.read().get();
    EXPECT_EQ(reader.read().get(), first);

    auto written = test::runSim({"defaults", "write", "com.kivokit.test", "level", "-int", "2"});
    ASSERT_EQ(written.status, 0) << written.err;
    EXPECT_EQ(level(reader), 2);

    std::ofstream(file) << "{\"level\": {\"int\": 3}}";
    EXPECT_EQ(level(reader), 2);
    StateReader eager(machine.root(), service, std::chrono::milliseconds(0));
    EXPECT_EQ(level(eager), 3);

    std::ofstream(file) << "{\"level\": ";
    EXPECT_THROW(eager.read(), DamagedStateError);
    ASSERT_TRUE(keepDamagedStateAside(machine.root(), service));
    EXPECT_EQ(level(reader), -1);

    defaults.set("level", DefaultValue::integer(4));
    EXPECT_EQ(level(reader), 4);
    resetMachine(machine.root(), false);
    EXPECT_EQ(level(reader), -1);

    // A folder in the counters' place: every read looks at the file.
    std::filesystem::remove(machine.root() / stateChangeCountersName);
    std::filesystem::create_directory(machine.root() / stateChangeCountersName);
    StateReader uncounted(machine.root(), service, std::chrono::hours(1));
    EXPECT_EQ(level(uncounted), -1);
    std::ofstream(file) << "{\"level\": {\"int\": 5}}";
    EXPECT_EQ(level(uncounted), 5);
}

// Every process counts in and reads the counters; a counters file cut short by hand faults none of them, and
// every write is still seen at once: by a reader held across the cut, after a write in this process, one by
// a batch of commands that started before the cut, and a reset.
TEST(StateStore, ACountersFileCutShortFaultsNoProcessAndEveryWriteIsStillSeen) {
    test::TempMachine machine;
    const std::string service = "defaults/com.kivokit.test";
    const auto counters = machine.root() / stateChangeCountersName;
    UserDefaults defaults("com.kivokit.test");
    auto level = [](StateReader& reader) { return objectField(*reader.read(), "level").value("int", -1); };
    StateReader reader(machine.root(), service, std::chrono::hours(1));

    defaults.set("level", DefaultValue::integer(1));
    EXPECT_EQ(level(reader), 1);
    const auto whole = std::filesystem::file_size(counters);
    test::ToolProcess batch(test::simPath().string(), {"batch"});
    batch.send("defaults write com.kivokit.test level -int 2\n");
    ASSERT_TRUE(test::waitUntil([&] { return level(reader) == 2; }));

    for (const std::uintmax_t size : {std::uintmax_t{0}, std::uintmax_t{1}, whole / 2}) {
        SCOPED_TRACE(size);
        std::filesystem::resize_file(counters, size);
        EXPECT_EQ(level(reader), 2);
        defaults.set("level", DefaultValue::integer(3));
        EXPECT_EQ(level(reader), 3);
        EXPECT_EQ(std::filesystem::file_size(counters), whole);

        std::filesystem::resize_file(counters, size);
        batch.send("defaults write com.kivokit.test level -int 4\n");
        EXPECT_TRUE(test::waitUntil([&] { return level(reader) == 4; }));
        defaults.set("level", DefaultValue::integer(2));
        EXPECT_EQ(level(reader), 2);

        std::filesystem::resize_file(counters, size);
        resetMachine(machine.root(), false);
        EXPECT_EQ(level(reader), -1);
        defaults.set("level", DefaultValue::integer(2));
        EXPECT_EQ(level(reader), 2);
    }
    batch.closeInput();
    EXPECT_EQ(batch.exitWithin(test::hangBound), 0);
}

// Every lock of the machine folder is waited for within a bound. Held past it, what needs the lock fails
// (at once while it stays held) and leaves the files as they were, except the change count, which cannot stop a write:
// the write goes through and a held reader still sees it at once. Once the lock is free, everything works again.
TEST(FileLock, AHeldLockFailsWhatNeedsItLeavingTheFilesAsTheyWereUntilItIsFree) {
    test::TempMachine machine;
    const auto& root = machine.root();
    const std::string service = "defaults/com.kivokit.test";
    updateState(service, [](nlohmann::json& state) { state["level"] = 1; });
    auto setLevel = [&](int level) { updateState(service, [&](nlohmann::json& state) { state["level"] = level; }); };
    const auto levelFile = fileText(stateFile(root, service));

    struct Case {
        std::string name;
        std::filesystem::path lockFile;
        std::function<void()> use;
    };
    const std::vector<Case> cases = {
        {"a service's write", stateLockFile(root, service), [&] { setLevel(2); }},
        {"a damaged file set aside", stateLockFile(root, service), [&] { keepDamagedStateAside(root, service); }},
        {"the journal", root / ".events.lock", [&] { postJournalEvent(root, "test.locked", {}); }},
        {"a reset", root / ".create.lock", [&] { resetMachine(root, false); }},
    };
    for (const auto& each : cases) {
        SCOPED_TRACE(each.name);
        const auto journal = fileText(root / "events.jsonl");
        {
            test::HeldStateLock held(each.lockFile);
            EXPECT_THROW(each.use(), MachineError);
            EXPECT_EQ(fileText(stateFile(root, service)), levelFile);
            EXPECT_EQ(fileText(root / "events.jsonl"), journal);
            // A wait after one that ran out has the whole bound: a lock let go during it is taken.
            FileLock::setWaitBound(std::chrono::minutes(1));
            std::thread letGo([&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(50));
                held.release();
            });
            EXPECT_NO_THROW(each.use());
            letGo.join();
        }
        setLevel(1);
    }

    StateReader reader(root, service, std::chrono::hours(1));
    EXPECT_EQ(reader.read()->value("level", 0), 1);
    test::HeldStateLock held(root / stateChangeCountersName);
    setLevel(3);
    EXPECT_EQ(reader.read()->value("level", 0), 3);
    held.release();
    setLevel(4);
    EXPECT_EQ(reader.read()->value("level", 0), 4);
}

// Threads reading while others write see whole documents, each at least as new as the last they saw.
TEST(StateStore, ReadsFromManyThreadsWhileOthersWriteSeeWholeCurrentDocuments) {
    test::TempMachine machine;
    TurnsAtTheLockBoundOnlyAHang bound;
    updateState("counter", [](nlohmann::json& state) { state = {{"n", 0}, {"copy", 0}}; });
    std::atomic<bool> done{false};
    std::atomic<int> torn{0}, backwards{0};
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
        readers.emplace_back([&] {
            int last = 0;
            while (!done) {
                auto state = readStateSnapshot("counter");
                int n = state->value("n", -1);
                if (n != state->value("copy", -2)) ++torn;
                if (n < last) ++backwards;
                last = n;
            }
        });
    std::vector<std::thread> writers;
    for (int t = 0; t < 2; ++t)
        writers.emplace_back([] {
            for (int i = 0; i < 20; ++i)
                updateState("counter", [](nlohmann::json& state) {
                    int n = state.value("n", 0) + 1;
                    state = {{"n", n}, {"copy", n}};
                });
        });
    for (auto& writer : writers) writer.join();
    done = true;
    for (auto& reader : readers) reader.join();
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(backwards, 0);
    EXPECT_EQ(readState("counter")["n"], 40);
}

// A file where a service's folder goes fails reads and writes as any machine file that cannot be used
// does: with a machine error, which every caller is ready for.
TEST(StateStore, AFileWhereAServicesFolderGoesIsAMachineError) {
    test::TempMachine machine;
    const std::string service = "defaults/com.kivokit.test";
    std::filesystem::remove_all(machine.root() / "defaults");
    std::ofstream(machine.root() / "defaults") << "not a folder";
    EXPECT_THROW(readState(service), MachineError);
    EXPECT_THROW(updateState(service, [](nlohmann::json& state) { state["level"] = 1; }), MachineError);
    EXPECT_THROW(keepDamagedStateAside(machine.root(), service), MachineError);
    EXPECT_EQ(fileText(machine.root() / "defaults"), "not a folder");
}

// A FIFO or a device in a state file's place is unreadable at once and left alone; a write does not
// replace it, and it is not set aside as damaged.
TEST(StateStore, AFIFOOrDeviceInAFilesPlaceIsUnreadableAndKept) {
    test::TempMachine machine;
    const auto fifo = stateFile(machine.root(), "piped");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    std::filesystem::create_symlink("/dev/zero", stateFile(machine.root(), "zero"));
    for (const std::string service : {"piped", "zero"}) {
        EXPECT_THROW(readState(service), MachineError) << service;
        EXPECT_THROW(updateState(service, [](nlohmann::json& state) { state["a"] = 1; }), MachineError) << service;
        // Unreadable is not damaged: nothing is set aside.
        EXPECT_THROW(keepDamagedStateAside(machine.root(), service), MachineError) << service;
    }
    struct stat info {};
    ASSERT_EQ(lstat(fifo.c_str(), &info), 0);
    EXPECT_TRUE(S_ISFIFO(info.st_mode));
    EXPECT_TRUE(std::filesystem::is_symlink(stateFile(machine.root(), "zero")));
}

// The store's writers all hold the file's lock, so the next write removes any temporary a killed write
// left behind, however fresh; a link named like one stays.
TEST(StateStore, TheNextWriteRemovesTemporariesAKilledWriteLeft) {
    test::TempMachine machine;
    const auto folder = machine.root() / "defaults";
    std::filesystem::create_directories(folder);
    std::ofstream(folder / ".com.kivokit.app.json.a1B2c3") << "{\"cut\": ";
    std::ofstream(folder / "elsewhere") << "kept";
    std::filesystem::create_symlink(folder / "elsewhere", folder / ".com.kivokit.app.json.Lnk000");
    UserDefaults("com.kivokit.app").set("key", DefaultValue::boolean(true));
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(folder / ".com.kivokit.app.json.a1B2c3")));
    EXPECT_TRUE(std::filesystem::is_symlink(folder / ".com.kivokit.app.json.Lnk000"));
    EXPECT_EQ(fileText(folder / "elsewhere"), "kept");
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

// The next process of the machine: each thread looks at the folder afresh.
std::variant<std::filesystem::path, std::string> rootSeenByANewProcess() {
    std::variant<std::filesystem::path, std::string> seen;
    std::thread([&] {
        try {
            seen = machineRoot();
        } catch (const MachineError& error) {
            seen = std::string(error.what());
        }
    }).join();
    return seen;
}

TEST(Machine, AMachineThatLostItsMarkerIsAnErrorAndOnlyAnEmptyOrHalfMadeFolderIsCreatedAfresh) {
    test::TempMachine machine;
    const auto marker = machine.root() / "machine.json";
    const auto saved = fileText(marker);
    updateState("permissions", [](nlohmann::json& state) { state["accessibility"] = false; });
    const auto permissions = fileText(stateFile(machine.root(), "permissions"));
    for (bool link : {false, true}) {
        SCOPED_TRACE(link ? "a dangling link in its place" : "removed");
        std::filesystem::remove(marker);
        if (link) std::filesystem::create_symlink("nowhere.json", marker);
        auto seen = rootSeenByANewProcess();
        ASSERT_TRUE(std::holds_alternative<std::string>(seen)) << "the machine was created afresh";
        EXPECT_NE(std::get<std::string>(seen).find(marker.string()), std::string::npos) << std::get<std::string>(seen);
        EXPECT_EQ(fileText(stateFile(machine.root(), "permissions")), permissions) << "nothing is reset";
        std::filesystem::remove(marker);
        std::ofstream(marker) << saved;
        EXPECT_EQ(rootSeenByANewProcess(), decltype(seen)(machine.root())) << "whole again";
    }

    test::TempFolder folder;
    for (bool halfMade : {false, true}) {
        SCOPED_TRACE(halfMade ? "half made" : "empty");
        const auto root = folder.path() / (halfMade ? "half" : "empty");
        std::filesystem::create_directories(root);
        if (halfMade) {
            std::ofstream(root / ".creating");
            std::ofstream(root / "permissions.json") << "{}";
        }
        setenv("KIVO_PLATFORM_ROOT", root.c_str(), 1);
        EXPECT_EQ(rootSeenByANewProcess(), decltype(rootSeenByANewProcess())(root));
        EXPECT_TRUE(std::filesystem::is_regular_file(root / "machine.json"));
        EXPECT_FALSE(std::filesystem::exists(root / ".creating"));
        EXPECT_TRUE(readState(root, "permissions")["accessibility"].get<bool>());
    }
    setenv("KIVO_PLATFORM_ROOT", machine.root().c_str(), 1);
}

TEST(Paths, PlatformPathsResolveInsideTheMachineAndNothingElseRuns) {
    test::TempMachine machine;
    EXPECT_EQ(resolvePlatformPath("/usr/bin/pmset"), machine.root() / "fs/usr/bin/pmset");
    EXPECT_EQ(resolvePlatformPath("/Volumes/Disk/kivo.app"), machine.root() / "fs/Volumes/Disk/kivo.app");
    EXPECT_EQ(resolvePlatformPath("/tmp/x"), std::filesystem::path("/tmp/x"));
    EXPECT_EQ(platformPathOf(machine.root() / "fs/Applications/kivo.app"), "/Applications/kivo.app");
    EXPECT_FALSE(platformPathOf("/tmp/elsewhere"));
    EXPECT_EQ(applicationSupportPlatformPath(), "/Users/alex/Library/Application Support");

    // Dot-dot does not climb out of the machine: the path is the one it names.
    EXPECT_EQ(resolvePlatformPath("/Applications/../../../x.app"), std::filesystem::path("/x.app"));
    EXPECT_EQ(resolvePlatformPath("/usr/bin/../sbin/visudo"), machine.root() / "fs/usr/sbin/visudo");
    EXPECT_FALSE(resolveExecutable("/usr/bin/../../../../../usr/bin/env"));

    // A fake command of the machine resolves; a host command the machine lacks is not found.
    ASSERT_TRUE(resolveExecutable("/usr/bin/defaults"));
    EXPECT_EQ(*resolveExecutable("/usr/bin/defaults"), machine.root() / "fs/usr/bin/defaults");
    EXPECT_FALSE(resolveExecutable("/usr/bin/env"));
    EXPECT_FALSE(resolveExecutable("/bin/sh"));
}

} // namespace
} // namespace kivo::platform

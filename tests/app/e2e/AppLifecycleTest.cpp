#include "RunningKivo.h"
#include "common/AtomicFile.h"
#include "platform/core/Machine.h"
#include "platform/core/Paths.h"
#include "platform/core/Process.h"
#include "platform/core/StateStore.h"
#include "platform/services/UserDefaults.h"
#include "platform/services/Workspace.h"
#include "support/JournalReader.h"
#include "support/StandInParent.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <map>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace kivo {
namespace {

namespace workspace = platform::workspace;

// Every user-defaults file with its content. Lock files are left out: any read makes one, and the first
// instance may still be reading a domain for the first time (the Windows page reads the Dock's).
std::map<std::string, std::string> defaultsFiles() {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(platform::machineRoot() / "defaults"))
        if (entry.is_regular_file() && entry.path().extension() != ".lock")
            files[entry.path().string()] = readFileIfExists(entry.path()).value_or("");
    return files;
}

class AppLifecycle : public ::testing::Test {
  protected:
    test::TempMachine machine;
};

TEST_F(AppLifecycle, ASecondLaunchActivatesTheFirstAndExitsWithoutTouchingAnything) {
    RunningKivo first;
    ASSERT_TRUE(first.waitUntilLaunched());
    ASSERT_EQ(test::runSim({"activate-app", "com.example.notes"}).status, 0);
    ASSERT_EQ(workspace::frontmostApplication()->bundleIdentifier, "com.example.notes");
    // Something stored that a second instance must leave alone.
    ASSERT_EQ(test::runSim({"defaults", "write", "com.kivokit.app", "appearance", "dark"}).status, 0);
    // The first instance has stored what its start-up stores: the only external keyboard becomes the chosen one.
    ASSERT_TRUE(test::waitUntil([] {
        return platform::UserDefaults("com.kivokit.app").string("keyboardAutomationSelectedDeviceName").has_value();
    }));
    // And the only mouse becomes the chosen one, with its acceleration and pointer-speed runs done.
    ASSERT_TRUE(test::waitUntil([] {
        platform::UserDefaults defaults("com.kivokit.app");
        return defaults.string("selectedMouseDeviceName") && defaults.boolean("mouseAccelerationDisabled") &&
               defaults.object("mousePointerResolutionOriginals");
    }));
    // Its late start-up work (the DDC power reading's record, say) would read as the second launch's.
    ASSERT_TRUE(first.waitUntilSettled());
    auto defaultsBefore = defaultsFiles();
    test::JournalReader journal;
    journal.skipToEnd();

    std::map<std::string, std::string> offscreen{{"QT_QPA_PLATFORM", "offscreen"}};
    auto second = test::runProcess(kivoPath(), {}, {.input = "", .environment = offscreen, .timeout = test::hangBound});

    EXPECT_FALSE(second.timedOut);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(workspace::frontmostApplication()->pid, first.pid());
    EXPECT_EQ(defaultsFiles(), defaultsBefore);
    // The second process did one thing: it activated the first.
    std::vector<platform::JournalEvent> fromOthers;
    for (const auto& event : journal.events())
        if (event.pid != first.pid()) fromOthers.push_back(event);
    ASSERT_EQ(fromOthers.size(), 1u);
    EXPECT_EQ(fromOthers[0].type, "workspace.activated");
    EXPECT_EQ(fromOthers[0].data["pid"], first.pid());
    auto instances = workspace::runningApplications("com.kivokit.app");
    ASSERT_EQ(instances.size(), 1u);
    EXPECT_EQ(instances[0].pid, first.pid());
    EXPECT_FALSE(first.exitStatus());

    ASSERT_EQ(test::runSim({"quit-app", "com.kivokit.app"}).status, 0);
    ASSERT_TRUE(first.waitForExit());
    EXPECT_EQ(first.exitStatus(), 0);
    EXPECT_TRUE(workspace::runningApplications("com.kivokit.app").empty());
}

TEST_F(AppLifecycle, TwoLaunchesAtTheSameMomentLeaveExactlyOne) {
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        RunningKivo a;
        RunningKivo b;
        ASSERT_TRUE(test::waitUntil([&] { return a.exitStatus() || b.exitStatus(); }));
        auto& gone = a.exitStatus() ? a : b;
        auto& staying = a.exitStatus() ? b : a;
        EXPECT_EQ(gone.exitStatus(), 0);
        ASSERT_TRUE(staying.waitUntilLaunched());
        EXPECT_FALSE(staying.exitStatus());
        auto instances = workspace::runningApplications("com.kivokit.app");
        ASSERT_EQ(instances.size(), 1u);
        EXPECT_EQ(instances[0].pid, staying.pid());
        ASSERT_EQ(test::runSim({"quit-app", std::to_string(staying.pid())}).status, 0);
        ASSERT_TRUE(staying.waitForExit());
        EXPECT_EQ(staying.exitStatus(), 0);
    }
}

TEST_F(AppLifecycle, OnlyALiveInstanceWithTheSameIdentifierStopsALaunch) {
    // An entry left by an instance that has ended.
    test::StandInParent ended;
    ended.kill();
    pid_t dead = ended.pid();
    platform::updateState("workspace", [&](nlohmann::json& state) {
        state["applications"].push_back({{"pid", dead}, {"bundleIdentifier", "com.kivokit.app"}, {"simulated", false}});
    });
    // A copy of the application under another identifier.
    test::TempFolder folder;

    RunningKivo app;
    ASSERT_TRUE(app.waitUntilLaunched());
    RunningKivo nextApp(copyOfKivo(folder, "com.kivokit.app.next"));
    ASSERT_TRUE(nextApp.waitUntilLaunched());
    EXPECT_FALSE(app.exitStatus());
    EXPECT_EQ(workspace::runningApplication(nextApp.pid())->bundleIdentifier, "com.kivokit.app.next");

    for (auto* running : {&app, &nextApp}) {
        ASSERT_EQ(test::runSim({"quit-app", std::to_string(running->pid())}).status, 0);
        ASSERT_TRUE(running->waitForExit());
        EXPECT_EQ(running->exitStatus(), 0);
    }
}

// The instance lock only settles two launches at one moment; without it the running applications still
// decide: the first launch enters itself there and answers the quit event, a second one activates it and
// exits.
TEST(AppWithoutInstanceLock, TheRunningApplicationsStillDecideAndTheInstanceAnswersTheQuitEvent) {
    for (const auto& [name, putInPlace] : test::instanceLockObstacles()) {
        SCOPED_TRACE(name);
        test::TempMachine machine;
        putInPlace(machine.root());

        RunningKivo first;
        ASSERT_TRUE(first.waitUntilLaunched());
        ASSERT_EQ(test::runSim({"activate-app", "com.example.notes"}).status, 0);
        std::map<std::string, std::string> offscreen{{"QT_QPA_PLATFORM", "offscreen"}};
        auto second =
            test::runProcess(kivoPath(), {}, {.input = "", .environment = offscreen, .timeout = test::hangBound});
        EXPECT_FALSE(second.timedOut);
        EXPECT_EQ(second.status, 0);
        EXPECT_EQ(workspace::frontmostApplication()->pid, first.pid());
        auto instances = workspace::runningApplications("com.kivokit.app");
        ASSERT_EQ(instances.size(), 1u);
        EXPECT_EQ(instances[0].pid, first.pid());

        ASSERT_EQ(test::runSim({"quit-app", "com.kivokit.app"}).status, 0);
        ASSERT_TRUE(first.waitForExit());
        EXPECT_EQ(first.exitStatus(), 0);

        // Two launches at one moment: the one that entered itself first stays.
        RunningKivo a;
        RunningKivo b;
        ASSERT_TRUE(test::waitUntil([&] { return a.exitStatus() || b.exitStatus(); }));
        auto& gone = a.exitStatus() ? a : b;
        auto& staying = a.exitStatus() ? b : a;
        EXPECT_EQ(gone.exitStatus(), 0);
        ASSERT_TRUE(staying.waitUntilLaunched());
        instances = workspace::runningApplications("com.kivokit.app");
        ASSERT_EQ(instances.size(), 1u);
        EXPECT_EQ(instances[0].pid, staying.pid());
        ASSERT_EQ(test::runSim({"quit-app", "com.kivokit.app"}).status, 0);
        ASSERT_TRUE(staying.waitForExit());
        EXPECT_EQ(staying.exitStatus(), 0);
    }
}

TEST_F(AppLifecycle, QuitFromTheDockHidesToTheMenuBarAndAnyOtherQuitEndsTheApplication) {
    RunningKivo app;
    ASSERT_TRUE(app.waitUntilLaunched());
    ASSERT_EQ(test::runSim({"quit-app", "com.kivokit.app", "--sender", "com.apple.dock"}).status, 0);
    ASSERT_TRUE(test::waitUntil([&] {
        auto self = workspace::runningApplication(app.pid());
        return self && self->hidden && self->activationPolicy == platform::ActivationPolicy::accessory;
    }));
    EXPECT_FALSE(app.exitStatus());

    ASSERT_EQ(test::runSim({"quit-app", "com.kivokit.app", "--sender", "com.example.notes"}).status, 0);
    ASSERT_TRUE(app.waitForExit());
    EXPECT_EQ(app.exitStatus(), 0);
}

// A quit sent the moment kivo is among the running applications, before it listens, ends it once it can be
// handled.
TEST_F(AppLifecycle, AQuitSentWhileKivoStartsIsHonouredOnceItCanBeHandled) {
    RunningKivo kivo;
    ASSERT_TRUE(test::waitUntil(
        [&] {
            return test::runSim({"quit-app", std::to_string(kivo.pid())}).status == 0;
        },
        std::chrono::minutes(1)));
    EXPECT_TRUE(kivo.waitForExit(std::chrono::minutes(1)));
    EXPECT_EQ(kivo.exitStatus(), 0);
}

TEST_F(AppLifecycle, AClickOnTheMenuBarItemLeavesTheCoveredMainWindowCovered) {
    RunningKivo app;
    ASSERT_TRUE(app.waitUntilLaunched());
    auto order = [] {
        std::vector<std::uint32_t> numbers;
        for (const auto& window : workspace::onScreenWindows()) numbers.push_back(window.number);
        return numbers;
    };
    std::uint32_t main = 0;
    ASSERT_TRUE(test::waitUntil([&] {
        for (const auto& window : workspace::onScreenWindows())
            if (window.ownerPid == app.pid() && window.title == "kivo") main = window.number;
        return main != 0;
    }));
    auto onScreen = [&] {
        auto now = order();
        return std::find(now.begin(), now.end(), main) != now.end();
    };
    // kivo brings its windows forward when it handles its launch's activation, which may come late. Hidden
    // to the menu bar and activated again, it has handled every activation before the last one once its
    // window is back on screen.
    ASSERT_EQ(test::runSim({"quit-app", "com.kivokit.app", "--sender", "com.apple.dock"}).status, 0);
    ASSERT_TRUE(test::waitUntil([&] { return !onScreen(); }));
    ASSERT_EQ(test::runSim({"activate-app", std::to_string(app.pid())}).status, 0);
    ASSERT_TRUE(test::waitUntil(onScreen));

    // Notes covers the main window, with a floating window of the Browser's between them: the window is put
    // back directly below Notes, which only the restore does.
    auto floating = test::runSim({"window", "add", "com.example.browser", "Palette", "1000,500,200,200"});
    ASSERT_EQ(floating.status, 0);
    auto palette = static_cast<std::uint32_t>(std::stoul(floating.out));
    ASSERT_EQ(test::runSim({"window", "set", std::to_string(palette), "layer", "3"}).status, 0);
    ASSERT_EQ(test::runSim({"window", "focus", "201"}).status, 0);
    auto covered = order();
    ASSERT_GE(covered.size(), 3u);
    ASSERT_EQ(std::vector<std::uint32_t>(covered.begin(), covered.begin() + 3),
              (std::vector<std::uint32_t>{201, palette, main}));

    ASSERT_EQ(test::runSim({"activate-app", std::to_string(app.pid()), "--click", "900,10"}).status, 0);
    EXPECT_TRUE(test::waitUntil([&] {
        auto now = order();
        return now.size() >= 3 && std::vector<std::uint32_t>(now.begin(), now.begin() + 3) ==
                                      std::vector<std::uint32_t>{201, main, palette};
    }));
    EXPECT_TRUE(workspace::runningApplication(app.pid())->active);
}

TEST_F(AppLifecycle, QuittingSwitchesTheBuiltInDisplayBackOn) {
    auto helper = test::toolPath("kivo-display-helper");
    if (!std::filesystem::exists(helper)) GTEST_SKIP() << "the display tool is not built";
    RunningKivo app;
    ASSERT_TRUE(app.waitUntilLaunched());
    ASSERT_EQ(test::runProcess(helper, {"off", "1"}).status, 0);
    ASSERT_NE(test::runProcess(helper, {"list"}).out.find(R"("id":1,"online":false)"), std::string::npos);

    ASSERT_EQ(test::runSim({"quit-app", "com.kivokit.app"}).status, 0);
    ASSERT_TRUE(app.waitForExit());
    EXPECT_EQ(app.exitStatus(), 0);
    EXPECT_NE(test::runProcess(helper, {"list"}).out.find(R"("id":1,"online":true)"), std::string::npos);
}

TEST_F(AppLifecycle, TheMainWindowOpensWithOneOpeningSoundAtItsSlotsVolume) {
    struct Case {
        const char* name;
        std::vector<std::vector<std::string>> settings; // kivo-sim defaults writes before launch
        std::optional<double> volume;                   // of the one opening sound; nothing: no sound
    };
    for (const auto& c : std::vector<Case>{
             {"default volume", {}, 0.25},
             {"half volume", {{"kivoSoundVolume", "-double", "0.5"}}, 0.125},
             {"sounds off", {{"interfaceSoundsEnabled", "-bool", "false"}}, std::nullopt},
         }) {
        SCOPED_TRACE(c.name);
        test::TempMachine fresh;
        for (const auto& setting : c.settings) {
            std::vector<std::string> arguments{"defaults", "write", "com.kivokit.app"};
            arguments.insert(arguments.end(), setting.begin(), setting.end());
            ASSERT_EQ(test::runSim(arguments).status, 0);
        }
        RunningKivo app;
        ASSERT_TRUE(app.waitUntilLaunched());
        // Quitting drains the launch: every sound the first showing plays is in the journal by the exit.
        ASSERT_EQ(test::runSim({"quit-app", std::to_string(app.pid())}).status, 0);
        ASSERT_TRUE(app.waitForExit());

        std::vector<platform::JournalEvent> sounds;
        for (const auto& event : test::JournalReader().events("audio.play"))
            if (event.pid == app.pid()) sounds.push_back(event);
        if (!c.volume) {
            EXPECT_TRUE(sounds.empty());
            continue;
        }
        ASSERT_EQ(sounds.size(), 1u);
        EXPECT_EQ(sounds[0].data["slot"], "opening");
        EXPECT_EQ(std::filesystem::path(sounds[0].data["file"].get<std::string>()).filename(), "kivo-open.wav");
        EXPECT_DOUBLE_EQ(sounds[0].data["volume"].get<double>(), *c.volume);
    }
}

// Whatever wrote the application's defaults file, the application starts on its defaults, and the
// damaged file is kept aside byte for byte, with one line in the log saying where it went.
TEST(AppOnDamagedDefaults, StartsAndKeepsTheDamagedFileAside) {
    struct Form {
        const char* name;
        std::string bytes; // for a folder: the content of a file inside it
        bool folder = false;
    };
    const std::vector<Form> forms = {
        {"garbage", "not json{\x01\xff"},
        {"truncated", R"({"appearance": {"string": "da)"},
        {"empty", ""},
        {"array", R"([{"appearance": {"string": "dark"}}])"},
        {"number", "42\n"},
        {"nested too deep", test::nestedJSONObject(100'000)},
        {"folder", "inside the folder", true},
    };
    for (const auto& form : forms) {
        SCOPED_TRACE(form.name);
        test::TempMachine machine;
        const auto file = platform::stateFile(machine.root(), "defaults/com.kivokit.app");
        const auto kept = std::filesystem::path(file.string() + ".damaged");
        if (form.folder) {
            std::filesystem::create_directories(file);
            writeFileAtomically(file / "note.txt", form.bytes);
        } else {
            writeFileAtomically(file, form.bytes);
        }
        test::TempFolder logs;
        const auto log = logs.path() / "kivo.log";

        RunningKivo app(kivoPath(), log);
        ASSERT_TRUE(app.waitUntilLaunched());
        EXPECT_EQ(readFileIfExists(form.folder ? kept / "note.txt" : kept), form.bytes);
        // The keys below are those of a kivo whose start-up writes are done.
        ASSERT_TRUE(app.waitUntilSettled());
        // Settings written now land in a fresh file, beside the signing requirement kivo stores at launch.
        ASSERT_EQ(test::runSim({"defaults", "write", "com.kivokit.app", "appearance", "dark"}).status, 0);
        auto stored = platform::UserDefaults("com.kivokit.app").all();
        std::vector<std::string> keys;
        // The display controller's bookkeeping keys come from its first display list, the chosen keyboard
        // from the first keyboard list and the chosen mouse with its records from the first mouse list, not
        // from the old file.
        for (const auto& [key, value] : stored)
            if (!key.starts_with("KIVO") && !key.starts_with("keyboardAutomationSelectedDevice") &&
                !key.starts_with("selectedMouseDevice") && !key.starts_with("mouse") &&
                key != "migratedMouseAccelerationV2")
                keys.push_back(key);
        EXPECT_EQ(keys, (std::vector<std::string>{"appearance", "permissionsSigningRequirement"}));
        EXPECT_EQ(platform::UserDefaults("com.kivokit.app").string("appearance"), "dark");

        ASSERT_EQ(test::runSim({"quit-app", "com.kivokit.app"}).status, 0);
        ASSERT_TRUE(app.waitForExit());
        EXPECT_EQ(app.exitStatus(), 0);
        std::vector<std::string> mentions;
        std::istringstream lines(readFileIfExists(log).value_or(""));
        for (std::string line; std::getline(lines, line);)
            if (line.find(file.string()) != std::string::npos) mentions.push_back(line);
        EXPECT_EQ(mentions, std::vector<std::string>{"kivo: The user defaults file " + file.string() +
                                                     " was damaged; it was kept as " + kept.string()});
    }
}

// A FIFO in place of a stored file is not one of kivo's files: opening it would wait for a writer. kivo
// starts without waiting on it (nothing ever writes to it here), keeps running, and leaves it where it is.
TEST(AppOnStoredFileFIFO, StartsWithoutWaitingForAWriterAndLeavesTheFIFOAlone) {
    for (const std::string stored : {"settings", "display-profiles.json", "mouse-profiles.json"}) {
        SCOPED_TRACE(stored);
        test::TempMachine machine;
        const auto file =
            stored == "settings"
                ? platform::stateFile(machine.root(), "defaults/com.kivokit.app")
                : platform::resolvePlatformPath(platform::applicationSupportPlatformPath()) / "kivo" / stored;
        std::filesystem::create_directories(file.parent_path());
        ASSERT_EQ(mkfifo(file.c_str(), 0600), 0);

        RunningKivo app;
        EXPECT_TRUE(app.waitUntilLaunched());
        EXPECT_FALSE(app.exitStatus().has_value());
        struct stat info {};
        ASSERT_EQ(lstat(file.c_str(), &info), 0);
        EXPECT_TRUE(S_ISFIFO(info.st_mode));
    }
}

// A machine folder that holds machine files but lost its marker is a machine in use, and one that is a link
// to nowhere cannot be made: kivo has nothing to run on, says so in one line and ends with a failure
// status of its own, not an abort.
TEST(AppWithoutAMachine, SaysItCannotStartAndEndsWithAFailureStatus) {
    test::TempFolder place;
    const auto populated = place.path() / "populated";
    std::filesystem::create_directories(populated / "defaults");
    writeFileAtomically(populated / "displays.json", "{}");
    const auto dangling = place.path() / "dangling";
    std::filesystem::create_directory_symlink(place.path() / "nowhere", dangling);
    for (const auto& root : {populated, dangling}) {
        SCOPED_TRACE(root.filename().string());
        std::map<std::string, std::string> environment;
        for (char** entry = environ; *entry; ++entry) {
            std::string text = *entry;
            auto equals = text.find('=');
            if (equals != std::string::npos) environment[text.substr(0, equals)] = text.substr(equals + 1);
        }
        environment["QT_QPA_PLATFORM"] = "offscreen";
        environment["KIVO_PLATFORM_ROOT"] = root.string();
        const auto log = place.path() / "kivo.log";
        int errorFd = open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(errorFd, 0);
        platform::SpawnRequest request;
        request.executable = kivoPath();
        request.environment = environment;
        request.stderrFd = errorFd;
        pid_t pid = platform::spawnProcess(request);
        close(errorFd);
        int raw = 0;
        // Bounded: a kivo that ran on would be killed and fail the test.
        bool ended = test::waitUntil([&] { return waitpid(pid, &raw, WNOHANG) == pid; });
        if (!ended) {
            kill(pid, SIGKILL);
            waitpid(pid, &raw, 0);
        }
        EXPECT_TRUE(ended);
        EXPECT_TRUE(WIFEXITED(raw)) << "not ended by a signal";
        EXPECT_EQ(platform::exitStatusOf(raw), 1);
        auto said = readFileIfExists(log).value_or("");
        EXPECT_TRUE(said.starts_with("kivo: cannot start: ")) << said;
        EXPECT_NE(said.find(root.string()), std::string::npos) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_FALSE(std::filesystem::exists(root / "machine.json")) << "not made anew";
    }
}

} // namespace
} // namespace kivo

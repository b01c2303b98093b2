// Keep Awake, Keep Awake + and display on/off with the real tools and the machine's system commands.
// These drive the real display controller in this process, wired as the application wires it, so a test
// can read its state directly; a stand-in process plays kivo where a test kills it. The launch-time restore
// runs the real application, and PowerPanelTest.cpp works the same features through its menu-bar panel.
#include "RunningKivo.h"
#include "SleepRuleChecks.h"

#include "common/Queues.h"
#include "common/Waiter.h"
#include "core/base/NotificationCenter.h"
#include "core/process/CommandRunner.h"
#include "core/process/HelperToolRunner.h"
#include "core/process/SystemChildProcessLauncher.h"
#include "displays/DisplayController.h"
#include "platform/core/Paths.h"
#include "platform/services/DisplayServer.h"
#include "platform/services/Power.h"
#include "platform/services/UserDefaults.h"
#include "support/JournalReader.h"
#include "support/StandInParent.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/stat.h>

namespace kivo {
namespace {

using namespace std::chrono_literals;

// The children of this process whose program has the name.
std::vector<pid_t> childrenNamed(const std::string& name) { return childrenOf(getpid(), name); }

// The application's locator looks beside the running executable; this one looks in the build's bundle.
HelperToolRunner bundleTools() {
    return {[](const std::string& name) -> std::optional<std::filesystem::path> {
                auto path = test::toolPath(name);
                if (!std::filesystem::exists(path)) return std::nullopt;
                return path;
            },
            [](const std::string& path, const std::vector<std::string>& arguments, Seconds timeout) {
                return runCommandChecked(path, arguments, timeout);
            }};
}

class Power : public ::testing::Test {
  protected:
    // Resets the controller on the main queue, so it is torn down on the thread that ran it. This
    // happens while the members it refers to (children, notifications, displaySystem, guardian)
    // still exist.
    ~Power() override {
        onMain([&] { controller.reset(); });
    }

    // The controller as the application makes it, for a kivo whose process is `kivo`.
    void start(pid_t kivo = getpid()) {
        guardian.configure(SleepGuardianEnvironment{
            .tools = bundleTools(),
            .children = &children,
            .events = &events,
            .background = &sessionQueue,
            .waiter = &systemWaiter(),
            .defaults = &platform::UserDefaults::standard(),
            .notifications = &notifications,
            .accountName = {},
            .isSudoersFileValid = {},
            .processID = kivo,
        });
        // The controller is created inside onMain so that its construction runs on the main queue,
        // like every later call on it.
        onMain([&] {
            controller = std::make_unique<DisplayController>(DisplayControllerEnvironment{
                .main = main,
                .background = globalQueue(),
                .serialQueue = [](const std::string& label) -> Scheduler& { return serialQueue(label); },
                .clock = systemClock(),
                .tools = bundleTools(),
                .children = children,
                .defaults = platform::UserDefaults::standard(),
                .notifications = notifications,
                .system = displaySystem,
                .profilesPath = {},
                .processID = kivo,
                .eventTaps = {},
                .showBrightnessIndicator = {},
                .displayServices = {},
                .guardian = &guardian,
            });
        });
        // Tests may read displays or switch them only after the first display refresh has
        // completed and the controller is idle.
        ASSERT_TRUE(until([&] { return controller->completedInitialDisplayRefresh() && !controller->isWorking(); }));
    }
    // runSync returns only once the task has run, so the references the lambdas capture stay valid
    // for the whole call.
    void onMain(const std::function<void()>& task) { main.runSync(task); }
    // Waits, with a bound, for a condition read on the controller's thread.
    bool until(const std::function<bool()>& condition, std::chrono::milliseconds limit = test::hangBound) {
        // Each poll runs the condition on the main queue and carries the result out through `met`.
        // The wait gives up, returning false, once `limit` passes.
        return test::waitUntil(
            [&] {
                bool met = false;
                onMain([&] { met = condition(); });
                return met;
            },
            limit);
    }
    std::string message() {
        std::string text;
        onMain([&] { text = controller->message(); });
        return text;
    }
    // If no display has the id, the result is a default-constructed DisplayRecord. If several
    // match, the last one wins.
    DisplayRecord displayNamed(std::uint32_t id) {
        DisplayRecord found;
        onMain([&] {
            for (const auto& display : controller->displays())
                if (display.id == id) found = display;
        });
        return found;
    }
    // Reads the standard defaults. A missing key counts as false, so "never written" and "cleared"
    // both read as not owning the override.
    static bool ownsOverride() {
        return platform::UserDefaults::standard().boolean(ownsSleepOverrideKey).value_or(false);
    }
    void sim(const std::vector<std::string>& arguments) {
        auto result = test::runSim(arguments);
        ASSERT_EQ(result.status, 0) << result.err;
    }

    // For the whole process: the global queue's work may post to it after its test has ended.
    static WorkQueue& mainQueue() {
        // The queue is allocated once and never deleted, so no destructor runs on it at exit
        // either.
        static auto* queue = new WorkQueue("test.main", 1);
        return *queue;
    }

    // Declared first, so it is set up before and torn down after every other member.
    test::TempMachine machine;
    WorkQueue& main = mainQueue();
    WorkQueue events{"test.guardian-events", 1};
    WorkQueue sessionQueue{"test.guardian-session", 1};
    SystemChildProcessLauncher children;
    NotificationCenter notifications;
    PlatformDisplaySystem displaySystem;
    SleepGuardianClient guardian;
    // Null until start() is called; the destructor resets it.
    std::unique_ptr<DisplayController> controller;
};

// The five seconds before the replacement are measured on virtual time in the controller's tests.
TEST_F(Power, KeepAwakeKeepsExactlyOneCaffeinateRunningAndReplacesAKilledOne) {
    // Started with this process's own pid, so the caffeinate that kivo spawns waits on the test
    // process.
    start();
    onMain([&] { controller->setKeepAwake(true); });
    // The last argument is the pid given to -w; here it is this test's pid.
    const std::vector<std::string> arguments{"-d", "-i", "-s", "-u", "-w", std::to_string(getpid())};
    ASSERT_TRUE(test::waitUntil([&] { return platform::powerAssertions().size() == 1; }));
    // powerAssertions maps each caffeinate pid to its arguments. The first entry is the only one,
    // since the wait above required a size of 1.
    auto [first, held] = *platform::powerAssertions().begin();
    EXPECT_EQ(held, arguments);
    EXPECT_EQ(message(), "Keep Awake is on while kivo is running.");

    // SIGKILL is signal 9, which is the code the warning below reports.
    kill(first, SIGKILL);
    ASSERT_TRUE(until([&] { return controller->warning() == "Keep Awake stopped (code 9). Retrying…"; }));
    // A replacement is proved by a count of exactly one together with the absence of the killed
    // pid. A count of one alone could still be the old process.
    ASSERT_TRUE(test::waitUntil([&] {
        auto now = platform::powerAssertions();
        return now.size() == 1 && !now.count(first);
    }));
    EXPECT_EQ(platform::powerAssertions().begin()->second, arguments);

    onMain([&] { controller->setKeepAwake(false); });
    EXPECT_TRUE(test::waitUntil([&] { return platform::powerAssertions().empty(); }));
}

TEST_F(Power, KeepAwakePlusInstallsTheRuleOnceAndItsGuardianRestoresSleepWhenKivoIsKilled) {
    test::StandInParent kivo;
    start(kivo.pid());
    onMain([&] { controller->setKeepAwakePlus(true, false); });
    // First wait, up to 60 seconds, for the work to finish, which includes the admin prompt and
    // installing the rule. Only then check the outcome, so a failure shows the controller's
    // message.
    ASSERT_TRUE(until([&] { return !controller->keepAwakePlusWorking(); }, 60s));
    ASSERT_TRUE(until([&] { return controller->keepAwakePlus(); })) << message();
    EXPECT_EQ(message(), "Keep Awake + is active, including with the lid closed.");
    // Exactly one prompt: installing the rule and disabling sleep did not ask twice.
    EXPECT_EQ(test::JournalReader().events("power.adminPrompt").size(), 1u);
    expectSleepRuleInstalledFor("alex");
    EXPECT_TRUE(ownsOverride());
    EXPECT_EQ(childrenNamed("kivo-sleep-guardian").size(), 1u);
    EXPECT_TRUE(test::waitUntil([&] { return platform::powerAssertions().size() == 1; }));

    // Counting sudo runs before the kill makes index sudoRunsBefore the first run that follows it.
    auto sudoRunsBefore = test::JournalReader().events("power.sudo").size();
    kivo.kill();
    // sudo journals its run once the command it ran has ended.
    ASSERT_TRUE(test::waitUntil([&] {
        return platform::sleepDisabledLevel() == 0 &&
               test::JournalReader().events("power.sudo").size() > sudoRunsBefore;
    }));
    // The guardian's own restore comes first: the application's handling would check the rule before.
    auto runs = test::JournalReader().events("power.sudo");
    ASSERT_GT(runs.size(), sudoRunsBefore);
    // Checks the first sudo run after the kill, not just any run, so the guardian's restore is the
    // one that came first.
    EXPECT_EQ(runs[sudoRunsBefore].data["arguments"],
              (std::vector<std::string>{"-n", "/usr/bin/pmset", "-a", "disablesleep", "0"}));
    EXPECT_TRUE(test::waitUntil([&] { return platform::powerAssertions().empty(); })) << "caffeinate went with kivo";
}

TEST_F(Power, KillingTheGuardianRestoresNormalSleepAndSaysSo) {
    // The rule is installed beforehand, so turning on Keep Awake + should need no prompt, as
    // checked below.
    sim({"power", "rule", "install"});
    start();
    onMain([&] { controller->setKeepAwakePlus(true, false); });
    ASSERT_TRUE(until([&] { return controller->keepAwakePlus(); }, 60s)) << message();
    EXPECT_TRUE(test::JournalReader().events("power.adminPrompt").empty()) << "the rule was in place";
    auto guardians = childrenNamed("kivo-sleep-guardian");
    ASSERT_EQ(guardians.size(), 1u);
    // With only the guardian killed, the controller itself notices, restores sleep, clears its
    // mark and turns Keep Awake + off.
    kill(guardians[0], SIGKILL);
    ASSERT_TRUE(until([&] { return controller->message() == "Keep Awake + ended; normal sleep was restored."; }));
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);
    EXPECT_FALSE(ownsOverride());
    bool plus = true;
    onMain([&] { plus = controller->keepAwakePlus(); });
    EXPECT_FALSE(plus);
    EXPECT_TRUE(test::waitUntil([&] { return platform::powerAssertions().empty(); }));
}

TEST_F(Power, ACancelledPromptChangesNothingAndTheMessageSaysSo) {
    // The prompt's answer is set before start, so the first request is the one cancelled.
    sim({"power", "admin-prompt", "cancel"});
    start();
    onMain([&] { controller->setKeepAwakePlus(true, false); });
    ASSERT_TRUE(until([&] { return !controller->keepAwakePlusWorking() && !controller->message().empty(); }, 60s));
    EXPECT_TRUE(message().starts_with("Keep Awake +: ")) << message();
    // The cancellation text with its code -128 is carried into the message after the "Keep Awake
    // +: " prefix.
    EXPECT_NE(message().find("User canceled. (-128)"), std::string::npos) << message();
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);
    EXPECT_FALSE(ownsOverride());
    EXPECT_TRUE(platform::installedSudoersRules().empty());
    EXPECT_TRUE(childrenNamed("kivo-sleep-guardian").empty());
    EXPECT_TRUE(platform::powerAssertions().empty());
}

TEST_F(Power, TheBuiltInDisplayGoesOffUnderTheWatchdogComesBackWhenTheExternalGoesAndIsNeverTheLastOff) {
    start();
    // Display 1 is taken as the built-in one; the assertion stops the test if it is not.
    auto builtIn = displayNamed(1);
    ASSERT_TRUE(builtIn.builtin);
    onMain([&] { controller->setDisplayEnabled(builtIn, false); });
    // The controller must record display 1 as disabled by kivo before the watchdog turns it off.
    ASSERT_TRUE(until([&] { return controller->disabledByKIVO() == std::set<std::uint32_t>{1}; }));
    EXPECT_EQ(childrenNamed("kivo-display-watchdog").size(), 1u);
    ASSERT_TRUE(test::waitUntil([&] {
        auto live = platform::findDisplay(1);
        return live && !live->online;
    })) << "the watchdog turned it off";

    // Unplugging display 2 leaves the built-in panel as the only display. The controller must turn
    // it back on, clear its record and let the watchdog exit.
    sim({"display", "unplug", "2"});
    ASSERT_TRUE(until([&] { return controller->disabledByKIVO().empty() && !controller->isWorking(); }));
    auto live = platform::findDisplay(1);
    ASSERT_TRUE(live);
    EXPECT_TRUE(live->online);
    EXPECT_TRUE(test::waitUntil([&] { return childrenNamed("kivo-display-watchdog").empty(); }));

    // Waits until switching is allowed again, so the refusal below comes from the
    // last-visible-display rule rather than from busy work.
    ASSERT_TRUE(until([&] { return controller->canSwitchDisplays(); }));
    auto alone = displayNamed(1);
    // With display 1 alone, turning it off is refused with that message, and no watchdog is
    // started.
    onMain([&] { controller->setDisplayEnabled(alone, false); });
    EXPECT_EQ(message(), "Keep another visible display enabled before turning this one off.");
    EXPECT_TRUE(childrenNamed("kivo-display-watchdog").empty());
}

TEST(PowerAtLaunch, ALaunchThatFindsSleepStillDisabledByItsEarlierSessionRestoresIt) {
    test::TempMachine machine;
    ASSERT_EQ(test::runSim({"power", "rule", "install"}).status, 0);
    // Sleep is disabled and kivo's ownership mark is written before launch, as a crashed session
    // would leave them.
    ASSERT_EQ(test::runSim({"power", "sleep-disabled", "1"}).status, 0);
    platform::UserDefaults("com.kivokit.app").set(ownsSleepOverrideKey, platform::DefaultValue::boolean(true));
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    // Restored means sleep is back to level 0 and the key is removed altogether (has_value is
    // false), not merely set to false.
    EXPECT_TRUE(test::waitUntil([&] {
        return platform::sleepDisabledLevel() == 0 &&
               !platform::UserDefaults("com.kivokit.app").boolean(ownsSleepOverrideKey).has_value();
    }));
    EXPECT_TRUE(kivo.quit());
}

} // namespace
} // namespace kivo

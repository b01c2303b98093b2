// Keep Awake, Keep Awake + and display on/off worked from the running kivo's menu-bar panel with kivo-sim,
// as a person would: what the panel shows is read from the record it publishes, what kivo did from the
// machine and kivo's own children.
#include "RunningKivo.h"
#include "SleepRuleChecks.h"

#include "common/AtomicFile.h"
#include "displays/DisabledExternalDisplays.h"
#include "displays/SleepGuardianClient.h"
#include "platform/core/Paths.h"
#include "platform/core/StateStore.h"
#include "platform/services/DisplayServer.h"
#include "platform/services/Power.h"
#include "platform/services/UserDefaults.h"
#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <fstream>
#include <iterator>
#include <sys/stat.h>

namespace kivo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string app = "com.kivokit.app";
const std::string cannotRecord =
    "kivo's settings could not be saved, so this change cannot be recorded now and was not made.";

class PowerFromThePanel : public ::testing::Test {
  protected:
    void sim(const std::vector<std::string>& arguments) {
        auto result = test::runSim(arguments);
        ASSERT_EQ(result.status, 0) << arguments[0] << ": " << result.err;
    }
    // kivo is up and its panel is open, done reading the displays: while one shows an image, the other
    // can be switched off.
    void openPanel() {
        ASSERT_TRUE(kivo.waitUntilLaunched());
        panel.skipToEnd();
        sim({"menu-bar", "click", app});
        ASSERT_TRUE(panelShows([](const json& shown) {
            return shown["displays"].size() == 2 &&
                   display(shown, "Built-in Panel")["power"] == powerSwitch(true, true) &&
                   display(shown, "Studio Monitor 27")["power"] == powerSwitch(true, true);
        })) << lastShown().dump();
    }
    // Presses the panel's control with that label; later panel reads see only what follows.
    void press(const std::string& label) {
        panel.skipToEnd();
        sim({"menu-bar", "press", app, label});
    }
    // Whether the panel shows, within the limit, what `shown` accepts.
    bool panelShows(const std::function<bool(const json&)>& shown, std::chrono::milliseconds limit = test::hangBound) {
        return panel
            .waitFor(
                "ui.menuBarPanel", [&](const auto& event) { return shown(event.data); }, limit)
            .has_value();
    }
    json lastShown() const {
        auto records = test::JournalReader().events("ui.menuBarPanel");
        return records.empty() ? json() : records.back().data;
    }
    static std::string message(const json& shown) { return shown.value("displayMessage", ""); }
    static json display(const json& shown, const std::string& name) {
        for (const auto& entry : shown["displays"])
            if (entry["name"] == name) return entry;
        return {};
    }
    static json powerSwitch(bool on, bool enabled) { return {{"on", on}, {"enabled", enabled}}; }
    // The switch of the last display that shows a picture: disabled, saying why.
    static json lastPictureSwitch() {
        return {{"on", true},
                {"enabled", false},
                {"reason", "Keep another visible display enabled before turning this one off."}};
    }
    // The settings file fails for writes, or another process holds its lock, while the object lives.
    class SettingsFileFails {
      public:
        SettingsFileFails(const test::TempMachine& machine, bool lockHeld) {
            if (lockHeld)
                held_.emplace(platform::stateLockFile(machine.root(), "defaults/" + app));
            else
                EXPECT_EQ(test::runSim({"file-fault", "set", app + ".json", "write", "28"}).status, 0);
        }
        ~SettingsFileFails() {
            held_.reset();
            EXPECT_EQ(test::runSim({"file-fault", "clear"}).status, 0);
        }

      private:
        std::optional<test::HeldStateLock> held_;
    };
    // A power loss: kivo and its helpers (the sleep guardian, the display watchdog) killed together.
    void powerLoss(RunningKivo& running) {
        for (const char* helper : {"kivo-sleep-guardian", "kivo-display-watchdog"})
            for (auto pid : childrenOf(running.pid(), helper)) kill(pid, SIGKILL);
        kill(running.pid(), SIGKILL);
        ASSERT_TRUE(running.waitForExit());
    }
    bool isKivosChild(pid_t pid) const {
        auto children = childrenOf(kivo.pid());
        return std::find(children.begin(), children.end(), pid) != children.end();
    }
    // The arguments a process was started with, after its program.
    static std::vector<std::string> argumentsOf(pid_t pid) {
        std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline");
        std::vector<std::string> arguments;
        for (std::string argument; std::getline(in, argument, '\0');) arguments.push_back(argument);
        if (!arguments.empty()) arguments.erase(arguments.begin());
        return arguments;
    }
    // With its rule in place, Keep Awake + turned on from the panel.
    void startKeepAwakePlus() {
        sim({"power", "rule", "install"});
        openPanel();
        press("Keep Awake +");
        ASSERT_TRUE(
            panelShows([](const json& shown) { return shown["keepAwakePlus"] == powerSwitch(true, true); }, 60s))
            << lastShown().dump();
    }
    // kivo runs no display tool now.
    bool displayToolIdle() const { return childrenOf(kivo.pid(), "kivo-display-helper").empty(); }
    static bool ownsOverride() { return platform::UserDefaults(app).boolean(ownsSleepOverrideKey).value_or(false); }
    static bool sleepCopyOwns() {
        return platform::UserDefaults(app + sleepOverrideRecordSuffix).boolean(ownsSleepOverrideKey).value_or(false);
    }
    bool keepAwakePlusActive() {
        return panelShows([](const json& shown) { return shown["keepAwakePlus"] == powerSwitch(true, true); }, 60s);
    }
    // kivo launched again after a power loss, settled and not quit: what a crash left is what the machine shows.
    void relaunchAfterPowerLoss(std::optional<RunningKivo>& again) {
        powerLoss(kivo);
        again.emplace();
        ASSERT_TRUE(again->waitUntilLaunched());
        ASSERT_TRUE(again->waitUntilSettled());
    }
    static std::vector<std::int64_t> heldOffDisplays() {
        std::vector<std::int64_t> ids;
        auto stored = platform::UserDefaults(app).object(disabledDisplayIDsKey);
        if (stored && stored->type() == platform::DefaultValue::Type::array)
            for (const auto& id : stored->asArray()) ids.push_back(id.asInteger());
        return ids;
    }
    static bool online(std::uint32_t id) {
        auto live = platform::findDisplay(id);
        return live && live->online;
    }

    test::TempMachine machine;
    RunningKivo kivo;
    test::JournalReader panel;
};

// The five seconds before the replacement are measured on virtual time in the controller's tests.
TEST_F(PowerFromThePanel, KeepAwakeRunsOneCaffeinateForKivoAndReplacesAKilledOne) {
    openPanel();
    const std::vector<std::string> arguments{"-d", "-i", "-s", "-u", "-w", std::to_string(kivo.pid())};
    press("Keep Awake");
    ASSERT_TRUE(panelShows([](const json& shown) {
        return shown["keepAwake"]["on"] == true && message(shown) == "Keep Awake is on while kivo is running.";
    }));
    ASSERT_TRUE(test::waitUntil([] { return platform::powerAssertions().size() == 1; }));
    auto [first, held] = *platform::powerAssertions().begin();
    EXPECT_EQ(held, arguments);
    EXPECT_TRUE(isKivosChild(first));

    panel.skipToEnd();
    kill(first, SIGKILL);
    ASSERT_TRUE(panelShows([](const json& shown) {
        return shown["keepAwake"]["on"] == true &&
               shown.value("displayWarning", "") == "Keep Awake stopped (code 9). Retrying…";
    }));
    ASSERT_TRUE(test::waitUntil([&] {
        auto now = platform::powerAssertions();
        return now.size() == 1 && !now.count(first);
    }));
    auto [second, replaced] = *platform::powerAssertions().begin();
    EXPECT_EQ(replaced, arguments);
    EXPECT_TRUE(isKivosChild(second));
    EXPECT_TRUE(
        panelShows([](const json& shown) { return message(shown) == "Keep Awake is on while kivo is running."; }));

    press("Keep Awake");
    EXPECT_TRUE(panelShows(
        [](const json& shown) { return shown["keepAwake"]["on"] == false && !shown.contains("displayMessage"); }));
    EXPECT_TRUE(test::waitUntil([] { return platform::powerAssertions().empty(); }));
}

TEST_F(PowerFromThePanel, KeepAwakePlusAsksOnceInstallsTheRuleAndItsGuardianRestoresSleepWhenKivoIsKilled) {
    openPanel();
    test::JournalReader since;
    since.skipToEnd();

    // Cancelled at the administrator prompt: nothing changes, and the panel says why.
    sim({"power", "admin-prompt", "cancel"});
    press("Keep Awake +");
    ASSERT_TRUE(panelShows(
        [](const json& shown) { return !message(shown).empty() && shown["keepAwakePlus"]["enabled"] == true; }, 60s));
    auto refused = lastShown();
    EXPECT_EQ(message(refused), "The administrator password was not given, so Keep Awake + did not start.");
    EXPECT_EQ(refused["keepAwakePlus"], powerSwitch(false, true));
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);
    EXPECT_FALSE(ownsOverride());
    EXPECT_TRUE(platform::installedSudoersRules().empty());
    EXPECT_TRUE(childrenOf(kivo.pid(), "kivo-sleep-guardian").empty());
    EXPECT_TRUE(platform::powerAssertions().empty());

    // Allowed: one prompt installs the rule, sleep is disabled, and the guardian watches kivo.
    sim({"power", "admin-prompt", "allow"});
    since.skipToEnd();
    press("Keep Awake +");
    ASSERT_TRUE(panelShows(
        [](const json& shown) {
            return shown["keepAwakePlus"] == powerSwitch(true, true) &&
                   message(shown) == "Keep Awake + is active, including with the lid closed.";
        },
        60s))
        << lastShown().dump();
    auto prompts = since.events("power.adminPrompt");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].data["answer"], "allow");
    expectSleepRuleInstalledFor("alex");
    EXPECT_TRUE(ownsOverride());
    auto guardians = childrenOf(kivo.pid(), "kivo-sleep-guardian");
    ASSERT_EQ(guardians.size(), 1u);
    EXPECT_EQ(argumentsOf(guardians[0]), (std::vector<std::string>{std::to_string(kivo.pid()), "0"}));
    ASSERT_TRUE(test::waitUntil([] { return platform::powerAssertions().size() == 1; }));
    EXPECT_TRUE(isKivosChild(platform::powerAssertions().begin()->first));

    // Killed outright, kivo undoes nothing itself: its guardian restores normal sleep and goes.
    since.skipToEnd();
    kill(kivo.pid(), SIGKILL);
    ASSERT_TRUE(kivo.waitForExit());
    ASSERT_TRUE(test::waitUntil([] { return platform::sleepDisabledLevel() == 0; }));
    // sudo journals its run once the command it ran has ended.
    auto restore = since.waitFor("power.sudo");
    ASSERT_TRUE(restore);
    EXPECT_EQ(restore->data["arguments"],
              (std::vector<std::string>{"-n", "/usr/bin/pmset", "-a", "disablesleep", "0"}));
    EXPECT_TRUE(test::waitUntil([&] { return !alive(guardians[0]); }));
    EXPECT_TRUE(test::waitUntil([] { return platform::powerAssertions().empty(); })) << "caffeinate went with kivo";
    // Only kivo clears its mark, at its next launch.
    EXPECT_TRUE(ownsOverride());
}

TEST_F(PowerFromThePanel, AGuardianKilledAfterTheRuleWentIsFollowedByNormalSleepWhileKivoRuns) {
    sim({"power", "rule", "install"});
    openPanel();
    press("Keep Awake +");
    ASSERT_TRUE(panelShows(
        [](const json& shown) {
            return shown["keepAwakePlus"] == powerSwitch(true, true) &&
                   message(shown) == "Keep Awake + is active, including with the lid closed.";
        },
        60s))
        << lastShown().dump();
    auto guardians = childrenOf(kivo.pid(), "kivo-sleep-guardian");
    ASSERT_EQ(guardians.size(), 1u);

    sim({"power", "rule", "remove"});
    test::JournalReader since;
    since.skipToEnd();
    panel.skipToEnd();
    kill(guardians[0], SIGKILL);
    EXPECT_TRUE(test::waitUntil([] { return platform::sleepDisabledLevel() == 0; }));
    EXPECT_TRUE(panelShows([](const json& shown) {
        return shown["keepAwakePlus"] == powerSwitch(false, true) &&
               message(shown) == "Keep Awake + ended; normal sleep was restored.";
    })) << lastShown().dump();
    EXPECT_EQ(since.events("power.adminPrompt").size(), 1u);
    EXPECT_FALSE(platform::installedSudoersRules().empty()) << "the rule was put back through the prompt";
    EXPECT_FALSE(ownsOverride());
    EXPECT_EQ(kivo.exitStatus(), std::nullopt) << "kivo runs on";
}

TEST_F(PowerFromThePanel, TheBuiltInDisplayGoesOffUnderTheWatchdogAndTheLastVisibleDisplayCannotBeSwitchedOff) {
    openPanel();
    press("Built-in Panel");
    ASSERT_TRUE(test::waitUntil([] { return heldOffDisplays() == std::vector<std::int64_t>{1}; }));
    // On record first, then handed to the watchdog.
    ASSERT_TRUE(test::waitUntil([&] { return childrenOf(kivo.pid(), "kivo-display-watchdog").size() == 1; }));
    auto watchdogs = childrenOf(kivo.pid(), "kivo-display-watchdog");
    ASSERT_EQ(watchdogs.size(), 1u);
    ASSERT_TRUE(test::waitUntil([] { return !online(1); })) << "the watchdog turned it off";
    // The external display is now the only one showing an image.
    EXPECT_TRUE(panelShows([](const json& shown) {
        return display(shown, "Built-in Panel")["power"] == powerSwitch(false, true) &&
               display(shown, "Studio Monitor 27")["power"] == lastPictureSwitch();
    })) << lastShown().dump();

    // Unplugging the external display brings the built-in one back at once, and wakes it.
    test::JournalReader since;
    since.skipToEnd();
    panel.skipToEnd();
    sim({"display", "unplug", "2"});
    ASSERT_TRUE(test::waitUntil([] { return online(1) && heldOffDisplays().empty(); })) << lastShown().dump();
    EXPECT_TRUE(since.waitFor("power.userActivity").has_value());
    EXPECT_TRUE(test::waitUntil([&] { return !alive(watchdogs[0]); }));

    auto alone = [](const json& shown) {
        return shown["displays"].size() == 1 && display(shown, "Built-in Panel")["power"] == lastPictureSwitch();
    };
    ASSERT_TRUE(panelShows(alone)) << lastShown().dump();
    // Still so once the wake-up assertion has run its two seconds and kivo has read the displays again.
    ASSERT_TRUE(test::waitUntil([] { return platform::powerAssertions().empty(); }));
    ASSERT_TRUE(test::waitUntil([&] { return displayToolIdle(); }));
    EXPECT_TRUE(alone(lastShown())) << lastShown().dump();
}

// While the settings file cannot be written, or another process holds its lock, Keep Awake + cannot put on
// record that kivo disables sleep, so it does not: the panel says why and the switch springs back. A power
// loss then leaves normal sleep, and the next launch starts Keep Awake + as usual.
TEST_F(PowerFromThePanel, KeepAwakePlusIsNotStartedWhileItsRecordCannotBeStored) {
    sim({"power", "rule", "install"});
    openPanel();
    for (bool lockHeld : {false, true}) {
        SCOPED_TRACE(lockHeld ? "lock held by another process" : "write fault");
        {
            SettingsFileFails fails(machine, lockHeld);
            press("Keep Awake +");
            EXPECT_TRUE(panelShows(
                [](const json& shown) {
                    return message(shown) == "Keep Awake +: " + cannotRecord &&
                           shown["keepAwakePlus"] == powerSwitch(false, true);
                },
                60s))
                << lastShown().dump();
            EXPECT_EQ(platform::sleepDisabledLevel(), 0);
            EXPECT_TRUE(childrenOf(kivo.pid(), "kivo-sleep-guardian").empty());
        }
        EXPECT_FALSE(ownsOverride());
    }
    powerLoss(kivo);
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);
    RunningKivo again;
    ASSERT_TRUE(again.waitUntilLaunched());
    panel.skipToEnd();
    sim({"menu-bar", "click", app});
    press("Keep Awake +");
    EXPECT_TRUE(panelShows(
        [](const json& shown) {
            return shown["keepAwakePlus"] == powerSwitch(true, true) &&
                   message(shown) == "Keep Awake + is active, including with the lid closed.";
        },
        60s))
        << lastShown().dump();
    EXPECT_TRUE(again.quit());
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);
}

// The same for the built-in panel beside "Studio Monitor 27": it stays on, with nothing on record, and after a
// power loss unplugging the monitor leaves a picture.
TEST_F(PowerFromThePanel, TheBuiltInPanelIsNotTurnedOffWhileItsRecordCannotBeStored) {
    openPanel();
    for (bool lockHeld : {false, true}) {
        SCOPED_TRACE(lockHeld ? "lock held by another process" : "write fault");
        {
            SettingsFileFails fails(machine, lockHeld);
            press("Built-in Panel");
            EXPECT_TRUE(panelShows([](const json& shown) {
                return message(shown) == cannotRecord &&
                       display(shown, "Built-in Panel")["power"] == powerSwitch(true, true);
            })) << lastShown().dump();
            EXPECT_TRUE(online(1));
        }
        EXPECT_TRUE(heldOffDisplays().empty());
    }
    powerLoss(kivo);
    EXPECT_TRUE(online(1));
    RunningKivo again;
    ASSERT_TRUE(again.waitUntilLaunched());
    sim({"display", "unplug", "2"});
    EXPECT_TRUE(test::waitUntil([] { return online(1); }));
    EXPECT_TRUE(again.quit());
}

// A built-in panel left offline with nothing on record (a watchdog that died with kivo, a record lost with
// the settings file): kivo brings it back once no other display shows a picture, at launch or when the last
// monitor goes, and leaves it while one does.
TEST_F(PowerFromThePanel, ABuiltInPanelOfflineWithoutARecordComesBackOnceNothingElseShowsAPicture) {
    powerLoss(kivo);
    for (bool atLaunch : {true, false}) {
        SCOPED_TRACE(atLaunch ? "at launch" : "when the monitor is unplugged");
        test::TempMachine own;
        sim({"display", "set", "1", "online", "false"});
        if (atLaunch) sim({"display", "unplug", "2"});
        RunningKivo running;
        ASSERT_TRUE(running.waitUntilLaunched());
        if (!atLaunch) {
            ASSERT_TRUE(running.waitUntilSettled());
            EXPECT_FALSE(online(1)) << "the monitor shows a picture";
            sim({"display", "unplug", "2"});
        }
        EXPECT_TRUE(test::waitUntil([] { return online(1); }));
        EXPECT_TRUE(running.quit());
    }
}

// Keep Awake + on, then a power loss takes kivo and its guardian together, and the settings file is damaged
// before the next launch: that launch sets the file aside, and still knows that kivo disabled sleep, so it
// restores normal sleep.
TEST_F(PowerFromThePanel, SleepDisabledByKivoIsRestoredAfterAPowerLossAndADamagedSettingsFile) {
    startKeepAwakePlus();
    if (HasFatalFailure()) return;
    ASSERT_EQ(platform::sleepDisabledLevel(), 1);
    powerLoss(kivo);
    ASSERT_EQ(platform::sleepDisabledLevel(), 1) << "no guardian was left to restore it";
    std::ofstream(platform::stateFile(machine.root(), "defaults/" + app), std::ios::trunc) << "garbage{";
    RunningKivo again;
    ASSERT_TRUE(again.waitUntilLaunched());
    EXPECT_TRUE(test::waitUntil([] { return platform::sleepDisabledLevel() == 0; }));
    EXPECT_TRUE(again.quit());
}

// Keep Awake + on, and another process takes its record away. Deleted from both files, it is stored again, and
// the session the user ends brings normal sleep back whatever the files said meanwhile; a power loss after the
// store again leaves the relaunch a record to restore from. Older copies of both files put back while the
// settings cannot be written: the record cannot be stored again, so the session ends at once, and a power loss
// then leaves sleep normal.
TEST_F(PowerFromThePanel, KeepAwakePlusWhoseRecordAnotherProcessTookAwayIsStoredAgainOrEndedAtOnce) {
    sim({"power", "rule", "install"});
    openPanel();
    const auto older = platform::readState("defaults/" + app);
    auto olderCopy = platform::readState("defaults/" + app + sleepOverrideRecordSuffix);
    if (!olderCopy.is_object()) olderCopy = json::object();
    auto deleteRecord = [&] {
        for (const auto& domain : {app + sleepOverrideRecordSuffix, app})
            sim({"defaults", "delete", domain, ownsSleepOverrideKey});
    };

    press("Keep Awake +");
    ASSERT_TRUE(keepAwakePlusActive()) << lastShown().dump();
    deleteRecord();
    EXPECT_TRUE(test::waitUntil([] { return ownsOverride() && sleepCopyOwns(); })) << "stored again";
    deleteRecord();
    press("Keep Awake +");
    EXPECT_TRUE(panelShows([](const json& shown) { return message(shown) == "Keep Awake + is off."; }, 60s))
        << lastShown().dump();
    EXPECT_TRUE(test::waitUntil([] { return platform::sleepDisabledLevel() == 0; }));
    EXPECT_TRUE(test::waitUntil([&] { return childrenOf(kivo.pid(), "kivo-sleep-guardian").empty(); }));

    press("Keep Awake +");
    ASSERT_TRUE(keepAwakePlusActive()) << lastShown().dump();
    {
        SettingsFileFails fails(machine, false);
        platform::writeState("defaults/" + app + sleepOverrideRecordSuffix, olderCopy);
        platform::writeState("defaults/" + app, older);
        EXPECT_TRUE(
            panelShows([](const json& shown) { return shown["keepAwakePlus"] == powerSwitch(false, true); }, 60s))
            << lastShown().dump();
        EXPECT_TRUE(test::waitUntil([] { return platform::sleepDisabledLevel() == 0; })) << "ended at once";
    }

    press("Keep Awake +");
    ASSERT_TRUE(keepAwakePlusActive()) << lastShown().dump();
    deleteRecord();
    ASSERT_TRUE(test::waitUntil([] { return ownsOverride() && sleepCopyOwns(); })) << "stored again";
    std::optional<RunningKivo> again;
    relaunchAfterPowerLoss(again);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(test::waitUntil([] { return platform::sleepDisabledLevel() == 0; }));
}

// The built-in panel turned off from the panel; the settings cannot be written and another process puts back an
// older copy without its record. kivo cannot store the record again, so it turns the panel back on at once: a
// power loss then leaves the relaunch with the built-in showing its picture beside the monitor.
TEST_F(PowerFromThePanel, ABuiltInPanelWhoseRecordAnOlderCopyLacksIsTurnedOnAtOnce) {
    openPanel();
    const auto older = platform::readState("defaults/" + app);
    press("Built-in Panel");
    ASSERT_TRUE(test::waitUntil([] { return !online(1); }));
    ASSERT_EQ(heldOffDisplays(), std::vector<std::int64_t>{1});
    {
        SettingsFileFails fails(machine, false);
        platform::writeState("defaults/" + app, older);
        EXPECT_TRUE(test::waitUntil([] { return online(1); })) << "turned on at once";
    }
    std::optional<RunningKivo> again;
    relaunchAfterPowerLoss(again);
    if (HasFatalFailure()) return;
    EXPECT_TRUE(online(1));
    EXPECT_TRUE(heldOffDisplays().empty());
}

// Keep Awake + on, then a power loss, and the settings file and the file of the sleep record are both
// damaged before the next launch: that launch sets both aside and says so. A good copy of the sleep record
// put back while kivo runs is taken up then: normal sleep is restored without waiting for the quit.
TEST_F(PowerFromThePanel, ASleepRecordPutBackAfterALaunchThatFoundItDamagedRestoresSleepThen) {
    startKeepAwakePlus();
    if (HasFatalFailure()) return;
    const auto recordFile = platform::stateFile(machine.root(), "defaults/" + app + ".sleep");
    std::ifstream goodFile(recordFile);
    const std::string good(std::istreambuf_iterator<char>(goodFile), {});
    ASSERT_TRUE(json::parse(good).contains(ownsSleepOverrideKey));
    powerLoss(kivo);
    for (const auto& file : {platform::stateFile(machine.root(), "defaults/" + app), recordFile})
        std::ofstream(file, std::ios::trunc) << "garbage{";

    RunningKivo again;
    ASSERT_TRUE(again.waitUntilLaunched());
    ASSERT_TRUE(again.waitUntilSettled());
    panel.skipToEnd();
    sim({"menu-bar", "click", app});
    EXPECT_TRUE(panelShows([](const json& shown) {
        const auto said = shown.value("settingsMessage", "");
        return said.find("set aside as " + app + ".json.damaged") != std::string::npos &&
               said.find("set aside as " + app + ".sleep.json.damaged") != std::string::npos;
    })) << lastShown().dump();
    EXPECT_EQ(platform::sleepDisabledLevel(), 1) << "nothing kivo can read says that it disabled sleep";

    writeFileAtomically(recordFile, good, 0644);
    EXPECT_TRUE(test::waitUntil([] { return platform::sleepDisabledLevel() == 0; }));
    EXPECT_TRUE(test::waitUntil([] { return !platform::UserDefaults(app + ".sleep").boolean(ownsSleepOverrideKey); }));
    EXPECT_TRUE(again.quit());
}

// The file of the sleep record fails for writes while Keep Awake + ends: normal sleep is back, and the panel
// says in words that the record could not be saved until it is, without a quit, once the fault clears. Sleep
// the user disables later, after a power loss, is then left alone by the next launch.
TEST_F(PowerFromThePanel, AnEndOfKeepAwakePlusTheSleepRecordCouldNotTakeIsSaidAndStoredOnceItCan) {
    startKeepAwakePlus();
    if (HasFatalFailure()) return;
    const auto recordHeld = [] { return platform::UserDefaults(app + ".sleep").boolean(ownsSleepOverrideKey); };
    sim({"file-fault", "set", app + ".sleep.json", "write", "28"});
    press("Keep Awake +");
    EXPECT_TRUE(panelShows(
        [](const json& shown) {
            return shown["keepAwakePlus"] == powerSwitch(false, true) &&
                   shown.value("settingsMessage", "").find("could not be saved: the disk is full") != std::string::npos;
        },
        60s))
        << lastShown().dump();
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);
    EXPECT_EQ(recordHeld(), true) << "the file could take nothing";

    panel.skipToEnd();
    sim({"file-fault", "clear"});
    EXPECT_TRUE(test::waitUntil([&] { return !recordHeld(); }));
    EXPECT_TRUE(panelShows([](const json& shown) { return !shown.contains("settingsMessage"); })) << lastShown().dump();
    powerLoss(kivo);
    sim({"power", "sleep-disabled", "1"});
    RunningKivo again;
    ASSERT_TRUE(again.waitUntilLaunched());
    ASSERT_TRUE(again.waitUntilSettled());
    EXPECT_TRUE(again.quit());
    EXPECT_EQ(platform::sleepDisabledLevel(), 1) << "the user's own setting";
}

// A build under another bundle identifier has settings of its own, the sleep record among them: started
// beside a Keep Awake + session, it finds no override of its own to undo, and its quit leaves the session's
// disabled sleep and its record as they are.
TEST_F(PowerFromThePanel, ABuildUnderAnotherIdentifierLeavesTheSleepRecordOfARunningSessionAlone) {
    startKeepAwakePlus();
    if (HasFatalFailure()) return;
    const auto recorded = [] {
        return ownsOverride() && platform::UserDefaults(app + ".sleep").boolean(ownsSleepOverrideKey) == true;
    };
    ASSERT_TRUE(recorded());

    test::TempFolder folder;
    RunningKivo next(copyOfKivo(folder, app + ".next"));
    ASSERT_TRUE(next.waitUntilLaunched());
    ASSERT_TRUE(next.waitUntilSettled());
    EXPECT_EQ(platform::sleepDisabledLevel(), 1);
    EXPECT_TRUE(recorded());
    EXPECT_TRUE(next.quit());
    EXPECT_EQ(platform::sleepDisabledLevel(), 1);
    EXPECT_TRUE(recorded());

    // The session is still kivo's to end, from its panel (the other build's launch closed it).
    sim({"menu-bar", "click", app});
    press("Keep Awake +");
    EXPECT_TRUE(panelShows([](const json& shown) { return shown["keepAwakePlus"] == powerSwitch(false, true); }, 60s))
        << lastShown().dump();
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);
    EXPECT_FALSE(ownsOverride());
    EXPECT_FALSE(platform::UserDefaults(app + ".sleep").boolean(ownsSleepOverrideKey));
}

} // namespace
} // namespace kivo

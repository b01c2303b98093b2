// Normal sleep restored, as a property: whatever happens to Keep Awake +, its guardian and kivo itself
// (killed alone, or with its guardian in a power loss) while sudo fails for a while, the settings file
// cannot be written, is locked by another process or is damaged, and the sleep record's own file cannot be
// written, is damaged, put back older or loses the record, once sudo and the files work sleep reads normal
// again and nothing is left to say.
#include "DisplayFixtures.h"
#include "FakePower.h"
#include "common/AtomicFile.h"
#include "core/base/AppSupport.h"
#include "displays/DisplayController.h"
#include "platform/control/FileFaults.h"
#include "platform/core/StateStore.h"
#include "support/Property.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>

namespace kivo {
namespace {

// kivo with Keep Awake + on the fake power of one machine, on virtual time. kivo can be killed and
// launched again; a guardian it leaves behind restores sleep as the real one does, once sudo works.
class SleepRig {
  public:
    SleepRig() {
        runner.removeTool("kivo-brightness-helper");
        runner.removeTool("kivo-xdr-helper");
        auto builtIn = test::display({.id = 1, .builtin = true});
        runner.answer(displayTool, {"list"}, encodeDisplayList({builtIn}));
        system.show({builtIn});
        power.ruleFile = power.sudoAllows = true;
        launch();
    }
    ~SleepRig() {
        controller.reset();
        guardian.reset();
    }

    void launch() {
        // One ledger for the process, which the guardian and the controller share, as in the app.
        ledger = std::make_unique<LastingActs>();
        auto guardianEnvironment = power.environment();
        guardianEnvironment.ledger = ledger.get();
        guardian = std::make_unique<SleepGuardianClient>(std::move(guardianEnvironment));
        controller = std::make_unique<DisplayController>(DisplayControllerEnvironment{
            .main = time.main(),
            .background = time.background(),
            .serialQueue = [this](const std::string& label) -> Scheduler& { return time.serial(label); },
            .clock = time.clock(),
            .tools = runner.helperToolRunner(),
            .children = children,
            .defaults = power.defaults,
            .notifications = power.notifications,
            .system = system,
            .profilesPath = appSupportDirectory() / displayProfilesFileName,
            .processID = 4242,
            .eventTaps = {},
            .showBrightnessIndicator = {},
            .displayServices = [this]() -> const platform::BrightnessServiceEntryPoints& { return noService; },
            .guardian = guardian.get(),
            .ledger = ledger.get(),
        });
        pass(Seconds(1));
    }
    // Killed: no clean-up; its running guardian stays behind and restores sleep once it can.
    void kill() {
        for (auto& child : children.children)
            if (child->options.path == guardianTool && !child->status() && !child->released) orphans.push_back(child);
        controller.reset();
        guardian.reset();
    }
    void quit() {
        guardian->closeForQuit();
        controller.reset();
        guardian.reset();
    }
    // A power loss: kivo and its guardian end together, so no guardian is left to restore sleep, and what
    // kivo held in memory unsaved goes with the process.
    void powerLoss() {
        killGuardian();
        kill();
        platform::UserDefaults::forgetMachineDomains();
    }
    // The settings file works, cannot be written, or another process holds its lock.
    enum class SettingsFile { works, unwritable, locked };
    void setSettingsFile(SettingsFile state) {
        platform::clearFileFaults(machine.root(), "com.kivokit.app.json");
        settingsLock.reset();
        if (state == SettingsFile::unwritable)
            platform::setFileFault(machine.root(),
                                   {"com.kivokit.app.json", FileOperation::write, ENOSPC, std::nullopt});
        else if (state == SettingsFile::locked)
            settingsLock.emplace(platform::stateLockFile(machine.root(), "defaults/com.kivokit.app"));
    }
    // Another process leaves the settings file damaged.
    void damageSettingsFile() {
        std::ofstream(platform::stateFile(machine.root(), "defaults/com.kivokit.app"), std::ios::trunc) << "garbage{";
    }
    // The file of the second store, which holds only the sleep record: what another process or the disk does
    // to it.
    enum class RecordFile { works, unwritable, damaged, olderCopyPutBack, recordDeleted, recordDeletedFromBoth };
    void setRecordFile(RecordFile state) {
        const auto file = platform::stateFile(machine.root(), "defaults/" + recordDomain);
        if (state == RecordFile::works || state == RecordFile::unwritable)
            platform::clearFileFaults(machine.root(), recordDomain + ".json");
        if (state == RecordFile::unwritable)
            platform::setFileFault(machine.root(),
                                   {recordDomain + ".json", FileOperation::write, ENOSPC, std::nullopt});
        if (state == RecordFile::damaged) std::ofstream(file, std::ios::trunc) << "garbage{";
        if (state == RecordFile::olderCopyPutBack) {
            if (olderRecordFile)
                writeFileAtomically(file, *olderRecordFile, 0644);
            else
                std::filesystem::remove(file);
        }
        if (state == RecordFile::recordDeleted || state == RecordFile::recordDeletedFromBoth) {
            for (const auto& domain : {recordDomain, std::string("com.kivokit.app")}) {
                auto document = platform::readState("defaults/" + domain);
                if (document.is_object() && document.erase(ownsSleepOverrideKey))
                    platform::writeState("defaults/" + domain, document);
                if (state == RecordFile::recordDeleted) break;
            }
        }
    }
    // What the app's settings watcher does when a file of kivo's changes: it looks at the file, and saves the values
    // in use over one damaged at once.
    void watcherLooks() {
        for (const auto& domain : {std::string("com.kivokit.app"), recordDomain}) {
            platform::UserDefaults defaults(domain);
            if (defaults.health().unreadable) continue;
            defaults.lookAtFile();
            if (defaults.health().damaged) defaults.synchronize();
        }
    }
    // Another process copies the record's file as it is now, to put it back later.
    void copyRecordFile() {
        std::ifstream in(platform::stateFile(machine.root(), "defaults/" + recordDomain), std::ios::binary);
        olderRecordFile.reset();
        if (in) olderRecordFile.emplace(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    // The guardian of the running session dies.
    void killGuardian() {
        for (auto& child : children.children)
            if (child->options.path == guardianTool && !child->status() && !child->released) child->exit(SIGKILL);
    }
    void pass(Seconds span) {
        for (Seconds done{0}; done < span; done += Seconds(1)) {
            guardiansAct();
            time.runUntilIdle();
            time.advance(Seconds(1));
        }
        time.runUntilIdle();
    }
    void setSudoFailing(bool failing) { power.sudoFailures = failing ? 1'000'000 : 0; }
    // A guardian whose input ended (kivo closed it, or kivo is gone) restores normal sleep, retrying
    // until sudo lets it, and then ends; told to stop first, it ends without restoring.
    void guardiansAct() {
        for (auto& child : children.children) {
            if (child->options.path != guardianTool || child->status()) continue;
            bool orphaned = std::find(orphans.begin(), orphans.end(), child) != orphans.end();
            if (!child->inputClosed && !orphaned) continue;
            if (child->input.find(test::FakePower::message(-1)) != std::string::npos) {
                child->exit(0);
                continue;
            }
            if (power.sudoFailures > 0) continue;
            power.level = 0;
            child->exit(0);
        }
    }

    test::TempMachine machine;
    VirtualTimeEnvironment time;
    test::FakeCommandRunner runner;
    test::FakeChildProcessLauncher children;
    test::FakePower power{time, runner, children};
    test::FakeDisplaySystem system;
    platform::BrightnessServiceEntryPoints noService;
    std::unique_ptr<LastingActs> ledger;
    std::unique_ptr<SleepGuardianClient> guardian;
    std::unique_ptr<DisplayController> controller;
    std::vector<std::shared_ptr<test::FakeChild>> orphans;
    std::optional<test::HeldStateLock> settingsLock;
    const std::string recordDomain = std::string("com.kivokit.app") + sleepOverrideRecordSuffix;
    std::optional<std::string> olderRecordFile;
    const std::string displayTool = test::FakeCommandRunner::toolPath("kivo-display-helper");
    const std::string guardianTool = test::FakeCommandRunner::toolPath("kivo-sleep-guardian");
};

struct NoModel {};
struct SleepStep : rc::state::Command<NoModel, SleepRig> {
    bool on = *rc::gen::arbitrary<bool>();
    int seconds = *rc::gen::inRange(1, 12);
    void run(const NoModel&, SleepRig& rig) const override {
        act(rig);
        rig.pass(Seconds(seconds));
    }
    virtual void act(SleepRig& rig) const = 0;
    virtual void describe(std::ostream& out) const = 0;
    void show(std::ostream& out) const override {
        describe(out);
        out << ", then " << seconds << " s";
    }
};
struct KeepAwakePlus : SleepStep {
    void act(SleepRig& rig) const override {
        rig.copyRecordFile();
        rig.controller->setKeepAwakePlus(on, false);
    }
    void describe(std::ostream& out) const override { out << "Keep Awake + " << (on ? "on" : "off"); }
};
struct SudoFails : SleepStep {
    void act(SleepRig& rig) const override { rig.setSudoFailing(on); }
    void describe(std::ostream& out) const override { out << "sudo " << (on ? "fails" : "works"); }
};
struct GuardianKilled : SleepStep {
    void act(SleepRig& rig) const override { rig.killGuardian(); }
    void describe(std::ostream& out) const override { out << "the guardian is killed"; }
};
struct KivoEnds : SleepStep {
    void act(SleepRig& rig) const override {
        if (on)
            rig.quit();
        else
            rig.kill();
        rig.launch();
    }
    void describe(std::ostream& out) const override { out << (on ? "quit" : "kill -9 kivo") << " and relaunch"; }
};
// kivo and its guardian die together; the settings file may be damaged before the relaunch.
struct PowerLoss : SleepStep {
    void act(SleepRig& rig) const override {
        rig.powerLoss();
        if (on) rig.damageSettingsFile();
        rig.launch();
    }
    void describe(std::ostream& out) const override {
        out << "power loss" << (on ? ", the settings file damaged" : "") << ", relaunch";
    }
};
struct SettingsFileState : SleepStep {
    int state = *rc::gen::inRange(0, 4);
    void act(SleepRig& rig) const override {
        if (state == 3) return rig.damageSettingsFile();
        rig.setSettingsFile(static_cast<SleepRig::SettingsFile>(state));
    }
    void describe(std::ostream& out) const override {
        const char* states[] = {"works again", "cannot be written", "is locked by another process", "is damaged"};
        out << "the settings file " << states[state];
    }
};

struct RecordFileState : SleepStep {
    int state = *rc::gen::inRange(0, 6);
    void act(SleepRig& rig) const override {
        rig.setRecordFile(static_cast<SleepRig::RecordFile>(state));
        rig.watcherLooks();
    }
    void describe(std::ostream& out) const override {
        const char* states[] = {"works again",
                                "cannot be written",
                                "is damaged",
                                "is replaced by the copy taken before the last press of Keep Awake +",
                                "loses the record to another process",
                                "loses the record to another process, and so does the settings file"};
        out << "the sleep record's file " << states[state];
    }
};

// Once sudo and the settings file work, sleep reads normal and nothing is left to say.
void checkRestoredOnceAllWorks(SleepRig& rig) {
    rig.setSudoFailing(false);
    rig.setSettingsFile(SleepRig::SettingsFile::works);
    rig.setRecordFile(SleepRig::RecordFile::works);
    rig.pass(Seconds(60));
    // A session the user still has on holds sleep off by right: it is ended as the user would.
    if (rig.controller->keepAwakePlus()) rig.controller->setKeepAwakePlus(false, false);
    rig.pass(Seconds(5));
    RC_ASSERT(rig.power.level == 0);
    RC_ASSERT(!rig.power.ownsOverride());
    RC_ASSERT(rig.controller->warning() == "");
}

void checkNormalSleepRestored() {
    SleepRig rig;
    rc::state::check(NoModel{}, rig,
                     rc::state::gen::execOneOfWithArgs<KeepAwakePlus, SudoFails, GuardianKilled, KivoEnds, PowerLoss,
                                                       SettingsFileState, RecordFileState>());
    checkRestoredOnceAllWorks(rig);
}

TEST(SleepSafetyProperty, NormalSleepRestored) { test::checkProperty(checkNormalSleepRestored, 150, 20); }

// Sequences the property found. Keep Awake + pressed while the settings file cannot be written or is locked,
// then a power loss: a session begun without its record would leave sleep disabled for good. Keep Awake + on,
// a power loss, and the settings file damaged before the relaunch: the relaunch sets it aside and must still
// know that kivo disabled sleep.
TEST(SleepSafetyFixed, NoPowerLossLeavesSleepDisabledWhateverTheSettingsFile) {
    for (int sequence = 0; sequence < 3; ++sequence) {
        SCOPED_TRACE(sequence);
        SleepRig rig;
        if (sequence < 2)
            rig.setSettingsFile(sequence == 0 ? SleepRig::SettingsFile::unwritable : SleepRig::SettingsFile::locked);
        rig.controller->setKeepAwakePlus(true, false);
        rig.pass(Seconds(5));
        if (sequence < 2) {
            EXPECT_FALSE(rig.controller->keepAwakePlus());
            EXPECT_EQ(rig.controller->message(),
                      std::string("Keep Awake +: ") + DisplayController::cannotRecordMessage);
        } else {
            ASSERT_TRUE(rig.controller->keepAwakePlus());
        }
        rig.powerLoss();
        if (sequence == 2) rig.damageSettingsFile();
        rig.setSettingsFile(SleepRig::SettingsFile::works);
        rig.launch();
        rig.pass(Seconds(10));
        EXPECT_EQ(rig.power.level, 0);
        EXPECT_FALSE(rig.power.ownsOverride());
        EXPECT_EQ(rig.controller->warning(), "");
    }
}

// The sleep record's own file loses the record (alone or with the settings file), is damaged, or an older copy
// without it is put back, while a session runs: kivo stores it again, so a power loss that follows leaves the
// relaunch a record to restore normal sleep from.
TEST(SleepSafetyFixed, ARecordTakenFromTheSleepFileDuringASessionIsStoredAgainBeforeAPowerLoss) {
    using RecordFile = SleepRig::RecordFile;
    for (auto state : {RecordFile::recordDeleted, RecordFile::recordDeletedFromBoth, RecordFile::damaged,
                       RecordFile::olderCopyPutBack}) {
        SCOPED_TRACE(static_cast<int>(state));
        SleepRig rig;
        rig.copyRecordFile();
        rig.controller->setKeepAwakePlus(true, false);
        rig.pass(Seconds(5));
        ASSERT_TRUE(rig.controller->keepAwakePlus());
        const auto inRecordFile = [&] {
            return platform::UserDefaults(rig.recordDomain).boolean(ownsSleepOverrideKey).value_or(false);
        };
        ASSERT_TRUE(inRecordFile());
        rig.setRecordFile(state);
        // A damaged file's values stay in use in this process until it is set aside.
        if (state != RecordFile::damaged) {
            ASSERT_FALSE(inRecordFile());
        }
        rig.watcherLooks();
        rig.pass(Seconds(5));
        EXPECT_TRUE(inRecordFile()) << "stored again";
        EXPECT_TRUE(rig.power.ownsOverride());
        rig.powerLoss();
        rig.launch();
        rig.pass(Seconds(10));
        EXPECT_EQ(rig.power.level, 0);
    }
}

} // namespace
} // namespace kivo

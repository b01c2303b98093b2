#pragma once

#include "BrightnessHelper.h"
#include "DisplayFixtures.h"
#include "DisplayHelper.h"
#include "Watchdog.h"
#include "common/Text.h"
#include "common/VirtualTimeEnvironment.h"
#include "core/base/AppSupport.h"
#include "core/process/CommandRunner.h"
#include "displays/DisplayController.h"
#include "platform/control/DdcMonitorControl.h"
#include "platform/control/DisplayServerControl.h"
#include "platform/control/SessionControl.h"
#include "platform/services/DdcMonitor.h"
#include "platform/services/DisplayServer.h"
#include "platform/services/Session.h"
#include "support/TestSupport.h"
#include "support/app/FakeChildProcessLauncher.h"
#include "support/app/FakeCommandRunner.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <optional>
#include <set>
#include <sstream>
#include <string>
#include <vector>

namespace kivo::test {

// A display controller on the stand-in machine and virtual time: the display and brightness tools' own
// logic runs in place of their processes, the watchdog's on a virtual queue of its own, so a whole run
// of plugs, faults, restarts and crashes takes milliseconds. kivo can be quit, crash and be launched
// again; its watchdog outlives a crash as the real one does. A rig is a fresh machine of its own, so a
// property test makes one per sequence.
class StandInDisplays {
  public:
    // The input the default machine's monitors show: this computer's picture.
    static constexpr std::int64_t ownInput = 15;

    StandInDisplays() {
        children.onLaunch = [this](FakeChild& child) {
            if (child.options.path == FakeCommandRunner::toolPath(DisplayController::watchdogToolName))
                startWatchdog(child);
        };
    }
    virtual ~StandInDisplays() { controller.reset(); }

    void launch() {
        kivoGone = false;
        ++kivoRun;
        controller = std::make_unique<DisplayController>(DisplayControllerEnvironment{
            .main = time.main(),
            .background = time.background(),
            .serialQueue = [this](const std::string& label) -> Scheduler& { return time.serial(label); },
            .clock = time.clock(),
            .tools = tools(),
            .children = children,
            .defaults = defaults,
            .notifications = notifications,
            .system = system,
            .profilesPath = appSupportDirectory() / displayProfilesFileName,
            .processID = 4242,
            .eventTaps = {},
            .showBrightnessIndicator = {},
            .displayServices = [this]() -> const platform::BrightnessServiceEntryPoints& { return noService; },
            .guardian = guardian,
            .ledger = ledger,
        });
        settle();
    }
    // The quit clean-up's display part: the settings are written, what kivo did that could not be put on
    // record is undone, and a built-in display left offline is turned on again.
    void quit() {
        controller->writePendingProfiles();
        defaults.synchronize();
        controller->undoWhatIsNotOnRecord();
        // The app's ledger, once every controller has done its part.
        if (ledger) ledger->undoAtQuit();
        controller.reset();
        kivoGone = true;
        if (atProcessEnd) atProcessEnd();
        auto builtIn = findBuiltIn();
        builtInTurnedOnByQuit = builtIn && !builtIn->online;
        if (builtInTurnedOnByQuit) runTool(displayTool(), {"on", std::to_string(builtIn->id)});
        settle();
    }
    // Killed: nothing is cleaned up; the watchdog finds kivo gone at its next check.
    void crash() {
        crashing = true;
        controller.reset();
        crashing = false;
        kivoGone = true;
        settle();
    }
    // A power loss: kivo and its watchdog end together (no watchdog is left to bring the built-in panel back),
    // and what kivo held in memory unsaved goes with the process.
    void powerLoss() {
        for (auto& each : watchdogs) {
            each->ended = true;
            each->logic.reset();
        }
        std::erase_if(watchdogs, [](const auto& each) { return each->ended; });
        crash();
        platform::UserDefaults::forgetMachineDomains();
    }
    // Lets virtual time run on, with the machine's events delivered every step.
    void pass(Seconds span, Seconds step = Seconds(0.25)) {
        for (Seconds done{0}; done < span; done += step) {
            settle();
            time.advance(step);
        }
        settle();
    }

    // A monitor's VCP value, as its DDC channel reports it.
    std::optional<std::int64_t> vcpOf(std::uint32_t id, std::uint8_t wanted) const {
        for (const auto& [code, reading] : platform::ddcMonitor(machine.root(), id).vcp)
            if (code == wanted) return reading.current;
        return std::nullopt;
    }
    std::optional<std::int64_t> inputOf(std::uint32_t id) const { return vcpOf(id, ddcInputCode); }

    // Some display shows this computer's picture: the built-in panel on screen, or a monitor on screen
    // that is on and shows its own input (or one the user chose with the monitor's own buttons), or one
    // on screen without a DDC channel.
    bool machineShowsAPicture() {
        for (const auto& display : platform::readDisplays(machine.root())) {
            if (!display.hasScreen()) continue;
            if (display.builtin) return true;
            auto monitor = platform::ddcMonitor(machine.root(), display.id);
            std::optional<std::int64_t> power, input;
            for (const auto& [code, value] : monitor.vcp) {
                if (code == ddcPowerCode) power = value.current;
                if (code == ddcInputCode) input = value.current;
            }
            // Without a DDC channel kivo's tool can find (none, or one it cannot tell from a twin's), a monitor
            // is judged by its screen: its standby button is out of kivo's sight, which no rule can answer.
            // Unless it went into standby just before its channel went, after it had reported its power.
            if (!monitor.service || !ddcChannelFound(display.id)) {
                if (darkWhenChannelWent.count(display.id) && power.value_or(ddcPowerOn) != ddcPowerOn) continue;
                return true;
            }
            bool ownPicture = input.value_or(ownInput) == ownInput || inputsChosenAtMonitor.count(display.id);
            if (power.value_or(ddcPowerOn) == ddcPowerOn && ownPicture) return true;
        }
        return false;
    }
    std::optional<platform::SimDisplay> findBuiltIn() const {
        for (const auto& display : platform::readDisplays(machine.root()))
            if (display.builtin) return display;
        return std::nullopt;
    }
    // The published record of a display.
    std::optional<DisplayRecord> shown(std::uint32_t id) const {
        for (const auto& record : controller->displays())
            if (record.id == id) return record;
        return std::nullopt;
    }
    int restoreRuns() const { return restores; }
    // An offline spell begins or ends, as the system reports it.
    void setOnline(std::uint32_t id, bool online) {
        if (online)
            offlineSpells.erase(id);
        else
            offlineSpells.insert(id);
        platform::updateDisplayEntry(machine.root(), id, [online](nlohmann::json& entry) {
            entry["online"] = online;
            entry["active"] = online;
        });
        platform::postDisplayReconfiguration(machine.root(), id,
                                             online ? platform::displayEnabledFlag : platform::displayDisabledFlag);
    }

    static std::string displayTool() { return FakeCommandRunner::toolPath(DisplayController::displayToolName); }

    TempMachine machine;
    VirtualTimeEnvironment time;
    FakeChildProcessLauncher children;
    std::unique_ptr<DisplayController> controller;
    // The app's ledger of lasting acts, when a test reads the store as the app does; none: the controller's own.
    LastingActs* ledger = nullptr;
    platform::UserDefaults defaults{"com.kivokit.app"};
    NotificationCenter notifications;
    PlatformDisplaySystem system;
    platform::BrightnessServiceEntryPoints noService;
    // The Keep Awake + session kivo uses; none: one of the controller's own, without the machine's power.
    SleepGuardianClient* guardian = nullptr;
    bool kivoGone = false;
    // The last quit's own look found the built-in display offline and turned it on.
    bool builtInTurnedOnByQuit = false;
    // Runs as the quit ends the process, before its own look for the built-in display: what kivo posted to
    // run later and has not run yet never runs there.
    std::function<void()> atProcessEnd;
    int kivoRun = 0;
    // Monitors whose input the user chose with their own buttons: what they show is the user's choice.
    std::set<std::uint32_t> inputsChosenAtMonitor;
    // The input the user chose there, once kivo's picker moved the monitor off it: kivo's record holds that
    // input, so kivo's picker moving it back there undoes kivo's switch and the choice is the user's again.
    std::map<std::uint32_t, std::int64_t> inputsLeftAtMonitor;
    // Displays the machine reports offline (an offline spell), as against ones kivo turned off.
    std::set<std::uint32_t> offlineSpells;
    // Monitors that reported their power and went into standby with their button just before their DDC
    // channel went: dark, though kivo cannot ask them.
    std::set<std::uint32_t> darkWhenChannelWent;
    // Monitors whose standby was kivo's own act ("Display power"), not their button's.
    std::set<std::uint32_t> standbyByKivo;

    // Whether the brightness tool finds the display's DDC channel, as kivo asks it.
    bool ddcChannelFound(std::uint32_t id) {
        try {
            auto reply =
                nlohmann::json::parse(runTool(FakeCommandRunner::toolPath(DisplayController::brightnessToolName),
                                              {"controls", std::to_string(id), "power"}));
            return reply.value("available", false);
        } catch (const std::exception&) {
            return false;
        }
    }

    // The settings file's lock, held by another process.
    std::optional<HeldStateLock> settingsLock;
    // Every run of the brightness tool ends without an answer, as one that times out.
    bool brightnessRunsFail = false;

  protected:
    // Delivers the machine's new events and runs everything due now.
    void settle() {
        if (stopCheck) stopCheck();
        platform::pollJournal();
        time.runUntilIdle();
        if (stopCheck) stopCheck();
    }

  private:
    class NoWait final : public Waiter {
      public:
        explicit NoWait(const Clock& clock) : clock_(clock) {}
        const Clock& clock() const override { return clock_; }
        void wait(Seconds) override {}

      private:
        const Clock& clock_;
    };

    std::string runTool(const std::string& path, const std::vector<std::string>& arguments) {
        std::ostringstream out, err;
        int status = 1;
        if (path == displayTool()) {
            if (!arguments.empty() && arguments[0] == "restore") ++restores;
            platform::DisplayServer server(machine.root());
            displayhelper::Environment environment{server, out, err, waiter};
            status = displayhelper::run(arguments, environment);
        } else if (path == FakeCommandRunner::toolPath(DisplayController::brightnessToolName)) {
            if (brightnessRunsFail) throw CommandError::failed("timed out");
            std::vector<std::string> words{DisplayController::brightnessToolName};
            words.insert(words.end(), arguments.begin(), arguments.end());
            brightnesshelper::Environment environment{out, err, waiter};
            status = brightnesshelper::runBrightnessCommand(words, environment);
        } else if (path == "/usr/bin/caffeinate") {
            return "";
        } else {
            throw CommandError::executableNotFound(path);
        }
        if (status != 0) throw CommandError::failed(trimmed(err.str()));
        return trimmed(out.str());
    }
    HelperToolRunner tools() {
        return HelperToolRunner{[](const std::string& name) -> std::optional<std::filesystem::path> {
                                    if (name != DisplayController::displayToolName &&
                                        name != DisplayController::brightnessToolName &&
                                        name != DisplayController::watchdogToolName)
                                        return std::nullopt;
                                    return FakeCommandRunner::toolPath(name);
                                },
                                [this](const std::string& path, const std::vector<std::string>& arguments, Seconds) {
                                    return runTool(path, arguments);
                                }};
    }
    // The watchdog's logic for a launched watchdog child: it ends the child with its status, and stops
    // when kivo terminates it (a crash leaves it running).
    void startWatchdog(FakeChild& child) {
        auto arguments = watchdog::parseArguments(child.options.arguments);
        if (!arguments) return child.exit(watchdog::badArguments);
        auto& queue = time.serial("watchdog");
        auto running = std::make_shared<Watchdog>();
        running->child = &child;
        // The process that launched it is gone for good once kivo quit or crashed, relaunched or not.
        running->logic = std::make_unique<watchdog::Watchdog>(
            watchdogServer, queue, [this, run = kivoRun] { return kivoGone || run != kivoRun; }, arguments->displayID);
        watchdogs.push_back(running);
        running->logic->start([this, raw = running.get()](int status) {
            raw->ended = true;
            if (!raw->child->status()) raw->child->exit(status);
        });
        // Terminated or let go of by kivo (not by a crash): it ends at once without a word.
        stopCheck = [this] {
            for (auto& each : watchdogs) {
                if (each->ended || (!each->child->terminateCalls && !(each->child->released && !crashing))) continue;
                each->ended = true;
                each->logic.reset();
            }
            std::erase_if(watchdogs, [](const auto& each) { return each->ended; });
        };
    }
    struct Watchdog {
        FakeChild* child = nullptr;
        std::unique_ptr<watchdog::Watchdog> logic;
        bool ended = false;
    };
    NoWait waiter{time.clock()};
    platform::DisplayServer watchdogServer{machine.root()};
    std::vector<std::shared_ptr<Watchdog>> watchdogs;
    std::function<void()> stopCheck;
    bool crashing = false;
    int restores = 0;
};

// The rig as a test fixture.
class StandInDisplaysTest : public ::testing::Test, public StandInDisplays {};

} // namespace kivo::test

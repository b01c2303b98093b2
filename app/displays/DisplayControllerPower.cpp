// Turning displays off and on without ever leaving no picture: the built-in display is handed to the
// watchdog, which brings it back when kivo or the last other display goes.
#include "displays/DisplayController.h"

#include <algorithm>
#include <utility>

namespace kivo {
namespace {
constexpr Seconds userActivityTimeout{10};
} // namespace

bool DisplayController::forgetHeldOff(std::uint32_t id) {
    lastingActs().ended(LastingAct::builtInPanelOff, std::to_string(id));
    return disabledByKIVO_.erase(id) > 0;
}

bool DisplayController::isDisplayOn(const DisplayRecord& display) const {
    if (!display.online) return false;
    if (!display.builtin) return true;
    return !disabledByKIVO_.count(display.id);
}

std::vector<picture::PictureFacts> DisplayController::listedPictureFacts(const std::set<std::uint32_t>& screens) const {
    std::vector<picture::PictureFacts> facts;
    facts.reserve(displays_.size());
    for (const auto& record : displays_) facts.push_back(pictureFacts(record, screens));
    return facts;
}

bool DisplayController::hasAnotherVisibleDisplay(const DisplayRecord& display) const {
    return picture::hasAnotherVisibleDisplay(listedPictureFacts(env_.system.screenIDs()), display.id);
}

bool DisplayController::displaysAsleep() const {
    if (displaysSettleUntil_ && env_.clock.continuous() < *displaysSettleUntil_) return true;
    return env_.system.displaysAsleep();
}

void DisplayController::restoreBuiltInWithoutPicture(const std::optional<std::string>& failedRestore) {
    if (!knownBuiltInDisplayID_) return;
    picture::BuiltInRestoreFacts builtIn;
    builtIn.id = *knownBuiltInDisplayID_;
    builtIn.heldOffByKivo = disabledByKIVO_.count(builtIn.id) > 0;
    builtIn.offline = std::any_of(displays_.begin(), displays_.end(), [&](const DisplayRecord& record) {
        return record.id == builtIn.id && record.builtin && !record.online;
    });
    std::vector<picture::PictureFacts> listed;
    if (builtIn.heldOffByKivo || builtIn.offline) {
        auto screens = env_.system.screenIDs();
        listed = listedPictureFacts(screens);
        builtIn.onScreen = screens.count(builtIn.id) > 0;
        builtIn.restoreInFlight = builtInRestoreInFlight_;
        builtIn.displaysAsleep = displaysAsleep();
        builtIn.refreshRestoreFailed = failedRestore.has_value();
        builtIn.restoredForNoPicture = builtInRestoreEpisode_.tried();
    }
    switch (picture::builtInRestore(builtIn, listed)) {
    case picture::BuiltInRestore::endEpisode: return endBuiltInRestoreEpisode();
    case picture::BuiltInRestore::reportFailedRestore:
        builtInRestoreEpisode_.markTried();
        return builtInRestoreFailed(*failedRestore);
    case picture::BuiltInRestore::wait: return;
    case picture::BuiltInRestore::restoreNow:
        builtInRestoreEpisode_.markTried();
        if (!builtInRestoreEpisode_.failures())
            setMessage(noPictureRestoreMessage, MessageKind::ownRestore, builtIn.id, MessageCause::noOtherPicture);
        return restoreBuiltInDisplay(builtIn.id);
    }
}

// The next try is decided on fresh readings: the refresh reads every monitor's power first.
void DisplayController::builtInRestoreFailed(const std::string& error) {
    // "… is back on", said as the try began, is not so: the warning says what is.
    clearMessageOf(MessageKind::ownRestore);
    builtInRestoreEpisode_.failed(error);
}

void DisplayController::endBuiltInRestoreEpisode() { builtInRestoreEpisode_.end(); }

std::optional<std::string> DisplayController::turnOffRefusal(const DisplayRecord& display) const {
    if (!isDisplayOn(display) || hasAnotherVisibleDisplay(display)) return std::nullopt;
    return unknownPictureReason(display).value_or(lastVisibleDisplayMessage);
}

bool DisplayController::canSwitchDisplays() const { return !toolBusy() && !refreshInFlight_; }

void DisplayController::setDisplayEnabled(const DisplayRecord& display, bool enabled) {
    userActed();
    auto tool = locateTool(displayToolName);
    if (!tool) return;
    if (!canSwitchDisplays()) {
        // Decided against a list that the running job is about to replace, the switch could leave no
        // picture: it waits for the job's end and is decided then.
        pendingDisplaySwitch_ = PendingSwitch{display, enabled};
        return;
    }
    setWorking(true);
    if (enabled) return runDisplaySwitch(display, true, *tool);
    // A monitor put into standby or woken with its own button since its last reading decides too.
    readMonitorPower(guarded([this, display, tool = *tool] { switchDisplayOff(display, tool); }));
}

void DisplayController::switchDisplayOff(const DisplayRecord& display, const std::string& tool) {
    if (!hasAnotherVisibleDisplay(display))
        return refuseDisplaySwitch(lastVisibleDisplayMessage, display.id, MessageCause::noOtherPicture);
    if (display.builtin) {
        // Held off from here on: a watchdog killed with kivo leaves the panel dark, and only the record tells
        // the next launch that kivo did it.
        const auto id = display.id;
        const bool held = disabledByKIVO_.count(id) > 0;
        auto takeBack = [this, held, id] {
            if (!held) disabledByKIVO_.erase(id);
            writeDisabledDisplayIDs();
        };
        LastingActEntry entry{
            .kind = LastingAct::builtInPanelOff,
            .device = std::to_string(id),
            .domain = env_.defaults.domain(),
            .held = [this, id] { return readDisplayIDSet(env_.defaults.object(disabledDisplayIDsKey)).contains(id); },
            .store =
                [this, id] {
                    disabledByKIVO_.insert(id);
                    return writeDisabledDisplayIDs();
                },
            .undo = [this, id](const std::string&) { restoreBuiltInDisplay(id); },
            .takeBack = takeBack,
            .owner = alive_,
        };
        bool watching = false;
        if (!lastingActs().recordThenAct(std::move(entry), [&] { watching = startDisplayWatchdog(id); }))
            return refuseDisplaySwitch(cannotRecordMessage, id);
        if (!watching) {
            lastingActs().ended(LastingAct::builtInPanelOff, std::to_string(id));
            takeBack();
            return refuseDisplaySwitch("The display safety monitor could not start.", id);
        }
        switchingOff_.insert(display.id);
        // No command: the watchdog turns the display off itself.
        builtInConfirmWork_.start(builtInConfirmDelay, [this, display] { confirmBuiltInDisabled(display); });
        return;
    }
    if (!monitorMemory_.turnOffThenAct(display, displays_, [&] {
            switchingOff_.insert(display.id);
            runDisplaySwitch(display, false, tool);
        }))
        refuseDisplaySwitch(cannotRecordMessage, display.id);
}

void DisplayController::refuseDisplaySwitch(const std::string& message, std::optional<std::uint32_t> about,
                                            MessageCause cause) {
    setMessage(message, MessageKind::displaySwitch, about, cause);
    setWorking(false);
    startPendingWork();
}

void DisplayController::runPendingSwitch() {
    auto pending = std::move(*pendingDisplaySwitch_);
    pendingDisplaySwitch_.reset();
    auto current = std::find_if(displays_.begin(), displays_.end(), [&](const DisplayRecord& record) {
        return record.id == pending.display.id && record.identityKey() == pending.display.identityKey();
    });
    if (current == displays_.end()) {
        setMessage("The display changed before the change could be made.", MessageKind::displaySwitch,
                   pending.display.id);
        return;
    }
    // The job may have done what was asked already.
    if (isDisplayOn(*current) == pending.enabled) return;
    setDisplayEnabled(*current, pending.enabled);
}

void DisplayController::runDisplaySwitch(const DisplayRecord& display, bool enabled, const std::string& tool) {
    std::string verb = !enabled ? "off" : (display.builtin ? "restore" : "on");
    std::vector<std::string> arguments{verb, std::to_string(display.id)};
    auto run = env_.tools.runChecked;
    auto& main = env_.main;
    env_.background.post([this, alive = std::weak_ptr<int>(alive_), &main, run, tool, arguments, display, enabled] {
        std::optional<std::string> error;
        try {
            run(tool, arguments, displaySwitchTimeout);
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        main.post([this, alive, error, display, enabled] {
            if (alive.lock()) finishDisplaySwitch(error, display, enabled);
        });
    });
}

void DisplayController::finishDisplaySwitch(std::optional<std::string> error, const DisplayRecord& display,
                                            bool enabled) {
    if (!enabled) switchingOff_.erase(display.id);
    // A switch that worked takes away what an earlier one said.
    if (!error) clearMessageOf(MessageKind::displaySwitch);
    if (error) {
        setMessage(*error, MessageKind::displaySwitch, display.id);
    } else if (display.builtin && enabled) {
        forgetHeldOff(display.id);
        writeDisabledDisplayIDs();
        stopDisplayWatchdog();
    } else if (!display.builtin && !enabled) {
        monitorMemory_.recordTurnedOff(display, displays_);
        persistDisabledExternals();
    } else if (!display.builtin && enabled) {
        auto offered = monitorMemory_.offered().find(display.id);
        monitorMemory_.forgetTurnedOff(
            offered != monitorMemory_.offered().end() ? offered->second : monitorMemory_.turnedOff().keyFor(display));
        persistDisabledExternals();
    }
    setWorking(false);
    refreshDisplays(false);
}

void DisplayController::undoWhatIsNotOnRecord() {
    // A switch-off still under way may land after kivo has gone: it counts as done.
    for (auto id : switchingOff_)
        for (const auto& display : displays_)
            if (display.id == id && !display.builtin) monitorMemory_.recordTurnedOff(display, displays_);
    quitting_ = true;
    // An undo a read of the settings called for just before (the quit's own writes) is done before the process
    // ends, as the quit's own ones are.
    finishPostedUndos();
    // A ledger shared with the rest of the app is undone once by the app, after every controller's part.
    if (!env_.ledger) ownLedger_.undoAtQuit();
}

MonitorUndo DisplayController::monitorUndo() {
    return {
        .turnOn =
            [this](std::uint32_t id) {
                if (auto tool = locateTool(displayToolName))
                    runUndo(*tool, {"on", std::to_string(id)}, displaySwitchTimeout);
            },
        .switchBack =
            [this](std::uint32_t id, std::int64_t input) {
                if (auto tool = locateTool(brightnessToolName))
                    runUndo(*tool, {"set-vcp", std::to_string(id), std::to_string(ddcInputCode), std::to_string(input)},
                            displaySwitchTimeout);
            },
    };
}

void DisplayController::runUndo(const std::string& tool, std::vector<std::string> arguments, Seconds timeout) {
    if (quitting_) {
        try {
            env_.tools.runChecked(tool, arguments, timeout);
        } catch (const std::exception&) {
            // Nothing in the quit may stop it.
        }
        return;
    }
    auto run = env_.tools.runChecked;
    auto& main = env_.main;
    postUndo([this, alive = std::weak_ptr<int>(alive_), &main, run, tool, arguments = std::move(arguments), timeout] {
        try {
            run(tool, arguments, timeout);
        } catch (const std::exception&) {
            // The refresh that follows shows what happened; the ledger tries again at the next read and the
            // quit while the act is still so.
        }
        main.post([this, alive] {
            if (alive.lock()) refreshDisplays(false);
        });
    });
}

void DisplayController::PostedUndo::runOnce() {
    std::lock_guard lock(mutex);
    if (work) std::exchange(work, {})();
}

void DisplayController::postUndo(std::function<void()> work) {
    auto undo = std::make_shared<PostedUndo>();
    undo->work = std::move(work);
    {
        std::lock_guard lock(postedUndosMutex_);
        std::erase_if(postedUndos_, [](const auto& posted) { return posted.expired(); });
        postedUndos_.push_back(undo);
    }
    env_.background.post([undo] { undo->runOnce(); });
}

void DisplayController::finishPostedUndos() {
    std::vector<std::weak_ptr<PostedUndo>> posted;
    {
        std::lock_guard lock(postedUndosMutex_);
        posted.swap(postedUndos_);
    }
    for (const auto& each : posted)
        if (auto undo = each.lock()) undo->runOnce();
}

void DisplayController::confirmBuiltInDisabled(const DisplayRecord& display) {
    switchingOff_.erase(display.id);
    if (displayWatchdogRunning()) {
        clearMessageOf(MessageKind::displaySwitch);
    } else {
        // On record since before the watchdog started; it holds nothing off now.
        if (forgetHeldOff(display.id)) writeDisabledDisplayIDs();
        setMessage("The built-in display could not be disabled safely.", MessageKind::displaySwitch, display.id);
        stopDisplayWatchdog();
    }
    setWorking(false);
    refreshDisplays(false);
}

void DisplayController::displayWatchdogDidExit(std::uint64_t generation, std::uint32_t id) {
    // A watchdog that was stopped or replaced has no say.
    if (!displayWatchdog_ || generation != watchdogGeneration_) return;
    displayWatchdog_.reset();
    auto tool = locateTool(displayToolName);
    if (!tool) return;
    setMessage("Display safety monitor stopped; restoring the built-in display.", MessageKind::ownRestore);
    auto run = env_.tools.runChecked;
    auto& main = env_.main;
    env_.background.post([this, alive = std::weak_ptr<int>(alive_), &main, run, tool = *tool, id] {
        try {
            run(tool, {"restore", std::to_string(id)}, displaySwitchTimeout);
        } catch (const std::exception&) {
            // The refresh that follows shows what happened.
        }
        main.post([this, alive] {
            if (alive.lock()) refreshDisplays(false);
        });
    });
}

void DisplayController::restoreBuiltInDisplay(std::uint32_t id) {
    auto tool = locateTool(displayToolName);
    if (!tool) return;
    builtInRestoreInFlight_ = true;
    auto run = env_.tools.runChecked;
    auto& main = env_.main;
    auto restore = [this, alive = std::weak_ptr<int>(alive_), &main, run, tool = *tool, id] {
        std::optional<std::string> error;
        try {
            run(tool, {"restore", std::to_string(id)}, displaySwitchTimeout);
            try {
                // Declared user activity wakes the display that just came back.
                run("/usr/bin/caffeinate", {"-u", "-t", "2"}, userActivityTimeout);
            } catch (const std::exception&) {
            }
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        main.post([this, alive, error, id] {
            if (!alive.lock()) return;
            builtInRestoreInFlight_ = false;
            if (!error) {
                // After failed tries the panel's return is said now, as the first try says it.
                if (builtInRestoreEpisode_.failures())
                    setMessage(noPictureRestoreMessage, MessageKind::ownRestore, id, MessageCause::noOtherPicture);
                forgetHeldOff(id);
                writeDisabledDisplayIDs();
                stopDisplayWatchdog();
                endBuiltInRestoreEpisode();
                // Back on, by the tool's word: a list that still shows it offline is not tried again in this
                // spell, as the panel offline with no record is tried too.
                builtInRestoreEpisode_.markTried();
            } else if (disabledByKIVO_.count(id)) {
                env_.system.invalidate();
                // Back on screen after all: nothing to report.
                if (!env_.system.screenIDs().count(id)) builtInRestoreFailed(*error);
            }
            refreshDisplays(false);
        });
    };
    if (quitting_) return restore();
    postUndo(std::move(restore));
}

} // namespace kivo

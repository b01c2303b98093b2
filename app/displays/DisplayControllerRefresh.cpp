// The display refresh: running the list job and bringing every piece of per-display state into line with
// the list it returns.
#include "displays/DisplayController.h"

namespace kivo {

void DisplayController::noteWentAway(std::uint32_t id) {
    // The event names the ID it left under; the displays listed last say whose it was.
    for (const auto& display : displays_)
        if (display.id == id) wentAway_[display.identityKey()] = refreshSequence_;
}

void DisplayController::refreshDisplays(bool force, MonitorReading reading) {
    auto tool = locateTool(displayToolName);
    if (!tool) {
        setMessage("Display controls are unavailable.");
        return;
    }
    bool everyControl = reading == MonitorReading::everyControl;
    if (toolBusy() || refreshInFlight_) {
        displayRefreshPending_ = true;
        pendingRefreshReadsEveryControl_ = pendingRefreshReadsEveryControl_ || everyControl;
        return;
    }
    // This run answers every request made so far.
    displayRefreshPending_ = false;
    everyControl = std::exchange(pendingRefreshReadsEveryControl_, false) || everyControl;
    refreshInFlight_ = true;
    setWorking(true);
    auto sequence = ++refreshSequence_;
    env_.system.invalidate();
    RefreshInputs inputs{*tool,
                         disabledByKIVO_,
                         env_.system.screenIDs(),
                         knownBuiltInDisplayID_,
                         builtInRestoreInFlight_,
                         displayWatchdogRunning()};
    auto generation = watchdogGeneration_;
    runRefreshJob(std::move(inputs), env_.tools.runChecked, env_.background,
                  [this, alive = std::weak_ptr<int>(alive_), &main = env_.main, force, sequence, generation,
                   everyControl](RefreshOutcome outcome) {
                      main.post([this, alive, force, sequence, generation, everyControl, outcome = std::move(outcome)] {
                          if (!alive.lock()) return;
                          // An older list never replaces a newer one.
                          if (sequence < appliedSequence_) return;
                          appliedSequence_ = sequence;
                          listReadsEveryControl_ = everyControl;
                          finishRefresh(outcome, force, generation);
                          listReadsEveryControl_ = true;
                      });
                  });
}

void DisplayController::finishRefresh(const RefreshOutcome& outcome, bool force, std::uint64_t watchdogGeneration) {
    refreshInFlight_ = false;
    if (outcome.error) return refreshDidFail(*outcome.error);
    auto restored = outcome.restoredBuiltInID;
    // A restore decided before a watchdog was started does not speak for the display that watchdog holds.
    if (restored && watchdogGeneration != watchdogGeneration_) restored.reset();
    refreshRestoreError_ = outcome.restoreError;
    applyDisplayList(outcome.list, restored, force);
    refreshRestoreError_.reset();
}

void DisplayController::refreshDidFail(const std::string& error) {
    refreshInFlight_ = false;
    displayListUnread_ = true;
    setMessage(error);
    setWorking(false);
    startPendingWork();
}

bool DisplayController::writeDisabledDisplayIDs() {
    return env_.defaults.set(disabledDisplayIDsKey, displayIDSetValue(disabledByKIVO_));
}

void DisplayController::applyDisplayList(const std::vector<DisplayRecord>& list,
                                         std::optional<std::uint32_t> restoredBuiltInID, bool force) {
    refreshInFlight_ = false;
    displayListUnread_ = false;
    for (const auto& display : list) {
        if (display.builtin) {
            knownBuiltInDisplayID_ = display.id;
            break;
        }
    }
    // Back on, by the refresh's own restore: a list that still shows it offline is not tried again in this
    // spell, as the panel offline with no record is tried too.
    if (restoredBuiltInID) {
        endBuiltInRestoreEpisode();
        builtInRestoreEpisode_.markTried();
    }
    if (restoredBuiltInID && forgetHeldOff(*restoredBuiltInID)) {
        writeDisabledDisplayIDs();
        stopDisplayWatchdog();
    } else if (restoredBuiltInID) {
        stopDisplayWatchdog();
    }

    // External displays turned off by identifier are kept by hardware key instead.
    bool idsChanged = false;
    for (const auto& display : list) {
        if (display.builtin || !disabledByKIVO_.count(display.id)) continue;
        if (!display.online && !isVirtualDisplay(display)) monitorMemory_.recordTurnedOff(display, list);
        forgetHeldOff(display.id);
        idsChanged = true;
    }
    if (idsChanged) writeDisabledDisplayIDs();
    monitorMemory_.noteConnected(list);
    monitorMemory_.offerTurnedOff(list);
    // A turn-off under way went on record before it was sent: a list from before it lands keeps it there.
    for (auto id : switchingOff_)
        for (const auto& display : list)
            if (display.id == id && !display.builtin && !isVirtualDisplay(display))
                monitorMemory_.recordTurnedOff(display, list);
    persistDisabledExternals();

    cacheDisplayNames(list, env_.system.screenNames());

    auto listedKeys = [](const std::vector<DisplayRecord>& displays) {
        std::set<std::string> keys;
        for (const auto& display : displays) keys.insert(display.identityKey());
        return keys;
    };
    const auto before = listedKeys(displays_);
    displays_ = publishedDisplays(list, monitorMemory_.offered());
    // Turning a display off or on keeps it listed; plugging and unplugging do not.
    const bool pluggedOrUnplugged = listedKeys(displays_) != before;
    updateCaptureSwitch();
    // The one place where displays' records and their spells online end: what a spell held (brightness,
    // back-end, revisions, DDC report and readings) goes with it, and its overlay too.
    for (auto id : states_.applyList(list, displays_)) removeOverlay(id);
    updateCaptureSwitch();

    std::set<std::string> onlineKeys;
    std::set<std::uint32_t> onlineIDs;
    for (const auto& display : list) {
        if (!display.online) continue;
        onlineKeys.insert(display.identityKey());
        onlineIDs.insert(display.id);
    }
    auto previousOnlineKeys = std::exchange(knownOnlineDisplayKeys_, onlineKeys);
    // Away and back before this list was read: it comes back all the same. The list of a refresh begun
    // before the event may not show it away yet, so the event counts for the next list too.
    std::erase_if(wentAway_, [&](const auto& away) {
        for (const auto& display : list)
            if (display.identityKey() == away.first && display.online) previousOnlineKeys.erase(away.first);
        return away.second < appliedSequence_;
    });
    listedMonitors_->set(onlineIDs);

    setWorking(false);
    // What answers the user or says what kivo restored stays until the user's next action; what answered
    // the user about other displays than those listed now goes.
    if (force && lifeOf(messageKind_).goesWithForcedRefresh) setMessage("");
    if (pluggedOrUnplugged && lifeOf(messageKind_).goesWithPlug) setMessage("");

    for (const auto& display : list) {
        auto* spell = states_.spell(display.id);
        if (!spell || display.builtin || brightnessDisabledKeys_.count(display.identityKey()) || spell->level) continue;
        spell->software = true;
        spell->level = 1.0;
        updateCaptureSwitch();
    }
    overlays_.removeAllBut(onlineIDs);
    probeExtendedDynamicRange();
    auto brightnessTool = locateTool(brightnessToolName);
    std::vector<DisplayRecord> monitors;
    for (const auto& display : list) {
        if (!display.online) continue;
        if (!brightnessDisabledKeys_.count(display.identityKey())) {
            displayQueue(display.id);
            probeHardwareBrightness(display);
        }
        if (!display.builtin && brightnessTool) monitors.push_back(display);
    }
    // Each monitor's own button may have put it into standby or woken it since; once every reading is back
    // the pictures are counted. Main-thread state: each reading comes back there before the count goes down.
    auto left = std::make_shared<std::size_t>(monitors.size());
    auto count = guarded([this, left, failedRestore = refreshRestoreError_] {
        if (--*left == 0) restoreBuiltInWithoutPicture(failedRestore);
    });
    // No monitor to read: the pictures are counted at once.
    if (monitors.empty()) restoreBuiltInWithoutPicture(refreshRestoreError_);
    for (const auto& display : monitors) {
        // A monitor without a report, or without a channel when last read, has every control read: a
        // channel that comes back brings all of them.
        const auto* spell = states_.spell(display.id);
        bool known = spell && spell->ddcReport && spell->ddcReport->available;
        readMonitorPowerOf(
            display, !known || listReadsEveryControl_ ? MonitorReading::everyControl : MonitorReading::pictureOnly,
            count);
    }

    switch (layoutFollowUp(completedInitialDisplayRefresh_, previousOnlineKeys, onlineKeys,
                           profileDocument_.lastKnown.empty())) {
    case LayoutFollowUp::restore:
        layoutRestoreUntil_ = env_.clock.continuous() + layoutRestoreHold;
        applyLayout(profileDocument_.lastKnown);
        break;
    case LayoutFollowUp::snapshot: scheduleLayoutSnapshot(); break;
    case LayoutFollowUp::nothing: break;
    }
    completedInitialDisplayRefresh_ = true;
    emit changed();
    startPendingWork();
}

} // namespace kivo

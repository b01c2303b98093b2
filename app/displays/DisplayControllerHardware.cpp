// Hardware brightness: probes and stepped changes on each display's own queue. The queue does the reads
// and writes; every decision (is this change still current, where does it go next) is taken on the main
// thread between two writes, so a newer edit takes over within one step.
#include "displays/DisplayController.h"

#include "displays/HardwareBrightness.h"
#include "platform/core/Machine.h"

#include <cmath>
#include <filesystem>
#include <map>
#include <mutex>

namespace kivo {

// When the environment supplies displayServices, every call goes to it; otherwise the entry points
// come from a map kept for the whole run and keyed by the machine root path. Only the lookup and
// insert are under the lock. The returned reference stays valid after later inserts, because
// std::map never moves its nodes.
const platform::BrightnessServiceEntryPoints& DisplayController::displayServices() const {
    if (env_.displayServices) return env_.displayServices();
    // Loaded once for the machine the process runs on; a part found missing stays missing for the run. Kept
    // for each machine, so a controller made after the machine was replaced (a test's own) reads its own.
    static std::mutex mutex;
    static std::map<std::filesystem::path, platform::BrightnessServiceEntryPoints> loaded;
    auto root = platform::machineRootPath();
    std::lock_guard lock(mutex);
    auto found = loaded.find(root);
    if (found == loaded.end()) found = loaded.emplace(std::move(root), platform::loadBrightnessService()).first;
    return found->second;
}

// Each step's owed check is computed fresh each time it is asked. The first step is owed while the
// display list is unread. The second is owed while any built-in panel still has no level.
std::vector<StartUpStep> DisplayController::startUpSteps() {
    // Built-in panels the service could not give a level for: the keys step from a level, so they do
    // nothing until it is read.
    auto unread = [this] {
        std::vector<DisplayRecord> unread;
        for (const auto& display : displays_) {
            const auto* spell = states_.spell(display.id);
            // A display with no spell is left out, as is one whose brightness is disabled. So is a
            // panel whose spell already holds a level, even one the user chose.
            if (display.online && display.builtin && !brightnessDisabledKeys_.count(display.identityKey()) && spell &&
                !spell->level)
                unread.push_back(display);
        }
        return unread;
    };
    return {{.name = "displays",
             .file = platform::displaysService,
             .does = "lists the displays through the display tool, as the launch's refresh does",
             .run =
                 [this] {
                     if (displayListUnread_) refreshDisplays(true);
                 },
             .owed = [this] { return displayListUnread_; }},
            {.name = "built-in brightness",
             .file = platform::brightnessService,
             .does = "reads the built-in panel's level from the brightness service, so the brightness keys change it",
             .run =
                 [this, unread] {
                     // Each probe goes through scheduleHardwareProbe, so a panel disabled since
                     // unread() ran is skipped. A repeat request for a panel with a probe still
                     // waiting is absorbed by probeHardwareBrightness.
                     for (const auto& display : unread()) scheduleHardwareProbe(display);
                 },
             .owed = [unread] { return !unread().empty(); }}};
}

void DisplayController::scheduleHardwareProbe(const DisplayRecord& display) {
    if (brightnessDisabledKeys_.count(display.identityKey())) return;
    probeHardwareBrightness(display);
}

// The read runs on the display's own queue and its result is posted back to the main thread. It is
// applied only while alive_ still exists. Built-in panels are read through the brightness service;
// other displays are read through the brightness tool with its timeout.
void DisplayController::probeHardwareBrightness(const DisplayRecord& display) {
    std::function<HardwareProbe()> read;
    const auto id = display.id;
    if (display.builtin) {
        read = [service = displayServices(), id] {
            return HardwareProbe{readServiceBrightness(service, id), false, {}};
        };
    } else {
        read = [tools = env_.tools, tool = locateTool(brightnessToolName), id] {
            return probeWithTool(tools, tool, id, brightnessToolTimeout);
        };
    }
    // A probe still waiting answers this request too; one for a display gone meanwhile does not run.
    const auto writes = displayWritesPosted_[id];
    if (auto waiting = queuedProbes_.find(id); waiting != queuedProbes_.end() && !*waiting->second.started &&
                                               waiting->second.writes == writes &&
                                               waiting->second.identityKey == display.identityKey())
        return;
    // The flag is shared by the queued task and the queuedProbes_ entry. Once the task has begun,
    // a new request can no longer join it.
    auto started = std::make_shared<std::atomic<bool>>(false);
    queuedProbes_[id] = {started, display.identityKey(), writes};
    displayQueue(id).post([read = std::move(read), &main = env_.main, alive = std::weak_ptr<int>(alive_), this, display,
                           started, listed = listedMonitors_] {
        *started = true;
        if (!listed->has(display.id)) return;
        auto result = read();
        // The result is copied into the main-thread task; `this` is used only after the alive
        // check.
        main.post([this, alive, display, result] {
            if (alive.lock()) applyBrightnessProbe(display, result.maximum, result.hardware, result.value);
        });
    });
}

// A stale revision or an unlisted display ends here without a write. With no hardware reading,
// stepping starts from the target itself. If the reading is already within hardwareArrivedWithin
// of the target, the edit finishes with no write. Otherwise stepping starts from the reading; for
// example, reading 0.4 with target 0.8 steps upward from 0.4.
void DisplayController::applyHardwareBrightness(const DisplayRecord& display, std::uint64_t revision,
                                                std::optional<std::int64_t> maximum, double target, double overlay) {
    const auto* spell = states_.spell(display.id);
    if (!spell || spell->revision != revision || !isListed(display)) return;
    if (!spell->observedHardware) {
        continueHardwareBrightness(display, revision, maximum, target, target, overlay);
        return;
    }
    const double observed = *spell->observedHardware;
    if (std::abs(observed - target) < hardwareArrivedWithin) {
        onMain([this, display, revision, target, overlay] {
            finishHardwareBrightness(display, revision, std::nullopt, target, overlay);
        });
        return;
    }
    continueHardwareBrightness(display, revision, maximum, observed, target, overlay);
}

// Each call posts exactly one write. It runs on the main thread between writes, so a newer
// revision is seen here and ends this change before its next write. For a stale revision,
// finishHardwareBrightness itself ignores the result.
void DisplayController::continueHardwareBrightness(const DisplayRecord& display, std::uint64_t revision,
                                                   std::optional<std::int64_t> maximum, double position, double target,
                                                   double overlay) {
    const auto id = display.id;
    const auto* spell = states_.spell(id);
    if (!spell || spell->revision != revision || brightnessDisabledKeys_.count(display.identityKey())) {
        onMain([this, display, revision, target, overlay] {
            finishHardwareBrightness(display, revision, std::nullopt, target, overlay);
        });
        return;
    }
    const double step = display.builtin ? builtInHardwareStep : externalHardwareStep;
    const double next = nextHardwareLevel(position, target, step);
    std::function<std::optional<std::string>()> write;
    if (display.builtin) {
        write = [service = displayServices(), id, next] { return writeServiceBrightness(service, id, next); };
    } else {
        write = [tools = env_.tools, tool = locateTool(brightnessToolName), id, next, maximum] {
            return writeWithTool(tools, tool, id, next, maximum, brightnessToolTimeout);
        };
    }
    // Runs on the main thread once the write returns. A failed write ends the change with its
    // error. Otherwise the written level becomes the observed level, and the next step or the
    // finish is decided after hardwareStepInterval.
    auto stepped = [this, display, revision, maximum, next, target, overlay](std::optional<std::string> error) {
        if (error) {
            finishHardwareBrightness(display, revision, error, target, overlay);
            return;
        }
        if (auto* spell = states_.spell(display.id); spell && isListed(display)) spell->observedHardware = next;
        env_.main.postAfter(hardwareStepInterval, guarded([this, display, revision, maximum, next, target, overlay] {
                                if (std::abs(next - target) < hardwareArrivedWithin)
                                    finishHardwareBrightness(display, revision, std::nullopt, target, overlay);
                                else
                                    continueHardwareBrightness(display, revision, maximum, next, target, overlay);
                            }));
    };
    // The counter is raised before posting, so a probe request made from now on will not join a
    // probe queued ahead of this write.
    ++displayWritesPosted_[id];
    displayQueue(id).post(
        [write = std::move(write), &main = env_.main, stepped = guarded(std::move(stepped))]() mutable {
            auto error = write();
            main.post([stepped = std::move(stepped), error]() mutable { stepped(error); });
        });
}

// A stale revision or a disabled display leaves the spell untouched. On error, the change is
// marked unconfirmed and a probe reads the level that actually holds. On success, the overlay is
// moved only when its level differs from the requested one by at least overlaySameWithin.
void DisplayController::finishHardwareBrightness(const DisplayRecord& display, std::uint64_t revision,
                                                 const std::optional<std::string>& error, double, double overlay) {
    const auto id = display.id;
    auto* spell = states_.spell(id);
    if (!spell || spell->revision != revision) return;
    if (brightnessDisabledKeys_.count(display.identityKey())) return;
    spell->pending = false;
    spell->unconfirmed = error.has_value();
    if (error) {
        setMessage(*error);
        scheduleHardwareProbe(display);
        return;
    }
    auto level = overlays_.level(id);
    if (std::abs(level - overlay) >= overlaySameWithin) setOverlayTarget(id, overlay);
}

} // namespace kivo

// Modes, mirroring and single display-tool commands, and remembering what they changed.
#include "displays/DisplayController.h"

namespace kivo {

// The completion runs only after the command succeeded, so a failed mode change is never
// remembered. The mirror setting is kept as it is.
void DisplayController::setDisplayMode(const DisplayRecord& display, std::int32_t mode) {
    userActed();
    runDisplayCommand(
        {"mode", std::to_string(display.id), std::to_string(mode)},
        guarded([this, display, mode] { rememberDisplaySettings(display, mode, MirrorChoice::current()); }), display);
}

void DisplayController::setMirroring(const DisplayRecord& display, std::uint32_t source) {
    userActed();
    // A cycle is refused before any command runs.
    if (closesMirrorCycle(displays_, display.id, source)) {
        setMessage(mirrorCycleMessage, MessageKind::displayCommand);
        return;
    }
    runDisplayCommand({"mirror", std::to_string(display.id), std::to_string(source)}, guarded([this, display, source] {
                          // The source is looked up when the command completes, not when it is
                          // requested. A source that has gone by then is remembered as no mirror.
                          auto it = std::find_if(displays_.begin(), displays_.end(),
                                                 [&](const DisplayRecord& record) { return record.id == source; });
                          rememberDisplaySettings(display, std::nullopt,
                                                  it == displays_.end() ? MirrorChoice::none()
                                                                        : MirrorChoice::of(it->identityKey()));
                      }),
                      display);
}

// Commands run one at a time on the background queue with commandTimeout. A failure shows its
// message and skips the completion. A success runs the completion, then refreshes the displays.
// Either way, waiting work starts last.
void DisplayController::runDisplayCommand(std::vector<std::string> arguments, std::function<void()> completion,
                                          std::optional<DisplayRecord> display) {
    auto tool = locateTool(displayToolName);
    if (!tool) return;
    if (toolBusy()) {
        // Only the newest waiting command runs; the one it replaces never completes.
        PendingCommand command{std::move(arguments), std::move(completion), std::nullopt, {}};
        if (display) {
            command.displayID = display->id;
            command.identityKey = display->identityKey();
        }
        pendingDisplayCommand_ = std::move(command);
        return;
    }
    setWorking(true);
    setMessage("");
    env_.background.post([this, alive = std::weak_ptr<int>(alive_), &main = env_.main, run = env_.tools.runChecked,
                          tool = *tool, arguments = std::move(arguments),
                          completion = std::move(completion)]() mutable {
        std::optional<std::string> error;
        try {
            run(tool, arguments, commandTimeout);
        } catch (const std::exception& failure) {
            error = failure.what();
        }
        main.post([this, alive, error = std::move(error), completion = std::move(completion)] {
            if (!alive.lock()) return;
            setWorking(false);
            if (error) {
                setMessage(*error, MessageKind::displayCommand);
                startPendingWork();
                return;
            }
            if (completion) completion();
            refreshDisplays(false);
            startPendingWork();
        });
    });
}

void DisplayController::rememberDisplaySettings(const DisplayRecord& display, std::optional<std::int32_t> mode,
                                                const MirrorChoice& mirror) {
    auto key = display.identityKey();
    auto stored = profileDocument_.lastKnown.find(key);
    std::optional<DisplaySettings> previous;
    if (stored != profileDocument_.lastKnown.end()) previous = stored->second;
    // Only a level the user set or one read from the hardware: the overlay's neutral level of a monitor
    // reached without its hardware control, remembered, would be carried to that control once it is back.
    // It is remembered with its back-end, and put back on no other.
    std::optional<RememberedLevel> level;
    // A level is remembered only if the user chose it and it exists. Built-in panels are always
    // remembered under the hardware back-end; other displays are remembered under software when
    // their spell is in software mode.
    if (const auto* spell = states_.spell(display.id); spell && spell->levelChosen && spell->level)
        level = RememberedLevel{*spell->level, spell->software && !display.builtin ? BrightnessBackEnd::software
                                                                                   : BrightnessBackEnd::hardware};
    auto settings = rememberedSettings(display, displays_, previous, level, mode, mirror, env_.system.mainDisplayID());
    // rememberedSettings may decline to produce settings, and then nothing is stored or saved.
    if (!settings) return;
    profileDocument_.lastKnown[key] = std::move(*settings);
    // Storing this display's mirror may close a cycle among the remembered settings, so the cycle
    // is broken before saving.
    breakMirrorCycle(profileDocument_.lastKnown, key);
    saveProfiles();
}

} // namespace kivo

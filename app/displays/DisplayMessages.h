#pragma once

namespace kivo {

// What the display controller's message answers decides where it shows and how long it lasts; this is
// the one place that says both for every message it publishes.

// The page a message shows on (the menu-bar panel shows every one).
enum class MessagePage { displays, power };

enum class MessageKind {
    // The display list or a display service could not be read or used; also what a refresh reports.
    displayState,
    // The answer to the user's display on/off.
    displaySwitch,
    // The answer to the user's DDC control (input, power, contrast, volume).
    deviceControl,
    // The answer to the user's mode or mirroring change.
    displayCommand,
    // What kivo restored on its own so that a display shows a picture.
    ownRestore,
    // Keep Awake and Keep Awake +: their answers and what became of them.
    keepAwake,
    // That Keep Awake or Keep Awake + is on.
    keepAwakeState,
};

// What a message stays true for, besides what its kind says: it goes as soon as its cause has gone.
enum class MessageCause {
    // Nothing the controller can watch.
    none,
    // The display it is about, or every other display, shows no picture: it goes once both do.
    noOtherPicture,
    // Keep Awake or Keep Awake + is on: it goes once neither is.
    keepAwakeOn,
};

struct MessageLife {
    MessagePage page;
    // A list read on the user's demand says it again if it still holds.
    bool goesWithForcedRefresh;
    // The user's next action (on any display or power control) has seen it.
    bool goesWhenUserActs;
    // A display came or went: what it answered was about a set of displays that is no more.
    bool goesWithPlug;
};

constexpr MessageLife lifeOf(MessageKind kind) {
    switch (kind) {
    case MessageKind::displayState: return {MessagePage::displays, true, false, false};
    case MessageKind::displaySwitch:
    case MessageKind::deviceControl:
    case MessageKind::displayCommand: return {MessagePage::displays, false, true, true};
    case MessageKind::ownRestore: return {MessagePage::displays, false, true, false};
    case MessageKind::keepAwake: return {MessagePage::power, false, true, false};
    case MessageKind::keepAwakeState: return {MessagePage::power, false, false, false};
    }
    return {MessagePage::displays, true, false, false};
}

} // namespace kivo

#pragma once

#include "core/input/Shortcut.h"
#include "mouse/MouseEnhancements.h"

#include <nlohmann/json.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace kivo {

// Tuning of one mouse. pointerSpeed and pointerAcceleration are stored and validated only.
struct MouseTuning {
    bool disableSystemAcceleration = false;
    double pointerSpeed = 1.0;
    double pointerAcceleration = 0.0;
    double verticalScrollSpeed = 1.0;
    double horizontalScrollSpeed = 1.0;
    bool invertVerticalScroll = false;
    bool invertHorizontalScroll = false;
    bool operator==(const MouseTuning&) const = default;
};

enum class ButtonAction { none, back, forward, missionControl, appExpose, showDesktop, middleClick, keyboardShortcut };

struct ButtonBinding {
    std::string id; // a UUID, upper-case and hyphenated
    std::int64_t button = 3;
    std::optional<std::int64_t> chordButton;
    ButtonAction action = ButtonAction::back;
    std::optional<Shortcut> shortcut;
    bool operator==(const ButtonBinding&) const = default;

    // A new binding with a fresh id and the defaults above.
    static ButtonBinding make();
};

struct MouseConfiguration {
    MouseTuning tuning;
    std::vector<ButtonBinding> bindings;
    bool operator==(const MouseConfiguration&) const = default;
};

struct MouseAppConfiguration {
    std::string id; // the application's identifier
    std::string name;
    MouseConfiguration configuration;
    bool operator==(const MouseAppConfiguration&) const = default;
};

struct MouseProfile {
    MouseConfiguration defaultConfiguration;
    std::vector<MouseAppConfiguration> applications;
    bool operator==(const MouseProfile&) const = default;
};

// A mouse's whole record: its profile (the profile file) and its enhancements (the settings), carried, marked
// and merged as one.
struct MouseRecord {
    MouseProfile profile;
    MouseEnhancements enhancements;
    bool operator==(const MouseRecord&) const = default;
};

// The mark of a record the user changed before the settings read: what kivo ran the mouse on before the user's
// first change (kept so that a value switched away and back is still the user's last); the enhancements as the
// user left them, since the settings, unread then, may hold other values under the key once they read; and
// whether the profile file held the mouse's profile then, or the settings its enhancement record as they read (its
// records of its own: the base only keeps the user's changes apart, should a move lay them on what the mouse
// carries).
struct MouseRecordMark {
    MouseRecord base;
    MouseEnhancements changedEnhancements;
    bool held = false;
    bool operator==(const MouseRecordMark&) const = default;
};

struct MouseProfileFile {
    std::int64_t version = 1;
    std::map<std::string, MouseProfile> profiles; // device key -> profile
    // The profile copies of port moves that are in this document, by the identity of their record in the
    // settings: a copy is carried out once, though its record outlives it while the settings cannot be
    // written. Written as "copiesDone" only when there are any.
    std::set<std::string> copiesDone = {};
    // The records of mice the user changed while kivo ran them on what it made by itself (the settings could not
    // be read), by key: what else they hold is no record of the mouse, so a move decided once the settings read
    // carries the remembered mouse's record there with the user's changes on top. Written as
    // "madeWithoutSettings" (and "heldWithoutSettings") only when there are any.
    std::map<std::string, MouseRecordMark> madeWithoutSettings = {};
    bool operator==(const MouseProfileFile&) const = default;
};

// `carried` with what `changed` holds apart from `base` on top, in both halves: each tuning value, the bindings,
// the applications and each enhancement the user changed.
MouseRecord withChangesOnTop(MouseRecord carried, const MouseRecord& base, const MouseRecord& changed);
// `base` once a change took a record from `before` to `after`: a value the change set back to the base's takes
// the value it was set from there, so what the user set last stays a change on top however often it was switched.
MouseRecord baseKeepingChange(MouseRecord base, const MouseRecord& before, const MouseRecord& after);

// A new random UUID in its standard upper-case hyphenated form.
std::string newUUIDText();

// The raw value of an action ("missionControl"), and back; nothing for a text that names none.
std::string buttonActionName(ButtonAction action);
std::optional<ButtonAction> buttonActionNamed(const std::string& name);

// A document that cannot be decoded: a missing or mistyped key, an unknown action, an id that is not a
// UUID. what() says which.
class MouseProfileDecodeError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// A document that decodes but cannot be used: its version or a value out of range. what() is the
// message the Mouse page shows.
class MouseProfileFileError : public std::runtime_error {
  public:
    enum class Kind { invalid, unsupportedVersion };
    explicit MouseProfileFileError(Kind kind);
    Kind kind() const { return kind_; }

  private:
    Kind kind_;
};

inline constexpr const char* invalidMouseProfileMessage =
    "Mouse profile contains an invalid speed, button, or shortcut.";
inline constexpr const char* unsupportedMouseProfileVersionMessage = "Unsupported mouse profile version.";

// The JSON form: an object per record with the field names as keys; optional fields are left out when
// absent. Decoding needs every key but the optional ones and ignores keys it does not know; it throws
// MouseProfileDecodeError. It does not look at the version or the values (see below).
nlohmann::json encodeMouseProfileFile(const MouseProfileFile& file);
MouseProfileFile decodeMouseProfileFile(const nlohmann::json& json);

// Speeds finite, scroll speeds within 0.25 to 3, buttons 0 to 31, shortcut key codes at most 65535, in
// every default and application configuration; throws MouseProfileFileError(invalid) at the first that
// is not.
void validateMouseProfileFile(const std::map<std::string, MouseProfile>& profiles);

} // namespace kivo

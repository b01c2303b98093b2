#pragma once

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kivo::platform {

// The machine's input sources ("input-sources.json"): keyboard layouts and other sources, each with
// properties that may be missing or of another type, as the system's are.
struct InputSource {
    std::optional<std::string> id;
    std::optional<std::string> localizedName;
    std::optional<std::string> category;
    std::optional<bool> enabled;
    std::optional<bool> selectable;
};

inline constexpr const char* inputSourcesService = "input-sources";

// The category of keyboard layouts and input methods.
inline constexpr const char* keyboardInputSourceCategory = "keyboard";

// Journal events: the set of enabled sources changed; the current keyboard source changed. Data:
// {"id"} of the source concerned.
inline constexpr const char* inputSourcesEnabledChangedEvent = "inputSource.enabledChanged";
inline constexpr const char* inputSourceSelectedChangedEvent = "inputSource.selectedChanged";

// Faults: the system returns no list; the system refuses every selection.
inline constexpr const char* inputSourceListFault = "list";
inline constexpr const char* inputSourceSelectFault = "select";

// The sources in system order: enabled ones only, or every installed one. Nothing when the system
// returns no list.
std::optional<std::vector<InputSource>> inputSourceList(bool includeAllInstalled);
// The sources whose identifier equals id.
std::vector<InputSource> inputSourcesWithID(const std::string& id, bool includeAllInstalled);
// The current keyboard input source, nothing when there is none.
std::optional<InputSource> currentKeyboardInputSource();

// Selection status codes, as the system reports them.
inline constexpr int inputSourceSelected = 0;
inline constexpr int inputSourceSelectionRefused = -50;
// Makes an enabled, selectable source current (a keyboard source becomes the current keyboard source and
// the change is posted, unless the journal cannot be written); refuses anything else.
int selectInputSource(const std::string& id);

// The raw state, for kivo-sim's show; the machine's changes are in InputSourcesControl.h.
nlohmann::json inputSourceState(const std::filesystem::path& root);

} // namespace kivo::platform

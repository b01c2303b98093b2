#pragma once

#include "platform/services/InputSources.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>

// Machine control of the input sources, for kivo-sim and tests. Changes of the enabled set post
// inputSourcesEnabledChangedEvent.

namespace kivo::platform {

struct NewInputSource {
    std::string id;
    std::string name;
    std::string category = keyboardInputSourceCategory;
    bool enabled = true;
    bool selectable = true;
};
// Adds a source (or replaces the one with the same identifier).
void addInputSource(const std::filesystem::path& root, const NewInputSource& source);
bool removeInputSource(const std::filesystem::path& root, const std::string& id);
// Sets or removes one raw property ("id", "name", "category", "enabled", "selectable") of a source.
bool setInputSourceProperty(const std::filesystem::path& root, const std::string& id, const std::string& key,
                            const std::optional<nlohmann::json>& value);
// The selection the user makes: returns the status as selectInputSource does.
int selectInputSource(const std::filesystem::path& root, const std::string& id);
// inputSourceListFault or inputSourceSelectFault.
void setInputSourceFault(const std::filesystem::path& root, const std::string& fault, bool on);

} // namespace kivo::platform

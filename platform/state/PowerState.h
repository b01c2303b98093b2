#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kivo::platform {

// The recorded owners of files, keyed by each file's identity.
inline constexpr const char* fileOwnersService = "file-owners";

// A file's identity: device, inode and creation time; nothing when there is no such file.
std::optional<std::string> fileIdentity(const std::filesystem::path& hostPath);

// The platform paths kivo's sudoers rule may have for the account: with and without its suffix.
std::vector<std::string> sudoersRuleFilePaths(const std::string& account);

} // namespace kivo::platform

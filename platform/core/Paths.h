#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kivo::platform {

// The account the simulated machine's user has ("/Users/<name>").
std::string userAccountName();

// Where a platform path (an absolute path as kivo would use it on its own platform, such as
// "/usr/bin/pmset", "/Volumes/Disk/kivo.app" or "/private/etc/sudoers.d") lives inside the machine
// folder. Paths outside the platform's own folders (the build's bundle, a temporary file) are host
// paths and come back unchanged.
std::filesystem::path resolvePlatformPath(std::string_view platformPath);

// True when the path is one of the platform's own locations and therefore lives in the machine.
bool isPlatformPath(std::string_view path);

// The platform path of a file inside the machine's file tree, the inverse of resolvePlatformPath;
// nothing for a file outside it.
std::optional<std::string> platformPathOf(const std::filesystem::path& hostPath);

// An executable path to run: platform paths resolve inside the machine; one that does not resolve to
// an executable file is nothing ("not found"), so the host's own system commands are never run.
std::optional<std::filesystem::path> resolveExecutable(std::string_view path);

// Whether the text names one entry inside a folder (a user defaults domain, an account): not empty, no
// "/" or NUL, and not "." or "..", so a name joined to its folder never leads out of it.
bool isPlainName(std::string_view name);

// The machine's platform folders.
std::string homePlatformPath();               // "/Users/<name>"
std::string applicationSupportPlatformPath(); // "/Users/<name>/Library/Application Support"
std::string applicationsPlatformPath();       // "/Applications"
std::string trashPlatformPath();              // "/Users/<name>/.Trash"

} // namespace kivo::platform

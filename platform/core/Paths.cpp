/*
 * Maps between platform paths and files under the machine folder's "fs" tree, and names the user's
 * folders. isPlatformPath decides which absolute paths belong to the machine; resolvePlatformPath
 * sends those under machineRoot()/fs and returns every other path as given, while platformPathOf
 * reverses that mapping for host paths. The home, support and trash folders are built from the
 * account name, which is read from the machine's state on each call.
 */
#include "platform/core/Paths.h"

#include "platform/core/Machine.h"
#include "platform/core/StateStore.h"

#include <array>
#include <unistd.h>

namespace kivo::platform {
namespace {
constexpr std::array<std::string_view, 11> platformFolders = {
    "/usr", "/bin", "/sbin", "/System", "/Library", "/private", "/Volumes", "/Applications", "/Users", "/etc", "/var"};
} // namespace

std::string userAccountName() { return stringField(readState("machine"), "user", "user"); }

bool isPlatformPath(std::string_view path) {
    for (auto folder : platformFolders) {
        // The prefix must end where the path ends or at a '/', so "/usr" and "/usr/bin" match
        // while "/usrlocal" does not.
        if (path.size() >= folder.size() && path.substr(0, folder.size()) == folder &&
            (path.size() == folder.size() || path[folder.size()] == '/'))
            return true;
    }
    return false;
}

std::filesystem::path resolvePlatformPath(std::string_view platformPath) {
    // "/usr/../../x" is "/x": no dot-dot climbs out of the machine's folders.
    auto path = std::filesystem::path(platformPath);
    // Normalising before the check means "/usr/../etc" is judged as "/etc". A relative path is
    // left alone and, since it cannot start with a platform folder, comes back unchanged.
    if (path.is_absolute()) path = path.lexically_normal();
    if (!isPlatformPath(path.native())) return path;
    // For example, "/usr/bin/pmset" becomes <root>/fs/usr/bin/pmset. machineRoot() may create the
    // machine on first use.
    return machineRoot() / "fs" / path.relative_path();
}

bool isPlainName(std::string_view name) {
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
           name.find('\0') == std::string_view::npos;
}

std::optional<std::string> platformPathOf(const std::filesystem::path& hostPath) {
    auto fsRoot = (machineRootPath() / "fs").lexically_normal();
    auto relative = hostPath.lexically_normal().lexically_relative(fsRoot);
    // A host path outside fs either gives a relative path starting with "..", or gives an empty
    // one when the two paths cannot be related; both mean nothing.
    if (relative.empty() || *relative.begin() == "..") return std::nullopt;
    // Appended piece by piece: GCC 12 cannot bound the copy of `"/" + text` in a Release build.
    std::string path = "/";
    // For example, <root>/fs/usr/bin/pmset gives back "/usr/bin/pmset".
    path += relative.string();
    return path;
}

std::optional<std::filesystem::path> resolveExecutable(std::string_view path) {
    auto resolved = resolvePlatformPath(path);
    std::error_code error;
    // is_regular_file follows symlinks, so the command links under fs count when their target is a
    // file.
    if (!std::filesystem::is_regular_file(resolved, error)) return std::nullopt;
    if (access(resolved.c_str(), X_OK) != 0) return std::nullopt;
    return resolved;
}

// Each call reads the machine state again, so a changed account name shows up at once.
std::string homePlatformPath() { return "/Users/" + userAccountName(); }
std::string applicationSupportPlatformPath() { return homePlatformPath() + "/Library/Application Support"; }
std::string applicationsPlatformPath() { return "/Applications"; }
std::string trashPlatformPath() { return homePlatformPath() + "/.Trash"; }

} // namespace kivo::platform

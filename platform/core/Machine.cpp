#include "platform/core/Machine.h"

#include "platform/core/StateStore.h"
#include "platform/machine/DefaultMachine.h"

#include <cstdlib>
#include <system_error>
#include <unistd.h>

namespace kivo::platform {

std::filesystem::path machineRootPath() {
    if (const char* root = std::getenv("KIVO_PLATFORM_ROOT"); root && *root) return std::filesystem::path(root);
    if (const char* state = std::getenv("XDG_STATE_HOME"); state && *state)
        return std::filesystem::path(state) / "kivo" / "machine";
    const char* home = std::getenv("HOME");
    return std::filesystem::path(home && *home ? home : "/tmp") / ".local" / "state" / "kivo" / "machine";
}

const std::vector<std::string>& fakeCommandPaths() {
    static const std::vector<std::string> paths = {
        "/usr/bin/pmset",   "/usr/bin/sudo",     "/usr/bin/caffeinate", "/usr/bin/osascript", "/usr/sbin/visudo",
        "/usr/bin/killall", "/usr/bin/defaults", "/usr/bin/tccutil",    "/usr/bin/open",
    };
    return paths;
}

void refreshCommandLinks(const std::filesystem::path& root) {
    const std::filesystem::path program = KIVO_PLATFORM_COMMANDS_PATH;
    for (const auto& path : fakeCommandPaths()) {
        auto link = root / "fs" / std::filesystem::path(path).relative_path();
        std::error_code error;
        std::filesystem::create_directories(link.parent_path(), error);
        if (std::filesystem::is_symlink(link, error) && std::filesystem::read_symlink(link, error) == program) continue;
        std::filesystem::remove(link, error);
        std::filesystem::create_symlink(program, link, error);
    }
}

std::filesystem::path machineRoot() {
    static thread_local std::filesystem::path checked;
    auto root = machineRootPath();
    if (root == checked) return root;
    std::error_code error;
    if (!std::filesystem::exists(root / "machine.json", error)) {
        std::filesystem::create_directories(root, error);
        if (error) throw MachineError("Cannot create the machine folder " + root.string() + ": " + error.message());
        FileLock lock(root / ".create.lock");
        if (!std::filesystem::exists(root / "machine.json", error)) createMachine(root, false);
    }
    checked = root;
    return root;
}

} // namespace kivo::platform

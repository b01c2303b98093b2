#include "core/base/AppSupport.h"

#include "platform/core/Machine.h"
#include "platform/core/Paths.h"
#include "platform/services/Bundle.h"
#include "platform/services/DomainErrors.h"
#include "platform/services/UserDefaults.h"

#include <fcntl.h>
#include <map>
#include <mutex>
#include <sys/stat.h>
#include <tuple>
#include <unistd.h>

namespace kivo {

std::string appSupportFolderName() {
    // A build's documents are kept apart as its settings are: by the application's domain. The main build's
    // folder and the ".next" build's keep their older names, so their documents still read; any other is
    // marked as kivo's by a prefix no domain name can make into either of those.
    const auto domain = platform::applicationDomainName();
    if (domain == platform::UserDefaults::applicationDomain) return "kivo";
    if (domain == "com.kivokit.app.next") return "kivo-next";
    return "kivo." + domain;
}

std::filesystem::path appSupportDirectory() {
    std::filesystem::path folder;
    try {
        folder = platform::resolvePlatformPath(platform::applicationSupportPlatformPath()) / appSupportFolderName();
    } catch (const platform::MachineError&) {
        // The machine cannot say whose home this is. The location is still given, beneath a file that is
        // no folder, so every read and write there fails and each store says its file cannot be read.
        return unreachableAppSupportDirectory;
    }
    std::error_code ignored;
    std::filesystem::create_directories(folder.parent_path(), ignored);
    mkdir(folder.c_str(), 0700);
    // Only the folder itself is tightened: a file or a link in its place (and whatever a link points to)
    // keeps its mode, and a writer there reports its own error.
    int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd >= 0) {
        fchmod(fd, 0700);
        close(fd);
    }
    return folder;
}

const std::filesystem::path& appSupportFile(const std::string& name) {
    static std::mutex mutex;
    static std::map<std::tuple<std::filesystem::path, std::filesystem::path, std::string>, std::filesystem::path> files;
    auto key = std::make_tuple(platform::machineRootPath(), platform::Bundle::main().path(), name);
    // The folder is made again and tightened back to 0700 at each use (each write, and each look), not
    // once per run: another program may have removed it or opened it up since.
    auto folder = appSupportDirectory();
    std::lock_guard lock(mutex);
    auto found = files.find(key);
    if (found == files.end()) found = files.emplace(std::move(key), folder / name).first;
    return found->second;
}

} // namespace kivo

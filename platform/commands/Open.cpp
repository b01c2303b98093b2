#include "Commands.h"

#include "platform/core/Journal.h"
#include "platform/core/Paths.h"
#include "platform/core/Process.h"
#include "platform/services/Bundle.h"

#include <fcntl.h>
#include <filesystem>
#include <iostream>
#include <unistd.h>

namespace kivo::fakecommands {
namespace {

// "open PATH ...": an application bundle is started (not waited for); any other existing file is only
// recorded. Every open is entered in the machine's journal as "workspace.opened".
int openPaths(const std::vector<std::string>& arguments) {
    if (arguments.empty()) {
        std::cerr << "Usage: open PATH ...\n";
        return 1;
    }
    for (const auto& path : arguments) {
        auto hostPath = platform::resolvePlatformPath(path);
        std::error_code error;
        if (!std::filesystem::exists(hostPath, error)) {
            std::cerr << "The file " << path << " does not exist.\n";
            return 1;
        }
        nlohmann::json event = {{"path", path}};
        if (std::filesystem::is_directory(hostPath, error) && hostPath.extension() == ".app") {
            platform::Bundle bundle(hostPath);
            auto executable = bundle.infoString("CFBundleExecutable");
            if (!executable) {
                std::cerr << "The application " << path << " cannot be opened.\n";
                return 1;
            }
            int devNull = ::open("/dev/null", O_RDWR | O_CLOEXEC);
            platform::SpawnRequest request;
            request.executable = bundle.executableFolder() / *executable;
            request.stdinFd = devNull;
            request.ownProcessGroup = true;
            try {
                event["pid"] = platform::spawnProcess(request);
            } catch (const std::exception&) {
                if (devNull >= 0) close(devNull);
                std::cerr << "The application " << path << " cannot be opened.\n";
                return 1;
            }
            if (devNull >= 0) close(devNull);
        }
        // A started application runs whether or not the journal takes the record; for anything else the
        // record is the whole of the open, so one that cannot be written fails it.
        if (event.contains("pid"))
            platform::tryPostJournalEvent("workspace.opened", event);
        else
            platform::postJournalEvent("workspace.opened", event);
    }
    return 0;
}

const bool registered = registerCommand("open", openPaths);

} // namespace
} // namespace kivo::fakecommands

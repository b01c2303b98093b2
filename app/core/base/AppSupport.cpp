#include "core/base/AppSupport.h"

#include "platform/core/Paths.h"
#include "platform/services/Bundle.h"

#include <sys/stat.h>

namespace kivo {

std::string appSupportFolderName() {
    return platform::Bundle::main().identifier() == std::optional<std::string>("com.kivokit.app.next") ? "kivo-next"
                                                                                                       : "kivo";
}

std::filesystem::path appSupportDirectory() {
    auto folder = platform::resolvePlatformPath(platform::applicationSupportPlatformPath()) / appSupportFolderName();
    std::error_code ignored;
    std::filesystem::create_directories(folder.parent_path(), ignored);
    mkdir(folder.c_str(), 0700);
    chmod(folder.c_str(), 0700);
    return folder;
}

} // namespace kivo

#include "platform/services/Bundle.h"

#include "common/AtomicFile.h"
#include "common/Json.h"
#include "platform/core/StateStore.h"

#include <memory>
#include <mutex>
#include <vector>

namespace kivo::platform {

Bundle::Bundle(std::filesystem::path path) : path_(std::move(path)), info_(nlohmann::json::object()) {
    try {
        if (auto text = readFileIfExists(path_ / "Contents" / "Info.json")) {
            auto parsed = parseJSON(*text);
            if (parsed.is_object()) info_ = std::move(parsed);
        }
    } catch (const std::exception&) {
        // An unreadable information file is treated as one without keys.
    }
}

std::optional<std::string> Bundle::infoString(const std::string& key) const { return stringField(info_, key); }

namespace {
std::mutex mainMutex;
std::shared_ptr<Bundle>& mainBundle() {
    static auto* bundle = new std::shared_ptr<Bundle>();
    return *bundle;
}

std::filesystem::path bundleOfRunningExecutable() {
    std::error_code error;
    auto executable = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    // ".../kivo.app/Contents/MacOS/kivo" belongs to ".../kivo.app", and so does a helper tool shipped in
    // ".../kivo.app/Contents/Resources", which reads the settings of the application that holds it.
    auto folder = executable.parent_path();
    if ((folder.filename() == "MacOS" || folder.filename() == "Resources") &&
        folder.parent_path().filename() == "Contents")
        return folder.parent_path().parent_path();
    return folder;
}
} // namespace

const Bundle& Bundle::main() {
    std::lock_guard lock(mainMutex);
    auto& bundle = mainBundle();
    if (!bundle) bundle = std::make_shared<Bundle>(bundleOfRunningExecutable());
    return *bundle;
}

void Bundle::setMainBundlePath(const std::filesystem::path& path) {
    std::lock_guard lock(mainMutex);
    // Callers may still hold the reference main() gave them, so a replaced bundle is kept alive.
    static auto* replaced = new std::vector<std::shared_ptr<Bundle>>();
    if (mainBundle()) replaced->push_back(mainBundle());
    mainBundle() = std::make_shared<Bundle>(path);
}

} // namespace kivo::platform

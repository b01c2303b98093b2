#include "platform/services/Power.h"

#include "common/Text.h"
#include "platform/core/Machine.h"
#include "platform/core/Paths.h"
#include "platform/core/StateStore.h"

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace kivo::platform {
namespace {
constexpr const char* powerService = "power";
constexpr const char* ownersService = "file-owners";
constexpr const char* rulePrefix = "kivo_KeepAwake";

// A file's identity: device, inode and creation time (inodes are reused at once for a new file).
std::optional<std::string> inodeKey(const std::filesystem::path& hostPath) {
    struct statx info {};
    if (statx(AT_FDCWD, hostPath.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &info) != 0)
        return std::nullopt;
    std::string key = std::to_string(info.stx_dev_major) + "," + std::to_string(info.stx_dev_minor) + ":" +
                      std::to_string(static_cast<unsigned long long>(info.stx_ino));
    if (info.stx_mask & STATX_BTIME)
        key += ":" + std::to_string(info.stx_btime.tv_sec) + "." + std::to_string(info.stx_btime.tv_nsec);
    return key;
}

std::vector<std::string> splitWords(const std::string& text) {
    std::istringstream stream(text);
    std::vector<std::string> words;
    for (std::string word; stream >> word;) words.push_back(word);
    return words;
}

// Whether one sudoers line lets the account run the command without a password. Understands the
// "user ALL=(runas) NOPASSWD: command, command" form that kivo installs.
bool lineAllows(const std::string& line, const std::string& account, const std::string& command) {
    auto text = trimmed(line);
    if (text.empty() || text[0] == '#') return false;
    auto words = splitWords(text);
    if (words.size() < 3 || words[0] != account) return false;
    auto tag = text.find("NOPASSWD:");
    if (tag == std::string::npos) return false;
    auto hostAndRunas = text.substr(words[0].size(), tag - words[0].size());
    auto hostWords = splitWords(hostAndRunas);
    if (hostWords.size() != 1 || (hostWords[0] != "ALL=(root)" && hostWords[0] != "ALL=(ALL)")) return false;
    std::string commands = text.substr(tag + 9);
    std::size_t start = 0;
    while (start <= commands.size()) {
        auto comma = commands.find(',', start);
        auto piece = commands.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Arguments in sudoers are separated by any white space.
        auto pieceWords = splitWords(piece);
        std::string normalised;
        for (const auto& word : pieceWords) normalised += (normalised.empty() ? "" : " ") + word;
        if (normalised == command) return true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return false;
}
} // namespace

int sleepDisabledLevel() { return integerField<int>(readState(powerService), "sleepDisabled", 0); }

void setSleepDisabledLevel(int level) {
    updateState(powerService, [&](nlohmann::json& state) { state["sleepDisabled"] = level; });
}

void setSudoFailures(int count) {
    updateState(powerService, [&](nlohmann::json& state) { state["sudoFailures"] = count < 0 ? 0 : count; });
}

int sudoFailuresRemaining() { return integerField<int>(readState(powerService), "sudoFailures", 0); }

bool takeSudoFailure() {
    bool fail = false;
    updateState(powerService, [&](nlohmann::json& state) {
        int remaining = integerField<int>(state, "sudoFailures", 0);
        if (remaining > 0) {
            fail = true;
            state["sudoFailures"] = remaining - 1;
        }
    });
    return fail;
}

unsigned fileOwner(const std::filesystem::path& hostPath) {
    auto key = inodeKey(hostPath);
    if (!key) return userAccountUid;
    return integerField<unsigned>(readState(ownersService), *key, userAccountUid);
}

void setFileOwner(const std::filesystem::path& hostPath, unsigned uid) {
    auto key = inodeKey(hostPath);
    if (!key) throw MachineError("Cannot change the owner of " + hostPath.string() + ": no such file");
    updateState(ownersService, [&](nlohmann::json& owners) {
        if (uid == userAccountUid)
            owners.erase(*key);
        else
            owners[*key] = uid;
    });
}

std::string sudoersFolderPlatformPath() { return "/private/etc/sudoers.d"; }

std::string sudoersRulePlatformPath(const std::string& account) {
    std::string suffix = account;
    for (auto& c : suffix)
        if (c == '.') c = '_';
    return sudoersFolderPlatformPath() + "/" + rulePrefix + "_" + suffix;
}

std::string sudoersRuleText(const std::string& account) {
    return account + " ALL=(root) NOPASSWD: /usr/bin/pmset -a disablesleep 1, /usr/bin/pmset -a disablesleep 0\n";
}

void installSudoersRule() {
    auto account = userAccountName();
    auto path = resolvePlatformPath(sudoersRulePlatformPath(account));
    std::filesystem::create_directories(path.parent_path());
    std::filesystem::remove(path);
    {
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << sudoersRuleText(account);
        if (!out) throw MachineError("Cannot write " + path.string());
    }
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(0440));
    setFileOwner(path, 0);
}

void removeSudoersRule() {
    auto account = userAccountName();
    std::error_code error;
    std::filesystem::remove(resolvePlatformPath(sudoersRulePlatformPath(account)), error);
    std::filesystem::remove(resolvePlatformPath(sudoersFolderPlatformPath() + "/" + rulePrefix), error);
}

std::vector<std::string> installedSudoersRules() {
    std::vector<std::string> found;
    auto account = userAccountName();
    for (const auto& path :
         {sudoersRulePlatformPath(account), sudoersFolderPlatformPath() + "/" + std::string(rulePrefix)}) {
        std::error_code error;
        if (std::filesystem::exists(resolvePlatformPath(path), error)) found.push_back(path);
    }
    return found;
}

bool sudoersAllow(const std::string& account, const std::vector<std::string>& command) {
    std::string wanted;
    for (const auto& word : command) wanted += (wanted.empty() ? "" : " ") + word;
    auto folder = resolvePlatformPath(sudoersFolderPlatformPath());
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        auto name = entry.path().filename().string();
        // Like the system's sudo, names with a dot or ending in "~" are never read.
        if (name.find('.') != std::string::npos || name.back() == '~') continue;
        struct stat info {};
        if (lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        if ((info.st_mode & 022) != 0 || fileOwner(entry.path()) != 0) continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);)
            if (lineAllows(line, account, wanted)) return true;
    }
    return false;
}

void writeDefaultPower(const std::filesystem::path& root, bool /*empty*/) {
    updateState(root, powerService, [](nlohmann::json& state) {
        state["sleepDisabled"] = 0;
        state["sudoFailures"] = 0;
    });
}

} // namespace kivo::platform

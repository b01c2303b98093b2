/*
 * Reads the simulated machine's power state and answers the questions the keep-awake feature asks
 * about sudoers. The counters and recorded power assertions come from the "power" state, and file
 * owners come from a separate record keyed by fileIdentity. sudoersAllow walks the sudoers folder
 * with sudo's own skipping rules, checks each file's mode and its owner through fileOwner, and
 * tests every line with lineAllows. sudoersRulePlatformPath and sudoersRuleText give the rule kivo
 * installs, and installedSudoersRules reports which of its files exist.
 */
#include "platform/services/Power.h"

#include "common/Text.h"
#include "platform/core/Machine.h"
#include "platform/core/Paths.h"
#include "platform/core/StateStore.h"
#include "platform/machine/DefaultMachine.h"
#include "platform/state/PowerState.h"

#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <sys/stat.h>

namespace kivo::platform {
namespace {
constexpr const char* rulePrefix = "kivo_KeepAwake";
} // namespace

// Inodes are reused at once for a new file, so the creation time is part of the identity.
std::optional<std::string> fileIdentity(const std::filesystem::path& hostPath) {
    struct statx info {};
    // A missing file has no identity, and a symlink is examined itself rather than its target.
    if (statx(AT_FDCWD, hostPath.c_str(), AT_SYMLINK_NOFOLLOW, STATX_INO | STATX_BTIME, &info) != 0)
        return std::nullopt;
    // The key begins with the device major and minor numbers and the inode, for example
    // "8,1:1234", and fileOwner looks it up as exact text.
    std::string key = std::to_string(info.stx_dev_major) + "," + std::to_string(info.stx_dev_minor) + ":" +
                      std::to_string(static_cast<unsigned long long>(info.stx_ino));
    if (info.stx_mask & STATX_BTIME)
        // Appended piece by piece: GCC 12 cannot bound the copy of `":" + text` in a Release build.
        key += ':';
    key += std::to_string(info.stx_btime.tv_sec);
    key += '.';
    key += std::to_string(info.stx_btime.tv_nsec);
    return key;
}

std::vector<std::string> sudoersRuleFilePaths(const std::string& account) {
    return {sudoersRulePlatformPath(account), sudoersFolderPlatformPath() + "/" + rulePrefix};
}

namespace {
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
    // A match needs at least an account, a host-runas word and the tag, and the first word must be
    // the account.
    if (words.size() < 3 || words[0] != account) return false;
    auto tag = text.find("NOPASSWD:");
    if (tag == std::string::npos) return false;
    // Only one word may sit between the account and the tag, and it must name root or ALL as the
    // runas user, so host lists or other runas users never match.
    auto hostAndRunas = text.substr(words[0].size(), tag - words[0].size());
    auto hostWords = splitWords(hostAndRunas);
    if (hostWords.size() != 1 || (hostWords[0] != "ALL=(root)" && hostWords[0] != "ALL=(ALL)")) return false;
    // Example: in "u ALL=(root) NOPASSWD: /bin/a  x, /bin/b", the text after the 9-character tag
    // splits at commas into "/bin/a x" and "/bin/b".
    std::string commands = text.substr(tag + 9);
    std::size_t start = 0;
    while (start <= commands.size()) {
        auto comma = commands.find(',', start);
        auto piece = commands.substr(start, comma == std::string::npos ? std::string::npos : comma - start);
        // Arguments in sudoers are separated by any white space.
        auto pieceWords = splitWords(piece);
        std::string normalised;
        // Each piece's words are rejoined with single spaces, the same way sudoersAllow joins the
        // wanted command.
        for (const auto& word : pieceWords) normalised += (normalised.empty() ? "" : " ") + word;
        if (normalised == command) return true;
        if (comma == std::string::npos) break;
        start = comma + 1;
    }
    return false;
}
} // namespace

int sleepDisabledLevel() { return integerField<int>(readState(powerService), "sleepDisabled", 0); }

int sudoFailuresRemaining() { return integerField<int>(readState(powerService), "sudoFailures", 0); }

unsigned fileOwner(const std::filesystem::path& hostPath) {
    auto key = fileIdentity(hostPath);
    if (!key) return userAccountUid;
    // An owner stays tied to one identity key, so a file at the same path with a different key
    // falls back to 501.
    return integerField<unsigned>(readState(fileOwnersService), *key, userAccountUid);
}

std::string sudoersFolderPlatformPath() { return "/private/etc/sudoers.d"; }

std::string sudoersRulePlatformPath(const std::string& account) {
    // Dots become underscores because sudoersAllow, like sudo, skips names that contain a dot; for
    // example, account "a.b" gives "kivo_KeepAwake_a_b".
    std::string suffix = account;
    for (auto& c : suffix)
        if (c == '.') c = '_';
    return sudoersFolderPlatformPath() + "/" + rulePrefix + "_" + suffix;
}

std::string sudoersRuleText(const std::string& account) {
    return account + " ALL=(root) NOPASSWD: /usr/bin/pmset -a disablesleep 1, /usr/bin/pmset -a disablesleep 0\n";
}

std::vector<std::string> installedSudoersRules() {
    std::vector<std::string> found;
    // Errors in the existence test count as absent.
    for (const auto& path : sudoersRuleFilePaths(userAccountName())) {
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
    // If the folder cannot be opened, the error form of the iterator walks nothing, so nothing is
    // allowed.
    for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
        auto name = entry.path().filename().string();
        // Like the system's sudo, names with a dot or ending in "~" are never read.
        if (name.find('.') != std::string::npos || name.back() == '~') continue;
        struct stat info {};
        if (lstat(entry.path().c_str(), &info) != 0 || !S_ISREG(info.st_mode)) continue;
        // Files writable by group or others are skipped, and so is any file whose recorded owner
        // is not account 0, because host ownership is not the machine's.
        if ((info.st_mode & 022) != 0 || fileOwner(entry.path()) != 0) continue;
        std::ifstream in(entry.path());
        for (std::string line; std::getline(in, line);)
            if (lineAllows(line, account, wanted)) return true;
    }
    return false;
}

std::map<int, std::vector<std::string>> powerAssertions() {
    std::map<int, std::vector<std::string>> held;
    auto state = readState(powerService);
    auto found = state.find("assertions");
    if (found == state.end() || !found->is_object()) return held;
    for (const auto& [key, value] : found->items()) {
        auto pid = parseInt32(key);
        if (!pid || *pid <= 0 || !value.is_array()) continue;
        // Gone, or a zombie that only waits to be reaped.
        std::ifstream status("/proc/" + key + "/stat");
        std::string text;
        std::getline(status, text);
        // The state letter comes two characters after the last ')', since the command name in
        // parentheses may itself contain ')'; "42 (caffeinate) S ..." gives 'S'.
        auto close = text.rfind(')');
        if (!status || close == std::string::npos || close + 2 >= text.size() || text[close + 2] == 'Z') continue;
        std::vector<std::string> arguments;
        for (const auto& argument : value)
            if (argument.is_string()) arguments.push_back(argument.get<std::string>());
        held[*pid] = arguments;
    }
    return held;
}

void writeDefaultPower(const std::filesystem::path& root, bool /*empty*/) {
    // The flag argument does not change what is written.
    updateState(root, powerService, [](nlohmann::json& state) {
        state["sleepDisabled"] = 0;
        state["sudoFailures"] = 0;
    });
}

} // namespace kivo::platform

// The sleep-disable setting and the sudoers rule that lets the account change it without a password.
#include "displays/SleepGuardianClient.h"

#include "common/Text.h"
#include "core/process/CommandRunner.h"

#include <csignal>
#include <cstring>
#include <regex>
#include <sstream>

namespace kivo {
namespace sleeprule {

// Rejects the empty name, since the plain pattern needs at least one character. "ALL" and any name
// in upper case only are rejected, while one like "Admin" passes.
bool isUsableAccountName(const std::string& account) {
    static const std::regex plain("^[A-Za-z0-9_.-]+$");
    // Upper-case words are aliases to sudoers, and ALL is everyone.
    static const std::regex alias("^[A-Z][A-Z0-9_]*$");
    return std::regex_match(account, plain) && !std::regex_match(account, alias);
}

// Dots become underscores because sudo skips files in its include directory whose names hold a
// dot. "a.b" gives unsuffixedRulePath + "_a_b".
std::string rulePath(const std::string& account) {
    std::string suffix = account;
    for (auto& c : suffix)
        if (c == '.') c = '_';
    return std::string(unsuffixedRulePath) + "_" + suffix;
}

std::string ruleText(const std::string& account) {
    // Both pmset commands are listed in full, so the account can run only these two without a
    // password.
    return account + " ALL=(root) NOPASSWD: /usr/bin/pmset -a disablesleep 1, /usr/bin/pmset -a disablesleep 0\n";
}

// The rule is written to a temporary file in the same directory and given mode 440 and owner root
// before it can take effect. It is checked with visudo and only then renamed into place, so a rule
// that fails any step never lands. The trap removes the temporary file whatever the outcome.
std::string installCommand(const std::string& account) {
    // Only names that pass isUsableAccountName get here: they hold no quote, space or shell character.
    return "tmp=$(/usr/bin/mktemp /private/etc/sudoers.d/.kivo.XXXXXX) || exit 1; trap '/bin/rm -f \"$tmp\"' EXIT; "
           "/usr/bin/printf '%s\\n' '" +
           trimmed(ruleText(account)) +
           "' > \"$tmp\" && "
           "/bin/chmod 440 \"$tmp\" && /usr/sbin/chown root:wheel \"$tmp\" && "
           "/usr/sbin/visudo -cf \"$tmp\" && /bin/mv -f \"$tmp\" '" +
           rulePath(account) + "'";
}

// Escapes the command as an AppleScript string literal. For example, a"b becomes a\"b.
std::string administratorScript(const std::string& shellCommand) {
    std::string escaped;
    // Backslashes first, so the ones added for quotes are not doubled again.
    for (char c : shellCommand) {
        if (c == '\\')
            escaped += "\\\\";
        else if (c == '"')
            escaped += "\\\"";
        else
            escaped += c;
    }
    return "do shell script \"" + escaped + "\" with administrator privileges";
}

// Only the first line starting with SleepDisabled counts. "SleepDisabled 1" gives true. A missing
// line, or a last field other than 0 or 1, throws.
bool parseSleepDisabled(const std::string& pmsetOutput) {
    std::istringstream lines(pmsetOutput);
    for (std::string line; std::getline(lines, line);) {
        auto text = trimmed(line);
        if (text.rfind("SleepDisabled", 0) != 0) continue;
        std::istringstream words(text);
        std::vector<std::string> fields;
        for (std::string word; words >> word;) fields.push_back(word);
        // A garbled line never reads as restored.
        if (fields.size() >= 2 && fields.front() == "SleepDisabled") {
            if (fields.back() == "1") return true;
            if (fields.back() == "0") return false;
        }
        break;
    }
    throw CommandError::failed("Could not read the macOS sleep setting.");
}

// Eight bytes of the integer in the machine's own byte order, as the guardian reads them from its
// input.
std::string timerMessage(std::int64_t seconds) {
    char bytes[sizeof seconds];
    std::memcpy(bytes, &seconds, sizeof seconds);
    return std::string(bytes, sizeof bytes);
}

} // namespace sleeprule

std::string SleepGuardianClient::checkedAccountName() {
    // With no account source the name is empty and is rejected below.
    auto account = env_.accountName ? env_.accountName() : std::string();
    if (!sleeprule::isUsableAccountName(account))
        throw CommandError::failed("The macOS account name cannot be used for authorization.");
    return account;
}

bool SleepGuardianClient::readSleepDisabled() {
    return sleeprule::parseSleepDisabled(run("/usr/bin/pmset", {"-g"}, Seconds(10)));
}

void SleepGuardianClient::setSleepDisabled(bool disabled) {
    installAuthorization();
    run("/usr/bin/sudo", {"-n", "/usr/bin/pmset", "-a", "disablesleep", disabled ? "1" : "0"}, Seconds(15));
    // Reads the setting back, because a sudo call that succeeds does not prove macOS applied the
    // value.
    if (readSleepDisabled() != disabled) throw CommandError::failed("macOS did not apply the requested sleep setting.");
}

bool SleepGuardianClient::isAuthorized(const std::string& account) {
    auto content = sleeprule::ruleText(account);
    // The rule may sit at either path, and its content must match exactly.
    if (!env_.isSudoersFileValid(sleeprule::rulePath(account), content) &&
        !env_.isSudoersFileValid(sleeprule::unsuffixedRulePath, content))
        return false;
    try {
        // sudo -n -l fails unless both values are allowed without a password.
        for (const char* value : {"1", "0"})
            run("/usr/bin/sudo", {"-n", "-l", "/usr/bin/pmset", "-a", "disablesleep", value}, Seconds(10));
    } catch (const std::exception&) {
        return false;
    }
    return true;
}

void SleepGuardianClient::installAuthorization() {
    auto account = checkedAccountName();
    if (isAuthorized(account)) return;
    // Set by closeForQuit after a recent failed prompt, so a quit does not ask again.
    if (promptsHeldBack_) throw CommandError::failed("Could not install kivo's sleep authorization.");
    auto script = sleeprule::administratorScript(sleeprule::installCommand(account));
    // Lets closeForQuit end the prompt instead of waiting for the lock.
    promptShowing_ = true;
    try {
        if (env_.runPrompt) {
            CommandRunOptions options;
            options.group = [this](std::optional<pid_t> group) {
                {
                    std::lock_guard lock(promptGroupMutex_);
                    promptGroup_ = group;
                }
                // A quit that looked before the group was known.
                if (group && appClosing()) endPrompt();
            };
            // The process group is reported through the callback, so endPrompt can terminate the
            // prompt.
            env_.runPrompt({"-e", script}, Seconds(120), options);
        } else {
            run("/usr/bin/osascript", {"-e", script}, Seconds(120));
        }
    } catch (...) {
        promptShowing_ = false;
        promptFailed();
        throw;
    }
    promptShowing_ = false;
    // A prompt that closes without error may still have installed nothing, so the rule is checked
    // again.
    if (!isAuthorized(account)) {
        promptFailed();
        throw CommandError::failed("Could not install kivo's sleep authorization.");
    }
}

} // namespace kivo

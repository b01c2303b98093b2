/*
 * Edits the powerService state: the "sleepDisabled" level, a "sudoFailures" countdown, the
 * "adminPrompt" answer and "assertions" keyed by pid. It also keeps file owner records in
 * fileOwnersService, sets the user name in the "machine" state, and writes or removes sudoers rule
 * files on disk.
 */
#include "platform/control/PowerControl.h"

#include "platform/core/Machine.h"
#include "platform/core/Paths.h"
#include "platform/core/StateStore.h"
#include "platform/services/Power.h"
#include "platform/state/PowerState.h"

#include <fstream>

namespace kivo::platform {

void setSleepDisabledLevel(int level) {
    updateState(powerService, [&](nlohmann::json& state) { state["sleepDisabled"] = level; });
}

void setSudoFailures(int count) {
    // Negative counts are stored as 0.
    updateState(powerService, [&](nlohmann::json& state) { state["sudoFailures"] = count < 0 ? 0 : count; });
}

// Each call uses up one pending failure. Example: with 2 stored, two calls return true (leaving 1,
// then 0), and the third returns false.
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

void setFileOwner(const std::filesystem::path& hostPath, unsigned uid) {
    auto key = fileIdentity(hostPath);
    // A missing file throws before the owner records are touched.
    if (!key) throw MachineError("Cannot change the owner of " + hostPath.string() + ": no such file");
    updateState(fileOwnersService, [&](nlohmann::json& owners) {
        // Owning by userAccountUid is the default, so it is stored as an absent record and only
        // other owners are kept.
        if (uid == userAccountUid)
            owners.erase(*key);
        else
            owners[*key] = uid;
    });
}

void installSudoersRule() {
    auto account = userAccountName();
    auto path = resolvePlatformPath(sudoersRulePlatformPath(account));
    std::filesystem::create_directories(path.parent_path());
    // Removing first gives a fresh file, since a rule left at 0440 by an earlier install would
    // refuse to open for writing.
    std::filesystem::remove(path);
    {
        // The scope closes the stream before the permissions are changed.
        std::ofstream out(path, std::ios::binary | std::ios::trunc);
        out << sudoersRuleText(account);
        if (!out) throw MachineError("Cannot write " + path.string());
    }
    // Owner 0 is recorded through setFileOwner, not set on the host file.
    std::filesystem::permissions(path, static_cast<std::filesystem::perms>(0440));
    setFileOwner(path, 0);
}

void removeSudoersRule() {
    std::error_code error;
    // Errors are ignored, so rule files that are missing are skipped.
    for (const auto& path : sudoersRuleFilePaths(userAccountName()))
        std::filesystem::remove(resolvePlatformPath(path), error);
}

void setAdminPromptAnswer(const std::string& answer) {
    // Only these three answers are stored; any other throws and leaves the state as it was.
    if (answer != "allow" && answer != "cancel" && answer != "hang")
        throw MachineError("The administrator prompt answers allow, cancel or hang, not \"" + answer + "\"");
    updateState(powerService, [&](nlohmann::json& state) { state["adminPrompt"] = answer; });
}

// Absent means "allow".
std::string adminPromptAnswer() { return stringField(readState(powerService), "adminPrompt", "allow"); }

void setUserAccountName(const std::string& account) {
    if (!isPlainName(account)) throw MachineError("An account name is one path component");
    updateState("machine", [&](nlohmann::json& machine) { machine["user"] = account; });
}

void recordPowerAssertion(int pid, const std::vector<std::string>& arguments) {
    // Recording a pid again replaces its arguments.
    updateState(powerService, [&](nlohmann::json& state) { state["assertions"][std::to_string(pid)] = arguments; });
}

void removePowerAssertion(int pid) {
    updateState(powerService, [&](nlohmann::json& state) {
        // Unlike recording, removal never creates the "assertions" object.
        if (state.contains("assertions") && state["assertions"].is_object())
            state["assertions"].erase(std::to_string(pid));
    });
}

} // namespace kivo::platform

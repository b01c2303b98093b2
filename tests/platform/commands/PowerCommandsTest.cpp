/*
 * Exercises the power-related programs in a temporary machine: pmset, sudo, caffeinate, tccutil
 * and osascript's administrator shell, along with the sim tool's power, show and machine switches.
 * pmset changes the sleep-disabled level only when it runs as root, which sudo or the
 * KIVO_SIM_EUID environment value provides. sudo runs pmset only while a rule file for the current
 * account is owned by root and keeps the mode the installer gives it. Tests read the level through
 * platform::sleepDisabledLevel and read journal events to see what each run recorded.
 */
#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include "platform/control/PowerControl.h"
#include "platform/core/Paths.h"
#include "platform/core/Process.h"
#include "platform/services/Power.h"
#include "support/StandInParent.h"

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/wait.h>

namespace kivo::test {
namespace {

class PowerCommandsTest : public ::testing::Test {
  protected:
    ProcessResult command(const std::string& name, const std::vector<std::string>& arguments) {
        return runProcess(machine.root() / "fs/usr/bin" / name, arguments);
    }
    // Builds "sudo -n [-l] /usr/bin/pmset -a disablesleep <value>". With -n, a missing rule fails
    // with a password message instead of prompting. With -l, sudo only reports whether the command
    // is allowed and leaves the level unchanged.
    ProcessResult sudo(const std::string& value, bool list = false) {
        std::vector<std::string> arguments = {"-n"};
        if (list) arguments.push_back("-l");
        for (const char* word : {"/usr/bin/pmset", "-a", "disablesleep"}) arguments.push_back(word);
        arguments.push_back(value);
        return command("sudo", arguments);
    }
    // Resolved from the current account name on each call, so the path follows a later change of
    // the machine user.
    std::filesystem::path rulePath() const {
        return platform::resolvePlatformPath(platform::sudoersRulePlatformPath(platform::userAccountName()));
    }
    TempMachine machine;
};

// The report line is tab-separated with a leading space. The sim tool can set any level, here 7,
// without the root check, and pmset -g then shows it as is.
TEST_F(PowerCommandsTest, PmsetReportsTheSettingAndChangesItOnlyAsRoot) {
    auto report = command("pmset", {"-g"});
    EXPECT_EQ(report.status, 0);
    EXPECT_NE(report.out.find("\n SleepDisabled\t\t0\n"), std::string::npos) << report.out;

    auto direct = command("pmset", {"-a", "disablesleep", "1"});
    EXPECT_EQ(direct.status, 1);
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);

    ASSERT_EQ(runSim({"power", "sleep-disabled", "7"}).status, 0);
    EXPECT_NE(command("pmset", {"-g"}).out.find("SleepDisabled\t\t7\n"), std::string::npos);
}

// Before the rule exists, both the run and the list check are refused. Installing the rule writes
// one line naming the two exact command lines, with mode 0440 and owner 0.
TEST_F(PowerCommandsTest, SudoRunsTheTwoPmsetCommandsOnlyUnderTheRule) {
    auto refused = sudo("1");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.err, "sudo: a password is required\n");
    EXPECT_EQ(sudo("1", true).status, 1);
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);

    ASSERT_EQ(runSim({"power", "rule", "install"}).status, 0);
    std::ifstream rule(rulePath());
    std::string text((std::istreambuf_iterator<char>(rule)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "alex ALL=(root) NOPASSWD: /usr/bin/pmset -a disablesleep 1, /usr/bin/pmset -a disablesleep 0\n");
    EXPECT_EQ(std::filesystem::status(rulePath()).permissions(), static_cast<std::filesystem::perms>(0440));
    EXPECT_EQ(platform::fileOwner(rulePath()), 0u);

    auto list = sudo("0", true);
    EXPECT_EQ(list.status, 0);
    // The list check prints only the one command line that matches the value asked about.
    EXPECT_EQ(list.out, "/usr/bin/pmset -a disablesleep 0\n");
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);
    EXPECT_EQ(sudo("1").status, 0);
    EXPECT_EQ(platform::sleepDisabledLevel(), 1);
    EXPECT_EQ(sudo("0").status, 0);
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);

    // Anything else is never run, whatever the rule says.
    for (const auto& other : std::vector<std::vector<std::string>>{{"-n", "/usr/bin/pmset", "-a", "disablesleep", "2"},
                                                                   {"-n", "/bin/sh", "-c", "true"},
                                                                   {"-n", "/usr/bin/pmset", "-g"},
                                                                   {"-n"}}) {
        // Each case differs from both allowed command lines, whether in the value, the program or
        // the arguments, or it names no command at all. Each must exit 1.
        auto result = command("sudo", other);
        EXPECT_EQ(result.status, 1) << other.back();
    }
}

// A directory at the journal's path makes every journal append fail. The runs must still exit 0
// once their change is made, and a refused pmset must still exit 1.
TEST_F(PowerCommandsTest, ACommandThatMadeItsChangeSucceedsThoughTheJournalCannotTakeTheRecord) {
    platform::installSudoersRule();
    // A folder in the journal's place: nothing can be appended to it.
    std::filesystem::remove(machine.root() / "events.jsonl");
    std::filesystem::create_directory(machine.root() / "events.jsonl");

    EXPECT_EQ(sudo("1").status, 0);
    EXPECT_EQ(platform::sleepDisabledLevel(), 1);
    // Setting the effective uid to 0 in the environment runs pmset as root directly, without going
    // through sudo.
    ProcessOptions privileged;
    privileged.environment = {{"KIVO_SIM_EUID", "0"}};
    auto asRoot = runProcess(machine.root() / "fs/usr/bin/pmset", {"-a", "disablesleep", "0"}, privileged);
    EXPECT_EQ(asRoot.status, 0) << asRoot.err;
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);
    // A timeout of 0 ends caffeinate at once, so it leaves no assertion behind.
    auto awake = command("caffeinate", {"-u", "-t", "0"});
    EXPECT_EQ(awake.status, 0) << awake.err;
    EXPECT_TRUE(platform::powerAssertions().empty());
    auto reset = command("tccutil", {"reset", "Accessibility", "com.kivokit.app"});
    EXPECT_EQ(reset.status, 0) << reset.err;
    // A refusal stays one.
    EXPECT_EQ(command("pmset", {"-a", "disablesleep", "1"}).status, 1);
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);
}

// The rule counts only while its owner is root and its mode is as installed. Changing the owner to
// the user's uid, or setting mode 0462, makes the same list check fail.
TEST_F(PowerCommandsTest, RuleFilesCountOnlyWhenOwnedByRootAndNotWritableByOthers) {
    platform::installSudoersRule();
    ASSERT_EQ(sudo("1", true).status, 0);

    platform::setFileOwner(rulePath(), platform::userAccountUid);
    EXPECT_EQ(sudo("1", true).status, 1);
    platform::setFileOwner(rulePath(), 0);
    std::filesystem::permissions(rulePath(), static_cast<std::filesystem::perms>(0462));
    EXPECT_EQ(sudo("1", true).status, 1);

    // A rewritten file is the user's again, even under the same name.
    std::filesystem::remove(rulePath());
    {
        std::ofstream out(rulePath());
        out << platform::sudoersRuleText(platform::userAccountName());
    }
    // The file written here by the test process keeps the user as owner, so restoring mode 0440
    // alone does not bring it back into force.
    std::filesystem::permissions(rulePath(), static_cast<std::filesystem::perms>(0440));
    EXPECT_EQ(sudo("1", true).status, 1);

    ASSERT_EQ(runSim({"power", "rule", "remove"}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(rulePath()));
}

TEST_F(PowerCommandsTest, SudoFailsTheGivenNumberOfRuns) {
    platform::installSudoersRule();
    // Two failures are pending after this switch. The list check does not use one up, the next two
    // runs fail without changing the level, and the third run succeeds.
    ASSERT_EQ(runSim({"power", "sudo-fail", "2"}).status, 0);
    EXPECT_EQ(sudo("1", true).status, 0); // checks are not runs
    EXPECT_EQ(sudo("1").status, 1);
    EXPECT_EQ(sudo("1").status, 1);
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);
    EXPECT_EQ(sudo("1").status, 0);
    EXPECT_EQ(platform::sleepDisabledLevel(), 1);
    // Four sudo invocations follow the switch and four entries are expected, the last one with
    // status 0.
    auto runs = JournalReader().events("power.sudo");
    ASSERT_EQ(runs.size(), 4u);
    EXPECT_EQ(runs.back().data["status"], 0);
}

TEST_F(PowerCommandsTest, SimShowsPowerGammaGraphicsAndOverlays) {
    platform::installSudoersRule();
    ASSERT_EQ(runSim({"power", "sudo-fail", "3"}).status, 0);
    auto show = runSim({"show"});
    ASSERT_EQ(show.status, 0) << show.err;
    for (const char* line :
         {"Power\n  SleepDisabled: 0\n  Sleep rule: /private/etc/sudoers.d/kivo_KeepAwake_alex (owner 0, mode 0440)\n"
          "  sudo failures pending: 3\n",
          "Graphics\n  Device: present\n  Screen 1: maximum EDR 16\n  Screen 2: maximum EDR 1\n",
          "Gamma tables\n  Display 1: system tables (256 entries)\n  Display 2: system tables (256 entries)\n",
          "Overlay windows\n  (none)\n"})
        EXPECT_NE(show.out.find(line), std::string::npos) << line << "\n---\n" << show.out;

    // A negative count, an unknown rule action, an extra argument and a non-numeric value are all
    // malformed, and the sim tool exits 2 for them.
    for (const auto& bad : std::vector<std::vector<std::string>>{{"power", "sudo-fail", "-1"},
                                                                 {"power", "rule", "maybe"},
                                                                 {"gamma", "reset", "x"},
                                                                 {"graphics", "edr", "1", "nan"}})
        EXPECT_EQ(runSim(bad).status, 2) << bad[0] << " " << bad[1];
}

// The administrator script that installs the sleep rule for "alex", as kivo builds it.
const std::string installScript =
    "do shell script \"tmp=$(/usr/bin/mktemp /private/etc/sudoers.d/.kivo.XXXXXX) || exit 1; trap '/bin/rm -f "
    "\\\"$tmp\\\"' EXIT; /usr/bin/printf '%s\\\\n' 'alex ALL=(root) NOPASSWD: /usr/bin/pmset -a disablesleep 1, "
    "/usr/bin/pmset -a disablesleep 0' > \\\"$tmp\\\" && /bin/chmod 440 \\\"$tmp\\\" && /usr/sbin/chown root:wheel "
    "\\\"$tmp\\\" && /usr/sbin/visudo -cf \\\"$tmp\\\" && /bin/mv -f \\\"$tmp\\\" "
    "'/private/etc/sudoers.d/kivo_KeepAwake_alex'\" with administrator privileges";

// The error_code overload of directory_iterator stops without throwing when the folder is missing,
// so an absent folder yields an empty list.
std::vector<std::string> sudoersFolder() {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator(
             platform::resolvePlatformPath(platform::sudoersFolderPlatformPath()), error))
        names.push_back(entry.path().filename().string());
    return names;
}

// The script writes the rule to a mktemp file, sets mode 440, sets owner root:wheel, checks the
// file with visudo -cf and moves it into place. The steps are chained with &&, and an EXIT trap
// removes the temporary file.
TEST_F(PowerCommandsTest, TheAdministratorScriptInstallsTheRuleCheckedAndOwnedByRoot) {
    auto result = command("osascript", {"-e", installScript});
    ASSERT_EQ(result.status, 0) << result.err;
    std::ifstream rule(rulePath());
    std::string text((std::istreambuf_iterator<char>(rule)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "alex ALL=(root) NOPASSWD: /usr/bin/pmset -a disablesleep 1, /usr/bin/pmset -a disablesleep 0\n");
    EXPECT_EQ(std::filesystem::status(rulePath()).permissions(), static_cast<std::filesystem::perms>(0440));
    EXPECT_EQ(platform::fileOwner(rulePath()), 0u);
    // mv has already consumed the temporary file, so the trap's rm -f finds nothing to remove and
    // only the final rule is left.
    EXPECT_EQ(sudoersFolder(), std::vector<std::string>{"kivo_KeepAwake_alex"}) << "the temporary file is gone";
    EXPECT_EQ(sudo("1", true).status, 0);
    auto prompts = JournalReader().events("power.adminPrompt");
    ASSERT_EQ(prompts.size(), 1u);
    EXPECT_EQ(prompts[0].data["answer"], "allow");
}

// A cancelled prompt fails with error -128 before anything is written.
TEST_F(PowerCommandsTest, ACancelledPromptOrARuleVisudoRejectsInstallsNothing) {
    ASSERT_EQ(runSim({"power", "admin-prompt", "cancel"}).status, 0);
    auto cancelled = command("osascript", {"-e", installScript});
    EXPECT_EQ(cancelled.status, 1);
    EXPECT_NE(cancelled.err.find("User canceled. (-128)"), std::string::npos) << cancelled.err;
    EXPECT_TRUE(sudoersFolder().empty());

    ASSERT_EQ(runSim({"power", "admin-prompt", "allow"}).status, 0);
    // This rule text fails visudo's check, so the && chain stops before mv and the EXIT trap
    // deletes the temporary file.
    auto rejected = command(
        "osascript", {"-e", "do shell script \"tmp=$(/usr/bin/mktemp /private/etc/sudoers.d/.kivo.XXXXXX) || exit 1; "
                            "trap '/bin/rm -f \\\"$tmp\\\"' EXIT; /usr/bin/printf '%s\\\\n' 'alex ALL=(root) NOPASSWD: "
                            "pmset' > \\\"$tmp\\\" && /usr/sbin/visudo -cf \\\"$tmp\\\" && /bin/mv -f \\\"$tmp\\\" "
                            "'/private/etc/sudoers.d/kivo_KeepAwake_alex'\" with administrator privileges"});
    EXPECT_EQ(rejected.status, 1);
    EXPECT_NE(rejected.err.find("syntax error"), std::string::npos) << rejected.err;
    EXPECT_TRUE(sudoersFolder().empty()) << "the temporary file is removed on every exit";
}

// The administrator shell runs only its own commands on the machine's files. Removing a host file
// is refused. /bin/sh and id are unknown, and pipes and backquotes are unsupported. A script that
// is not a shell script also fails.
TEST_F(PowerCommandsTest, TheAdministratorShellKnowsOnlyItsOwnCommandsOnTheMachinesFiles) {
    // The process id in the name keeps concurrent test processes from sharing the host file.
    auto outside = std::filesystem::temp_directory_path() / ("kivo-outside-" + std::to_string(getpid()));
    std::ofstream(outside) << "host file";
    struct Case {
        std::string command;
        std::string error;
    };
    for (const auto& c :
         {Case{"/bin/rm -f " + outside.string(), "Operation not permitted"},
          Case{"/bin/sh -c true", "command not found"}, Case{"/usr/bin/printf x | /bin/rm", "unsupported"},
          Case{"`/bin/rm -f x`", "unsupported"}, Case{"/usr/bin/id", "command not found"}}) {
        auto result =
            command("osascript", {"-e", "do shell script \"" + c.command + "\" with administrator privileges"});
        EXPECT_EQ(result.status, 1) << c.command;
        EXPECT_NE(result.err.find(c.error), std::string::npos) << c.command << ": " << result.err;
    }
    EXPECT_TRUE(std::filesystem::exists(outside));
    std::filesystem::remove(outside);
    EXPECT_EQ(command("osascript", {"-e", "display dialog \"hi\""}).status, 1) << "only administrator shell scripts";
}

// caffeinate with -w records an assertion keyed by its own pid, holding its argument list, and
// shows it in the show output. It exits 0 and drops the record once the watched process ends.
TEST_F(PowerCommandsTest, CaffeinateHoldsItsAssertionUntilTheWatchedProcessEnds) {
    StandInParent watched;
    platform::SpawnRequest request;
    request.executable = machine.root() / "fs/usr/bin/caffeinate";
    request.arguments = {"-d", "-i", "-s", "-u", "-w", std::to_string(watched.pid())};
    pid_t caffeinate = platform::spawnProcess(request);
    // The spawn returns before the child has recorded its assertion, so the test polls until it
    // appears.
    ASSERT_TRUE(waitUntil([&] { return platform::powerAssertions().count(caffeinate) == 1; }));
    EXPECT_EQ(platform::powerAssertions().at(caffeinate), request.arguments);
    EXPECT_NE(runSim({"show"}).out.find("  Assertion: caffeinate -d -i -s -u -w " + std::to_string(watched.pid())),
              std::string::npos);

    watched.kill();
    int status = 0;
    ASSERT_EQ(waitpid(caffeinate, &status, 0), caffeinate);
    EXPECT_EQ(platform::exitStatusOf(status), 0);
    EXPECT_TRUE(platform::powerAssertions().empty());

    // Terminated, it ends by the signal and takes its record back; killed, its record stops counting.
    for (int signal : {SIGTERM, SIGKILL}) {
        StandInParent other;
        request.arguments = {"-w", std::to_string(other.pid())};
        pid_t pid = platform::spawnProcess(request);
        ASSERT_TRUE(waitUntil([&] { return platform::powerAssertions().count(pid) == 1; }));
        kill(pid, signal);
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        // The exit status is 128 plus the signal number: SIGTERM (15) gives 143 and SIGKILL (9)
        // gives 137.
        EXPECT_EQ(platform::exitStatusOf(status), 128 + signal);
        EXPECT_TRUE(platform::powerAssertions().empty());
    }
}

// The dot in the chosen account name becomes an underscore in the rule file name. The sim tool
// exits 1 for a user name it refuses, here one containing a slash, and exits 2 for an unknown
// switch or prompt answer.
TEST_F(PowerCommandsTest, TheMachineUserNamesTheAccountThatSudoAndTheRuleUse) {
    ASSERT_EQ(runSim({"machine", "user", "j.doe"}).status, 0);
    EXPECT_EQ(platform::userAccountName(), "j.doe");
    platform::installSudoersRule();
    EXPECT_TRUE(std::filesystem::exists(platform::resolvePlatformPath("/private/etc/sudoers.d/kivo_KeepAwake_j_doe")));
    EXPECT_EQ(sudo("1").status, 0);
    EXPECT_EQ(runSim({"machine", "user", "a/b"}).status, 1);
    EXPECT_EQ(runSim({"machine", "owner", "x"}).status, 2);
    EXPECT_EQ(runSim({"power", "admin-prompt", "maybe"}).status, 2);
}

} // namespace
} // namespace kivo::test

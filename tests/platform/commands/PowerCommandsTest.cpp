#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include "platform/control/PowerControl.h"
#include "platform/core/Paths.h"
#include "platform/services/Power.h"

#include <gtest/gtest.h>

#include <fstream>

namespace kivo::test {
namespace {

class PowerCommandsTest : public ::testing::Test {
  protected:
    ProcessResult command(const std::string& name, const std::vector<std::string>& arguments) {
        return runProcess(machine.root() / "fs/usr/bin" / name, arguments);
    }
    ProcessResult sudo(const std::string& value, bool list = false) {
        std::vector<std::string> arguments = {"-n"};
        if (list) arguments.push_back("-l");
        for (const char* word : {"/usr/bin/pmset", "-a", "disablesleep"}) arguments.push_back(word);
        arguments.push_back(value);
        return command("sudo", arguments);
    }
    std::filesystem::path rulePath() const {
        return platform::resolvePlatformPath(platform::sudoersRulePlatformPath(platform::userAccountName()));
    }
    TempMachine machine;
};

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
        auto result = command("sudo", other);
        EXPECT_EQ(result.status, 1) << other.back();
    }
}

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
    std::filesystem::permissions(rulePath(), static_cast<std::filesystem::perms>(0440));
    EXPECT_EQ(sudo("1", true).status, 1);

    ASSERT_EQ(runSim({"power", "rule", "remove"}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(rulePath()));
}

TEST_F(PowerCommandsTest, SudoFailsTheGivenNumberOfRuns) {
    platform::installSudoersRule();
    ASSERT_EQ(runSim({"power", "sudo-fail", "2"}).status, 0);
    EXPECT_EQ(sudo("1", true).status, 0); // checks are not runs
    EXPECT_EQ(sudo("1").status, 1);
    EXPECT_EQ(sudo("1").status, 1);
    EXPECT_EQ(platform::sleepDisabledLevel(), 0);
    EXPECT_EQ(sudo("1").status, 0);
    EXPECT_EQ(platform::sleepDisabledLevel(), 1);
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

    for (const auto& bad : std::vector<std::vector<std::string>>{{"power", "sudo-fail", "-1"},
                                                                 {"power", "rule", "maybe"},
                                                                 {"gamma", "reset", "x"},
                                                                 {"graphics", "edr", "1", "nan"}})
        EXPECT_EQ(runSim(bad).status, 2) << bad[0] << " " << bad[1];
}

} // namespace
} // namespace kivo::test

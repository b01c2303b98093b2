#include "RunningKivo.h"

#include "platform/core/Journal.h"
#include "platform/services/Bundle.h"
#include "platform/services/CodeSigning.h"
#include "platform/services/UserDefaults.h"
#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace kivo {
namespace {

using nlohmann::json;
using test::runSim;

// kivo on a machine driven by kivo-sim alone; what kivo shows is read from the machine's journal.
class Permissions : public ::testing::Test {
  protected:
    void sim(const std::vector<std::string>& arguments) {
        auto result = runSim(arguments);
        ASSERT_EQ(result.status, 0) << arguments[0] << ": " << result.err;
    }

    // The user goes to another application and comes back to kivo.
    void activateKivo() {
        sim({"activate-app", "com.example.notes"});
        sim({"activate-app", "com.kivokit.app"});
    }

    // The first state of the permission sheet kivo reported since the journal's last skip that matches.
    std::optional<json> waitForSheet(const std::function<bool(const json&)>& matches) {
        auto event =
            journal.waitFor("ui.sheet", [&](const platform::JournalEvent& event) { return matches(event.data); });
        if (!event) return std::nullopt;
        return event->data;
    }
    static std::function<bool(const json&)> rowStatuses(const std::string& accessibility,
                                                        const std::string& inputMonitoring) {
        return [=](const json& sheet) {
            return sheet["visible"] == true && sheet["rows"][0]["status"] == accessibility &&
                   sheet["rows"][1]["status"] == inputMonitoring;
        };
    }

    // The resets the fake tccutil recorded since the journal's last skip, as "Service bundle result".
    std::vector<std::string> resets() const {
        std::vector<std::string> runs;
        for (const auto& event : journal.events("tcc.reset"))
            runs.push_back(event.data["service"].get<std::string>() + " " + event.data["bundle"].get<std::string>() +
                           " " + event.data["result"].get<std::string>());
        return runs;
    }
    static std::optional<std::string> storedRequirement() {
        return platform::UserDefaults("com.kivokit.app").string("permissionsSigningRequirement");
    }

    test::TempMachine machine;
    test::JournalReader journal;
};

TEST_F(Permissions, RevokingAccessibilityAndActivatingKivoShowsItOnThePermissionSheet) {
    // This build ran before, so no reset comes into play.
    auto requirement = platform::designatedRequirement(platform::Bundle(KIVO_BUNDLE_DIR));
    ASSERT_TRUE(requirement);
    sim({"defaults", "write", "com.kivokit.app", "permissionsSigningRequirement", *requirement});
    sim({"permissions", "revoke", "accessibility"});

    journal.skipToEnd();
    RunningKivo kivo;
    ASSERT_TRUE(kivo.waitUntilLaunched());
    // A missing permission at launch: the main window offers the sheet.
    auto sheet = waitForSheet(rowStatuses("Inactive", "Active"));
    ASSERT_TRUE(sheet);
    EXPECT_EQ((*sheet)["rows"][0]["title"], "Accessibility");
    EXPECT_EQ((*sheet)["declineCheckbox"], true);
    EXPECT_EQ((*sheet)["footnote"], false);
    EXPECT_EQ((*sheet)["restartButton"], false);

    // Allowed in System Settings: kivo reads it again when it becomes active.
    sim({"permissions", "grant", "accessibility"});
    journal.skipToEnd();
    activateKivo();
    sheet = waitForSheet(rowStatuses("Active", "Active"));
    ASSERT_TRUE(sheet);
    EXPECT_EQ((*sheet)["declineCheckbox"], false);

    journal.skipToEnd();
    sim({"permissions", "revoke", "accessibility"});
    activateKivo();
    sheet = waitForSheet(rowStatuses("Inactive", "Active"));
    ASSERT_TRUE(sheet);
    EXPECT_EQ((*sheet)["declineCheckbox"], true);

    // Input Monitoring allowed while kivo runs reaches it only after a restart.
    sim({"permissions", "revoke", "input-monitoring"});
    sim({"permissions", "grant", "input-monitoring"});
    journal.skipToEnd();
    activateKivo();
    sheet = waitForSheet(rowStatuses("Inactive", "Restart kivo"));
    ASSERT_TRUE(sheet);
    EXPECT_EQ((*sheet)["footnote"], true);
    EXPECT_EQ((*sheet)["restartButton"], true);
    ASSERT_TRUE(kivo.quit());

    journal.skipToEnd();
    RunningKivo again;
    ASSERT_TRUE(again.waitUntilLaunched());
    EXPECT_TRUE(waitForSheet(rowStatuses("Inactive", "Active"))) << "a new launch has Input Monitoring";
    ASSERT_TRUE(again.quit());
}

TEST_F(Permissions, AStaleGrantIsResetOnceForEachSigningRequirement) {
    // A bundle of its own, so the test can sign it again.
    test::TempFolder folder;
    auto bundle = folder.path() / "kivo.app";
    std::filesystem::create_directories(bundle / "Contents" / "MacOS");
    std::filesystem::copy_file(kivoPath(), bundle / "Contents" / "MacOS" / "kivo");
    for (const char* file : {"Info.json", "CodeSignature/requirement"}) {
        std::filesystem::create_directories((bundle / "Contents" / file).parent_path());
        std::filesystem::copy_file(std::filesystem::path(KIVO_BUNDLE_DIR) / "Contents" / file,
                                   bundle / "Contents" / file);
    }
    auto executable = bundle / "Contents" / "MacOS" / "kivo";
    // The copy's first start reads its whole executable afresh, which a busy machine makes slow.
    constexpr std::chrono::seconds launchLimit{60};
    auto firstRequirement = *platform::designatedRequirement(platform::Bundle(bundle));

    // Permissions that work leave a first launch alone.
    journal.skipToEnd();
    {
        RunningKivo kivo(executable);
        ASSERT_TRUE(kivo.waitUntilLaunched(launchLimit));
        // Its start-up check of the grants is done, or the next launch would do this one's reset.
        ASSERT_TRUE(kivo.waitUntilSettled());
        ASSERT_TRUE(kivo.quit());
    }
    EXPECT_TRUE(resets().empty());
    EXPECT_EQ(storedRequirement(), firstRequirement);

    // Re-signed, with entries the new signature does not match: both are reset once.
    folder.write("kivo.app/Contents/CodeSignature/requirement",
                 "identifier \"com.kivokit.app\" and signer \"rebuilt\"\n");
    sim({"permissions", "revoke", "accessibility"});
    journal.skipToEnd();
    for (int launch = 0; launch < 2; ++launch) {
        RunningKivo kivo(executable);
        ASSERT_TRUE(kivo.waitUntilLaunched(launchLimit));
        // Its start-up check of the grants is done, or the next launch would do this one's reset.
        ASSERT_TRUE(kivo.waitUntilSettled());
        ASSERT_TRUE(kivo.quit());
    }
    EXPECT_EQ(resets(),
              (std::vector<std::string>{"Accessibility com.kivokit.app reset", "ListenEvent com.kivokit.app reset"}));
    EXPECT_EQ(storedRequirement(), "identifier \"com.kivokit.app\" and signer \"rebuilt\"");
    EXPECT_NE(runSim({"show"}).out.find("Input Monitoring: not granted"), std::string::npos);

    // A reset that fails is not tried again for the same signature.
    folder.write("kivo.app/Contents/CodeSignature/requirement",
                 "identifier \"com.kivokit.app\" and signer \"third\"\n");
    sim({"permissions", "fault", "tccutil", "fail"});
    journal.skipToEnd();
    for (int launch = 0; launch < 2; ++launch) {
        RunningKivo kivo(executable);
        ASSERT_TRUE(kivo.waitUntilLaunched(launchLimit));
        // Its start-up check of the grants is done, or the next launch would do this one's reset.
        ASSERT_TRUE(kivo.waitUntilSettled());
        ASSERT_TRUE(kivo.quit());
    }
    EXPECT_EQ(resets(),
              (std::vector<std::string>{"Accessibility com.kivokit.app failed", "ListenEvent com.kivokit.app failed"}));
    EXPECT_EQ(storedRequirement(), "identifier \"com.kivokit.app\" and signer \"third\"");
}

} // namespace
} // namespace kivo

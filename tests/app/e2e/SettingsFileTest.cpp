// kivo's own settings file under faults, with the real application: a file that cannot be read, a write
// that fails while kivo runs, and a damaged file set aside. What kivo shows is read from the records its
// main window and panel publish.
#include "RunningKivo.h"

#include "common/AtomicFile.h"
#include "displays/DisabledExternalDisplays.h"
#include "platform/core/StateStore.h"
#include "platform/services/DisplayServer.h"
#include "platform/services/UserDefaults.h"
#include "platform/services/Workspace.h"
#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <fstream>
#include <iterator>
#include <optional>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace kivo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string app = "com.kivokit.app";

class SettingsFile : public ::testing::Test {
  protected:
    void sim(const std::vector<std::string>& arguments) {
        auto result = test::runSim(arguments);
        ASSERT_EQ(result.status, 0) << arguments[0] << ": " << result.err;
    }
    std::filesystem::path file() const { return platform::stateFile(machine.root(), "defaults/" + app); }
    void launch() {
        kivo.emplace();
        ASSERT_TRUE(kivo->waitUntilLaunched());
    }
    // The first record of the type, from launch on, whose settings message `accepts` takes.
    std::optional<json> shows(const std::string& type, const std::function<bool(const std::string&)>& accepts,
                              std::chrono::milliseconds limit = test::hangBound) {
        auto event = journal.waitFor(
            type, [&](const auto& event) { return accepts(event.data.value("settingsMessage", "")); }, limit);
        return event ? std::optional<json>(event->data) : std::nullopt;
    }
    void openPanel() {
        journal.skipToEnd();
        sim({"menu-bar", "click", app});
        ASSERT_TRUE(journal.waitFor("ui.menuBarPanel"));
    }
    // Presses the panel's control with that label; later panel records see only what follows.
    void press(const std::string& label) {
        journal.skipToEnd();
        sim({"menu-bar", "press", app, label});
    }
    bool panelShows(const std::function<bool(const json&)>& shown, std::chrono::milliseconds limit = test::hangBound) {
        return journal
            .waitFor(
                "ui.menuBarPanel", [&](const auto& event) { return shown(event.data); }, limit)
            .has_value();
    }
    // The panel shows the Windows switch on and says the settings could not be saved.
    bool windowsOnButUnsaved() {
        return panelShows([](const json& shown) {
            return shown["windows"]["on"] == true && contains(shown.value("settingsMessage", ""), "could not be saved");
        });
    }
    // kivo launched, "Studio Monitor 27" turned off from the panel, kivo quit.
    void turnTheMonitorOffFromThePanelAndQuit() {
        launch();
        openPanel();
        ASSERT_TRUE(panelShows([](const json& shown) {
            return displayPower(shown, "Studio Monitor 27") == json{{"on", true}, {"enabled", true}};
        }));
        press("Studio Monitor 27");
        ASSERT_TRUE(
            panelShows([](const json& shown) { return displayPower(shown, "Studio Monitor 27")["on"] == false; }));
        EXPECT_TRUE(kivo->quit());
    }
    static json displayPower(const json& shown, const std::string& name) {
        for (const auto& entry : shown["displays"])
            if (entry["name"] == name) return entry["power"];
        return {};
    }
    static bool contains(const std::string& text, const std::string& part) {
        return text.find(part) != std::string::npos;
    }

    test::TempMachine machine;
    test::JournalReader journal;
    std::optional<RunningKivo> kivo;
};

TEST_F(SettingsFile, ALinkToItselfAtLaunchIsLeftAloneWhileKivoRunsOnItsDefaultsAndSaysSo) {
    std::filesystem::create_directories(file().parent_path());
    std::filesystem::create_symlink(file().filename(), file());
    launch();
    auto unreadable = [](const std::string& text) { return contains(text, "could not be read"); };
    EXPECT_TRUE(shows("ui.mainWindow", unreadable));
    openPanel();
    EXPECT_TRUE(shows("ui.menuBarPanel", unreadable));

    // A change is kept in memory; the link stays as it was.
    journal.skipToEnd();
    sim({"menu-bar", "press", app, "Windows"});
    EXPECT_TRUE(journal.waitFor("ui.menuBarPanel", [](const auto& event) {
        return event.data["windows"]["on"] == true && event.data.contains("settingsMessage");
    }));
    EXPECT_FALSE(kivo->exitStatus());
    EXPECT_EQ(std::filesystem::read_symlink(file()), file().filename());
    EXPECT_TRUE(kivo->quit());
    EXPECT_EQ(std::filesystem::read_symlink(file()), file().filename());
}

TEST_F(SettingsFile, AWriteThatFailsWhileRunningIsShownAndStoredOnceTheFaultClears) {
    launch();
    openPanel();
    sim({"file-fault", "set", app + ".json", "write", "ENOSPC"});
    journal.skipToEnd();
    sim({"menu-bar", "press", app, "Windows"});
    ASSERT_TRUE(windowsOnButUnsaved());
    EXPECT_FALSE(kivo->exitStatus());
    EXPECT_FALSE(platform::readState("defaults/" + app).contains("windowManagementEnabled"));

    journal.skipToEnd();
    sim({"file-fault", "clear"});
    EXPECT_TRUE(test::waitUntil([] { return platform::UserDefaults(app).boolean("windowManagementEnabled") == true; }));
    EXPECT_TRUE(journal.waitFor("ui.menuBarPanel", [](const auto& event) {
        return event.data["windows"]["on"] == true && !event.data.contains("settingsMessage");
    }));
    EXPECT_TRUE(kivo->quit());
}

// Another process holds the settings file's lock while the Windows switch is pressed, and lets go once the
// quit's save has begun: that save waits for it as long as any write does, so the switch is stored. kivo
// opens the lock file for each write it tries, so the holder lets go the moment kivo opens it after the quit
// is sent, not after a pause or a process of its own, which a busy machine could stretch past the wait.
TEST_F(SettingsFile, ASwitchPressedWhileAnotherProcessHoldsTheLockIsStoredByTheQuitOnceItIsLetGo) {
    launch();
    ASSERT_TRUE(kivo->waitUntilSettled());
    openPanel();
    const auto lockFile = platform::stateLockFile(machine.root(), "defaults/" + app);
    test::HeldStateLock held(lockFile);
    press("Windows");
    ASSERT_TRUE(windowsOnButUnsaved()) << "the write waited its bound and failed";
    const int watch = inotify_init1(IN_CLOEXEC | IN_NONBLOCK);
    ASSERT_GE(watch, 0);
    ASSERT_GE(inotify_add_watch(watch, lockFile.c_str(), IN_OPEN), 0);
    platform::workspace::postQuitEvent(kivo->pid(), getpid());
    pollfd opened{watch, POLLIN, 0};
    EXPECT_EQ(poll(&opened, 1, static_cast<int>(test::hangBound.count())), 1) << "kivo never tried to write";
    held.release();
    close(watch);
    ASSERT_TRUE(kivo->waitForExit(std::chrono::seconds(60)));
    EXPECT_EQ(kivo->exitStatus(), 0);
    EXPECT_EQ(platform::UserDefaults(app).boolean("windowManagementEnabled"), true);
}

// A lock held past the quit's wait: the switch cannot be stored, and the next launch says so.
TEST_F(SettingsFile, ASwitchTheQuitCouldNotStoreIsSaidByTheNextLaunch) {
    launch();
    ASSERT_TRUE(kivo->waitUntilSettled());
    openPanel();
    {
        test::HeldStateLock held(platform::stateLockFile(machine.root(), "defaults/" + app));
        press("Windows");
        ASSERT_TRUE(windowsOnButUnsaved());
        EXPECT_TRUE(kivo->quit());
    }
    EXPECT_NE(platform::UserDefaults(app).boolean("windowManagementEnabled"), true);
    journal.skipToEnd();
    launch();
    EXPECT_TRUE(
        shows("ui.mainWindow", [](const std::string& text) { return contains(text, "before kivo last quit"); }));
    EXPECT_TRUE(kivo->quit());
}

TEST_F(SettingsFile, ADamagedFileSetAsideIsNamedOnceInTheWindowAndThePanel) {
    std::filesystem::create_directories(file().parent_path());
    // One setting holds a dictionary nested 300 levels deep; the others are sound.
    std::string deep = "{\"int\": 1}";
    for (int level = 0; level < 300; ++level) deep = "{\"dict\": {\"a\": " + deep + "}}";
    std::ofstream(file()) << R"({"windowManagementEnabled": {"bool": true}, "deep": )" << deep << "}";
    launch();
    const auto kept = file().string() + ".damaged";
    // Named by the file's name alone: a path would crowd out the rest.
    auto namesKept = [&](const std::string& text) { return contains(text, "set aside as " + app + ".json.damaged."); };
    EXPECT_TRUE(shows("ui.mainWindow", namesKept));
    openPanel();
    EXPECT_TRUE(shows("ui.menuBarPanel", namesKept));
    EXPECT_TRUE(std::filesystem::is_regular_file(kept));

    // Said for as long as what it says holds: the user deletes the file, and the notice goes.
    journal.skipToEnd();
    std::filesystem::remove(kept);
    EXPECT_TRUE(panelShows([](const json& shown) { return !shown.contains("settingsMessage"); }));
    EXPECT_TRUE(kivo->quit());
}

// The notice is said until the user acts: a press in the panel, and it has been seen.
TEST_F(SettingsFile, WhereADamagedFileWentIsSaidUntilTheUserActs) {
    std::filesystem::create_directories(file().parent_path());
    std::ofstream(file()) << "garbage{";
    launch();
    openPanel();
    ASSERT_TRUE(panelShows([](const json& shown) {
        return contains(shown.value("settingsMessage", ""), "set aside as " + app + ".json.damaged.");
    }));
    press("Windows");
    EXPECT_TRUE(panelShows(
        [](const json& shown) { return shown["windows"]["on"] == true && !shown.contains("settingsMessage"); }));
    EXPECT_TRUE(std::filesystem::is_regular_file(file().string() + ".damaged"));
    EXPECT_TRUE(kivo->quit());
}

TEST_F(SettingsFile, ChoicesStoredBeforeAFileUnreadableAtLaunchSurviveAndKivoFollowsTheFileOnceItReads) {
    sim({"defaults", "write", app, "keyboardAutomationSelectedDevice", "serial:1:2:MY-OTHER-KB"});
    sim({"defaults", "write", app, "keyboardAutomationSelectedDeviceName", "My Other Keyboard"});
    sim({"defaults", "write", app, "windowManagementEnabled", "-bool", "true"});
    sim({"defaults", "write", app, "appearance", "dark"});
    sim({"defaults", "write", app, "interfaceSoundsEnabled", "-bool", "true"});
    sim({"file-fault", "set", app + ".json", "read", "EIO"});
    launch();
    ASSERT_TRUE(shows("ui.mainWindow", [](const std::string& text) { return contains(text, "could not be read"); }));
    // kivo runs on its defaults meanwhile; the user turns the sounds off.
    openPanel();
    journal.skipToEnd();
    sim({"menu-bar", "press", app, "Play App Sounds"});
    ASSERT_TRUE(journal.waitFor("ui.menuBarPanel", [](const auto& event) {
        return event.data["sounds"]["on"] == false && event.data["windows"]["on"] == false;
    }));

    journal.skipToEnd();
    sim({"file-fault", "clear"});
    // Within the retry period, everything follows the file: window management and its hot keys, the
    // appearance, the panel.
    EXPECT_TRUE(test::waitUntil([] {
        auto listed = test::runSim({"hotkey", "list"});
        return listed.status == 0 && listed.out.find("(none)") == std::string::npos && !listed.out.empty();
    }));
    EXPECT_TRUE(journal.waitFor("ui.appearance", [](const auto& event) { return event.data["dark"] == true; }));
    EXPECT_TRUE(journal.waitFor("ui.menuBarPanel", [](const auto& event) {
        return event.data["windows"]["on"] == true && event.data["sounds"]["on"] == false &&
               !event.data.contains("settingsMessage");
    }));
    EXPECT_TRUE(kivo->quit());

    auto stored = platform::readState("defaults/" + app);
    using platform::DefaultValue;
    EXPECT_EQ(stored["keyboardAutomationSelectedDevice"], DefaultValue::string("serial:1:2:MY-OTHER-KB").toJSON());
    EXPECT_EQ(stored["keyboardAutomationSelectedDeviceName"], DefaultValue::string("My Other Keyboard").toJSON());
    EXPECT_EQ(stored["windowManagementEnabled"], DefaultValue::boolean(true).toJSON());
    EXPECT_EQ(stored["appearance"], DefaultValue::string("dark").toJSON());
    EXPECT_EQ(stored["interfaceSoundsEnabled"], DefaultValue::boolean(false).toJSON()) << "the user's press";
}

// While the file cannot be read, kivo cannot put a monitor it turns off on record, so it does not turn it
// off and says why; once the file reads, the monitor turns off and is on the record.
TEST_F(SettingsFile, AMonitorIsTurnedOffOnlyOnceTheFileCanTakeTheRecord) {
    launch();
    openPanel();
    ASSERT_TRUE(panelShows([](const json& shown) {
        return displayPower(shown, "Studio Monitor 27") == json{{"on", true}, {"enabled", true}};
    }));
    ASSERT_TRUE(test::waitUntil([] {
        return platform::readState("defaults/" + app).contains(disabledExternalDisplaysKey);
    })) << "kivo has stored its (empty) record of the displays it turned off";

    sim({"file-fault", "set", app + ".json", "read", "EIO"});
    press("Studio Monitor 27");
    ASSERT_TRUE(panelShows([](const json& shown) {
        return shown.value("displayMessage", "") ==
                   "kivo's settings could not be saved, so this change cannot be recorded now and was not made." &&
               displayPower(shown, "Studio Monitor 27") == json{{"on", true}, {"enabled", true}};
    }));
    EXPECT_TRUE(platform::findDisplay(2)->online);

    journal.skipToEnd();
    sim({"file-fault", "clear"});
    ASSERT_TRUE(panelShows([](const json& shown) { return !shown.contains("settingsMessage"); }));
    press("Studio Monitor 27");
    ASSERT_TRUE(panelShows([](const json& shown) { return displayPower(shown, "Studio Monitor 27")["on"] == false; }));
    EXPECT_FALSE(platform::findDisplay(2)->online);
    auto recorded = platform::readState("defaults/" + app)[disabledExternalDisplaysKey];
    EXPECT_NE(recorded, platform::DefaultValue::dictionary({}).toJSON()) << "the monitor kivo turned off is on record";
    EXPECT_TRUE(kivo->quit());
}

TEST_F(SettingsFile, AFileDamagedWhileKivoRunsCostsNoneOfTheSettingsInUse) {
    sim({"defaults", "write", app, "interfaceSoundsEnabled", "-bool", "false"});
    sim({"defaults", "write", app, "appearance", "dark"});
    sim({"defaults", "write", app, "windowManagementEnabled", "-bool", "true"});
    launch();
    openPanel();
    ASSERT_TRUE(
        panelShows([](const json& shown) { return shown["sounds"]["on"] == false && shown["windows"]["on"] == true; }));
    // A start-up write still under way would replace the damaged file before kivo saw it.
    ASSERT_TRUE(kivo->waitUntilSettled());

    std::ofstream(file(), std::ios::trunc) << "garbage{";
    // The press plays its sound by the sounds setting.
    press("Keep Awake");
    EXPECT_TRUE(panelShows([](const json& shown) {
        return shown["keepAwake"]["on"] == true && shown["sounds"]["on"] == false && shown["windows"]["on"] == true;
    }));
    // Within the retry period the damaged file is set aside and the settings in use are saved.
    const auto kept = file().string() + ".damaged";
    EXPECT_TRUE(shows("ui.menuBarPanel", [&](const std::string& text) {
        return contains(text, "set aside as " + app + ".json.damaged.") &&
               contains(text, "kivo keeps the settings it was using");
    }));
    std::ifstream keptFile(kept);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(keptFile), {}), "garbage{");

    // Damaged again just before quitting: the quit sets it aside too.
    std::ofstream(file(), std::ios::trunc) << "garbage{";
    EXPECT_TRUE(kivo->quit());
    ASSERT_TRUE(std::filesystem::exists(file().string() + ".damaged-2"));

    std::vector<platform::JournalEvent> sounds;
    for (const auto& event : test::JournalReader().events("audio.play"))
        if (event.pid == kivo->pid()) sounds.push_back(event);
    EXPECT_TRUE(sounds.empty()) << sounds.size() << " sounds played with sounds off";
    auto stored = platform::readState("defaults/" + app);
    using platform::DefaultValue;
    EXPECT_EQ(stored["interfaceSoundsEnabled"], DefaultValue::boolean(false).toJSON());
    EXPECT_EQ(stored["appearance"], DefaultValue::string("dark").toJSON());
    EXPECT_EQ(stored["windowManagementEnabled"], DefaultValue::boolean(true).toJSON());
}

TEST_F(SettingsFile, AMonitorKivoTurnedOffStaysOnTheRecordThoughTheFileCouldNotBeReadAtTheNextLaunch) {
    turnTheMonitorOffFromThePanelAndQuit();
    if (HasFatalFailure()) return;
    const auto recorded = platform::readState("defaults/" + app)[disabledExternalDisplaysKey];
    ASSERT_NE(recorded, platform::DefaultValue::dictionary({}).toJSON());

    sim({"file-fault", "set", app + ".json", "read", "EIO"});
    journal.skipToEnd();
    launch();
    ASSERT_TRUE(shows("ui.mainWindow", [](const std::string& text) { return contains(text, "could not be read"); }));
    openPanel();
    ASSERT_TRUE(
        panelShows([](const json& shown) { return contains(shown.value("settingsMessage", ""), "could not"); }));
    journal.skipToEnd();
    sim({"file-fault", "clear"});
    // kivo offers to turn it back on.
    EXPECT_TRUE(panelShows([](const json& shown) {
        return !shown.contains("settingsMessage") &&
               displayPower(shown, "Studio Monitor 27") == json{{"on", false}, {"enabled", true}};
    }));
    EXPECT_EQ(platform::readState("defaults/" + app)[disabledExternalDisplaysKey], recorded);
    EXPECT_TRUE(kivo->quit());
    EXPECT_EQ(platform::readState("defaults/" + app)[disabledExternalDisplaysKey], recorded);
}

TEST_F(SettingsFile, AFileSetAsideAsDamagedAtLaunchAndPutBackWhileKivoRunsIsTakenUp) {
    turnTheMonitorOffFromThePanelAndQuit();
    if (HasFatalFailure()) return;
    std::ifstream goodFile(file());
    const std::string good(std::istreambuf_iterator<char>(goodFile), {});
    ASSERT_NE(json::parse(good)[disabledExternalDisplaysKey], platform::DefaultValue::dictionary({}).toJSON());

    std::ofstream(file(), std::ios::trunc) << "garbage{";
    journal.skipToEnd();
    launch();
    ASSERT_TRUE(shows("ui.mainWindow", [](const std::string& text) {
        return contains(text, "set aside as") && contains(text, "kivo started with its default settings");
    }));
    // Its start-up writes are done: what it knows of the monitor now is nothing.
    ASSERT_TRUE(kivo->waitUntilSettled());
    openPanel();
    ASSERT_TRUE(panelShows([](const json& shown) { return displayPower(shown, "Studio Monitor 27").is_null(); }))
        << "a monitor turned off and on no record is not offered";
    EXPECT_FALSE(platform::findDisplay(2)->online);

    // The user puts the good file back, as a copy does: written whole, then renamed into place.
    journal.skipToEnd();
    writeFileAtomically(file(), good, 0644);
    ASSERT_TRUE(panelShows([](const json& shown) {
        return displayPower(shown, "Studio Monitor 27") == json{{"on", false}, {"enabled", true}};
    })) << "kivo offers to turn the monitor on again";
    press("Studio Monitor 27");
    EXPECT_TRUE(test::waitUntil([] { return platform::findDisplay(2)->online; }));
    EXPECT_TRUE(kivo->quit());
    EXPECT_EQ(platform::readState("defaults/" + app)[disabledExternalDisplaysKey],
              platform::DefaultValue::dictionary({}).toJSON());
}

// An older copy of the settings put back while kivo runs lacks the record of a monitor kivo turned off since:
// the monitor is still off, so kivo keeps offering it and puts it on record again.
TEST_F(SettingsFile, AnOlderFilePutBackWhileAMonitorKivoTurnedOffIsStillOffKeepsItOnRecordAndOffered) {
    launch();
    ASSERT_TRUE(kivo->waitUntilSettled());
    std::ifstream olderFile(file());
    const std::string older(std::istreambuf_iterator<char>(olderFile), {});
    openPanel();
    ASSERT_TRUE(panelShows([](const json& shown) {
        return displayPower(shown, "Studio Monitor 27") == json{{"on", true}, {"enabled", true}};
    }));
    press("Studio Monitor 27");
    ASSERT_TRUE(panelShows([](const json& shown) { return displayPower(shown, "Studio Monitor 27")["on"] == false; }));
    auto recorded = [] {
        try {
            auto stored = platform::readState("defaults/" + app);
            return stored.contains(disabledExternalDisplaysKey) &&
                   stored[disabledExternalDisplaysKey] != platform::DefaultValue::dictionary({}).toJSON();
        } catch (const std::exception&) {
            return false;
        }
    };
    ASSERT_TRUE(test::waitUntil(recorded));

    const auto none = platform::DefaultValue::dictionary({}).toJSON();
    ASSERT_EQ(json::parse(older).value(disabledExternalDisplaysKey, none), none) << "the older copy has no record";
    writeFileAtomically(file(), older, 0644);
    EXPECT_TRUE(test::waitUntil(recorded)) << "on record again";
    // The panel as it is after the file was taken up.
    journal.skipToEnd();
    EXPECT_FALSE(platform::findDisplay(2)->online);
    ASSERT_TRUE(panelShows([](const json& shown) {
        return displayPower(shown, "Studio Monitor 27") == json{{"on", false}, {"enabled", true}};
    })) << "still offered";
    // A refresh that has the switch disabled makes kivo-sim find nothing to press: pressed once it lands.
    ASSERT_TRUE(test::waitUntil([] {
        return test::runSim({"menu-bar", "press", app, "Studio Monitor 27"}).status == 0;
    }));
    EXPECT_TRUE(test::waitUntil([] { return platform::findDisplay(2)->online; }));
    EXPECT_TRUE(kivo->quit());
    EXPECT_EQ(platform::readState("defaults/" + app)[disabledExternalDisplaysKey],
              platform::DefaultValue::dictionary({}).toJSON());
}

TEST_F(SettingsFile, AFileDamagedWhileKivoSitsIdleIsSetAsideByItselfSoACrashThenCostsNoSetting) {
    sim({"defaults", "write", app, "interfaceSoundsEnabled", "-bool", "false"});
    sim({"defaults", "write", app, "appearance", "dark"});
    sim({"defaults", "write", app, "windowManagementEnabled", "-bool", "true"});
    launch();
    ASSERT_TRUE(journal.waitFor("ui.appearance", [](const auto& event) { return event.data["dark"] == true; }));
    // kivo has stored what it stores at start-up, and sits idle.
    ASSERT_TRUE(test::waitUntil([] {
        auto stored = platform::readState("defaults/" + app);
        for (const char* key : {"KIVODisabledExternalDisplays", "KIVODisplayNames", "selectedMouseDeviceName",
                                "mouseAccelerationDisabled", "mousePointerResolutionOriginals",
                                "keyboardAutomationSelectedDeviceName", "permissionsSigningRequirement"})
            if (!stored.contains(key)) return false;
        return true;
    }));
    // Its late start-up writes are done too (the DDC power reading's record, say): one still under way would
    // replace the damaged file before kivo saw it.
    ASSERT_TRUE(kivo->waitUntilSettled());

    std::ofstream(file(), std::ios::trunc) << "garbage{";
    // Nothing touches kivo from here on.
    const auto kept = file().string() + ".damaged";
    EXPECT_TRUE(test::waitUntil([&] {
        if (!std::filesystem::exists(kept)) return false;
        try {
            return platform::readState("defaults/" + app).contains("appearance");
        } catch (const std::exception&) {
            return false;
        }
    })) << "the damaged file is set aside and the settings in use are saved";
    kivo.reset(); // kill -9

    launch();
    openPanel();
    EXPECT_TRUE(
        panelShows([](const json& shown) { return shown["sounds"]["on"] == false && shown["windows"]["on"] == true; }));
    EXPECT_TRUE(kivo->quit());
    auto stored = platform::readState("defaults/" + app);
    using platform::DefaultValue;
    EXPECT_EQ(stored["interfaceSoundsEnabled"], DefaultValue::boolean(false).toJSON());
    EXPECT_EQ(stored["appearance"], DefaultValue::string("dark").toJSON());
    EXPECT_EQ(stored["windowManagementEnabled"], DefaultValue::boolean(true).toJSON());
}

} // namespace
} // namespace kivo

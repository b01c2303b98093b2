// kivo on a machine whose state files break: one file at a time is damaged before kivo starts and
// while it runs, and the user then acts in every area. The machine failing is the operating system
// failing: kivo stays up, says what failed where it has words for it, and quits when asked.
#include "RunningKivo.h"

#include "common/AtomicFile.h"
#include "platform/core/Paths.h"
#include "platform/core/StateStore.h"
#include "platform/services/BrightnessService.h"
#include "platform/services/HotKeys.h"
#include "platform/services/InputSources.h"
#include "platform/services/MenuBarItems.h"
#include "platform/services/Overlays.h"
#include "platform/services/Privacy.h"
#include "platform/services/UserDefaults.h"
#include "platform/services/UserFiles.h"
#include "platform/services/Workspace.h"
#include "support/FileDamage.h"
#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <sys/stat.h>

namespace kivo {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

const std::string app = "com.kivokit.app";
const std::string mouseKey = "location:9176:8210:USB:338690048"; // the default machine's mouse
const std::string mouseSender = "4294968303";
const std::string unableToChangeBrightness = "Unable to change display brightness.";

using test::Damage;

// The forms this suite applies to every machine file: a document of another shape is the table of the
// start-up steps' to try.
std::vector<Damage> damagesHere() {
    std::vector<Damage> forms;
    for (const auto& how : test::fileDamages)
        if (std::string(how.name) != "wrong shape") forms.push_back(how);
    return forms;
}
const std::vector<Damage> damages = damagesHere();

// A machine file, as "displays" or ".displays.json.lock".
struct MachineFile {
    std::string service;
    bool lock;
    std::string name() const { return lock ? "." + service + ".json.lock" : service + ".json"; }
    friend void PrintTo(const MachineFile& file, std::ostream* out) { *out << file.name(); }
};

std::vector<MachineFile> machineFiles() {
    std::vector<MachineFile> files;
    for (const char* service : {"displays", "workspace", "machine", "brightness", "hid", "power", "ddc", "graphics",
                                "input-sources", "permissions", "nowplaying"})
        for (bool lock : {false, true}) files.push_back({service, lock});
    return files;
}

// kivo with every area at work (window shortcuts, keyboard automation, a mouse setting its tap serves)
// on the default machine, one of whose files is then damaged.
class DamagedMachine : public ::testing::TestWithParam<MachineFile> {
  protected:
    void SetUp() override {
        platform::UserDefaults defaults(app);
        defaults.set("windowManagementEnabled", platform::DefaultValue::boolean(true));
        defaults.set("keyboardAutomationEnabled", platform::DefaultValue::boolean(true));
        defaults.set("keyboardAutomationSwitchMode", platform::DefaultValue::string("connection"));
        defaults.set("keyboardAutomationSelectedDevice",
                     platform::DefaultValue::string("serial:9176:4097:CK2041-7731"));
        defaults.set("selectedMouseDeviceID", platform::DefaultValue::string(mouseKey));
        const json tuning = {{"disableSystemAcceleration", false}, {"pointerSpeed", 1.0},
                             {"pointerAcceleration", 0.0},         {"verticalScrollSpeed", 2.0},
                             {"horizontalScrollSpeed", 1.0},       {"invertVerticalScroll", false},
                             {"invertHorizontalScroll", false}};
        const json profiles = {{"version", 1},
                               {"profiles",
                                {{mouseKey,
                                  {{"applications", json::array()},
                                   {"defaultConfiguration", {{"tuning", tuning}, {"bindings", json::array()}}}}}}}};
        const auto profilesFile =
            platform::resolvePlatformPath(platform::applicationSupportPlatformPath()) / "kivo" / "mouse-profiles.json";
        std::filesystem::create_directories(profilesFile.parent_path());
        platform::writeUserFileAtomically(profilesFile, profiles.dump());

        file = machine.root() / GetParam().name();
        std::error_code absent;
        if (std::filesystem::is_regular_file(file, absent)) original = platform::readUserFile(file);
    }

    void damage(const Damage& how) {
        SCOPED_TRACE(how.name);
        sinceDamage.skipToEnd();
        test::replaceFile(file, [&](const std::filesystem::path& fresh) { how.apply(fresh, original.value_or("")); });
    }
    void repair() { test::restoreFile(file, original); }

    // Launched: its main window has said what it shows. Nothing here asks the workspace, which may be
    // the file that is damaged.
    void launch() {
        journal.skipToEnd();
        kivo.emplace();
        panelOpen = false;
        auto shown = [&] {
            for (const auto& event : journal.events("ui.mainWindow"))
                if (event.pid == kivo->pid()) return true;
            return false;
        };
        ASSERT_TRUE(test::waitUntil([&] { return shown() || kivo->exitStatus(); }) && shown())
            << "not launched; exit status " << kivo->exitStatus().value_or(-1);
    }

    // The panel's record once kivo has taken in everything sent before the click. Clicked again while no
    // record comes: kivo follows the menu-bar item a moment after its window shows. A click on the open
    // panel closes it, so one that this fixture opened is closed first.
    std::optional<json> panelAfterClick() {
        if (panelOpen) platform::postMenuBarItemClick(kivo->pid());
        panelOpen = false;
        std::optional<json> shown;
        test::waitUntil([&] {
            if (kivo->exitStatus()) return true;
            journal.skipToEnd();
            platform::postMenuBarItemClick(kivo->pid());
            if (auto event = journal.waitFor(
                    "ui.menuBarPanel", [&](const auto& event) { return event.pid == kivo->pid(); }, 1500ms))
                shown = event->data;
            return shown.has_value();
        });
        panelOpen = shown.has_value();
        return shown;
    }

    // One action of each area. The machine's own tools may refuse theirs on a damaged machine; kivo must
    // carry on either way. Returns the panel's record once kivo has taken them all in. `brightnessFails`:
    // the brightness key's change fails, and the open panel must say so.
    std::optional<json> actInEveryArea(bool brightnessFails = false) {
        if (!panelAfterClick()) return std::nullopt;
        platform::postMenuBarControlPress(kivo->pid(), "Play App Sounds");
        if (brightnessFails) {
            EXPECT_TRUE(brightnessKeyMakesPanelSay(unableToChangeBrightness)) << panelMessages();
        } else {
            test::runSim({"input", "brightness", "up"});
        }
        test::runSim({"input", "key", "123", "--flags", "0xC0000"}); // ⌃⌥← left half
        test::runSim({"input", "scroll", "1", "--sender", mouseSender});
        test::runSim({"hid", "plug", "keyboard", "--name", "Compact Keyboard", "--vendor", "9176", "--product", "4097",
                      "--serial", "CK2041-7731", "--transport", "Bluetooth"});
        return panelAfterClick();
    }

    // Whether the panel's display message (or another of its lines) has said `text` since the damage,
    // within the bound. A message stands until a display refresh, which opening the panel may start,
    // clears it.
    bool panelShows(const std::string& text, const char* line = "displayMessage") {
        return test::waitUntil([&] {
            return panelSaid(sinceDamage, text, line) || (panelAfterClick(), panelSaid(sinceDamage, text, line));
        });
    }
    // Presses the brightness key, the panel open, until a record of the panel says `text`. The refresh that
    // opening the panel started may end just after a press's failure and clear it (or put its own failure
    // in its place) before the panel, which shows one message a turn, shows it: that is a message
    // replaced, not one lost, so the key is pressed again. The panel stays open, so no new refresh starts.
    bool brightnessKeyMakesPanelSay(const std::string& text) {
        test::JournalReader sincePress;
        sincePress.skipToEnd();
        return test::waitUntil([&] {
            test::runSim({"input", "brightness", "up"});
            return test::waitUntil([&] { return panelSaid(sincePress, text); }, 2s);
        });
    }
    // Whether a record of the panel read by `since` has said `text`.
    bool panelSaid(const test::JournalReader& since, const std::string& text,
                   const char* line = "displayMessage") const {
        for (const auto& event : since.events("ui.menuBarPanel"))
            if (event.pid == kivo->pid() && event.data.value(line, "").find(text) != std::string::npos) return true;
        return false;
    }

    // What the panel said since the damage, for a failure's report.
    std::string panelMessages() const {
        std::string said;
        for (const auto& event : sinceDamage.events())
            if (event.pid == kivo->pid() || event.type.rfind("brightness", 0) == 0)
                said += event.type + " " + event.data.value("displayMessage", event.data.dump().substr(0, 120)) +
                        " / " + event.data.value("displayWarning", "") + "\n";
        return said;
    }

    // Still up, then ends with status 0 on the quit event, sent to its pid without the workspace.
    void expectAliveAndQuits() {
        ASSERT_FALSE(kivo->exitStatus()) << "kivo ended with status " << *kivo->exitStatus();
        platform::workspace::postQuitEvent(kivo->pid(), getpid());
        ASSERT_TRUE(kivo->waitForExit()) << "kivo did not answer the quit event";
        EXPECT_EQ(kivo->exitStatus(), 0);
    }

    bool brightnessFile() const { return !GetParam().lock && GetParam().service == "brightness"; }
    bool displaysFile() const { return !GetParam().lock && GetParam().service == "displays"; }

    test::TempMachine machine;
    test::JournalReader journal;
    test::JournalReader sinceDamage;
    std::filesystem::path file;
    std::optional<std::string> original;
    std::optional<RunningKivo> kivo;
    bool panelOpen = false;
};

TEST_P(DamagedMachine, KivoStartsOnItShowsWhatItCanAndQuits) {
    for (const auto& how : damages) {
        // A lock file's content is never read: before launch only a folder or a FIFO in its place is
        // damage (while running, every kind is applied to it below).
        const std::string kind = how.name;
        if (GetParam().lock && kind != "folder" && kind != "FIFO") continue;
        SCOPED_TRACE(std::string("damaged before launch: ") + how.name);
        damage(how);
        launch();
        if (HasFatalFailure()) return;
        EXPECT_TRUE(actInEveryArea()) << "kivo stopped answering";
        // The display tool cannot list the displays.
        if (displaysFile()) {
            EXPECT_TRUE(panelShows("Could not enumerate displays.")) << panelMessages();
        }
        expectAliveAndQuits();
        if (HasFatalFailure()) return;
        kivo.reset();
        repair();
    }
}

TEST_P(DamagedMachine, KivoKeepsRunningWhenItBreaksAndSaysWhatFailed) {
    launch();
    if (HasFatalFailure()) return;
    // kivo has read the displays, probed their brightness and recorded the arrangement, so a brightness
    // key acts on the built-in display.
    ASSERT_TRUE(test::waitUntil([] {
        const auto text =
            platform::readUserFile(platform::resolvePlatformPath(platform::applicationSupportPlatformPath()) / "kivo" /
                                   "display-profiles.json");
        const auto document = json::parse(text.value_or(""), nullptr, false);
        const auto known = document.is_object() ? document.value("lastKnown", json::object()) : json::object();
        return known.is_object() && known.value("built-in-1552-41234", json::object()).contains("originX");
    }));
    // And its other start-up work: a late write of its own would undo the damage before kivo met it.
    ASSERT_TRUE(kivo->waitUntilSettled());
    for (const auto& how : damages) {
        SCOPED_TRACE(std::string("damaged while running: ") + how.name);
        damage(how);
        // The brightness key reaches the built-in display's service, which fails.
        EXPECT_TRUE(actInEveryArea(brightnessFile() || displaysFile())) << "kivo stopped answering";
        ASSERT_FALSE(kivo->exitStatus()) << "kivo ended with status " << *kivo->exitStatus();
        repair();
    }
    expectAliveAndQuits();
}

std::string testNameOf(const ::testing::TestParamInfo<MachineFile>& info) {
    std::string name;
    for (char c : info.param.service) name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
    return name + (info.param.lock ? "_lock" : "");
}

INSTANTIATE_TEST_SUITE_P(EachMachineFile, DamagedMachine, ::testing::ValuesIn(machineFiles()), testNameOf);

bool entered(pid_t kivo) {
    auto self = platform::workspace::runningApplication(kivo);
    return self && !self->terminated;
}

bool holdsWindowShortcuts(pid_t kivo) {
    // ⌃⌥←, left half.
    for (const auto& holder : platform::hotKeyHolders())
        if (holder.pid == kivo && holder.keyCode == 123 &&
            holder.modifiers == (platform::hotKeyModifier::control | platform::hotKeyModifier::option))
            return true;
    return false;
}

// A brightness key pressed now reaches kivo, which shows its indicator.
bool takesBrightnessKeys(pid_t kivo) {
    test::runSim({"input", "brightness", "up"});
    for (const auto& process : platform::readOverlayWindows())
        if (process.pid == kivo && process.windows.contains("brightness-indicator")) return true;
    return false;
}

// Whether kivo said, since it started, that it shows the dark appearance.
bool showsDark(pid_t kivo) {
    for (const auto& event : platform::readJournal({}, "ui.appearance"))
        if (event.pid == kivo && event.data.value("dark", false)) return true;
    return false;
}

// The chosen mouse's wheel step comes back from kivo's tap doubled, as its profile says.
bool mouseHasItsSettings(pid_t kivo) {
    test::JournalReader since;
    since.skipToEnd();
    test::runSim({"input", "scroll", "1", "--sender", mouseSender});
    return since
        .waitFor(
            "tap.delivered",
            [&](const platform::JournalEvent& event) {
                return event.pid == kivo && event.data["event"]["fields"].value("11", 0) == 2;
            },
            1500ms)
        .has_value();
}

// A brightness key pressed now changes the built-in panel's level (down from the upper half, else up).
bool brightnessKeysReachTheBuiltInPanel(pid_t) {
    auto level = [] { return platform::brightnessServiceDisplay(platform::machineRoot(), 1).level.value_or(-1); };
    const double before = level();
    test::runSim({"input", "brightness", before > 0.5 ? "down" : "up"});
    return test::waitUntil([&] { return level() != before; }, 2s);
}

const std::string externalKeyboard = "serial:9176:4097:CK2041-7731";
const std::string german = "kivo.keylayout.German";

// Start-up work that needs a machine file, what the machine and kivo's settings are before it starts (done
// before each launch), and what shows the work done.
struct StartUpWork {
    const char* service;
    bool (*done)(pid_t kivo);
    void (*prepare)() = [] {};
    // What else the machine fails at from when kivo runs until the work is checked (on), and no more (off).
    void (*meanwhile)(bool on) = [](bool) {};
};

const StartUpWork startUpWork[] = {
    // In the running applications, with its windows in the window server's list, and active, as a launched
    // application is.
    {"workspace",
     [](pid_t kivo) {
         const auto self = platform::workspace::runningApplication(kivo);
         return entered(kivo) && self->active && !ownWindows(kivo).empty();
     }},
    {"hotkeys", holdsWindowShortcuts},
    // The activity that keeps the shortcuts and the Throw working across Spaces.
    {"activities", monitoring},
    // Accessibility for the shortcuts, and Input Monitoring too for the Throw and the brightness keys. kivo was
    // re-signed since its last run; its permissions work, so none is reset, and the new signature is stored
    // once the check could be made.
    {"permissions",
     [](pid_t kivo) {
         const bool reset = !platform::readJournal({}, platform::privacyResetEvent).empty();
         return holdsWindowShortcuts(kivo) && monitoring(kivo) && takesBrightnessKeys(kivo) && !reset &&
                platform::UserDefaults(app).string("permissionsSigningRequirement") != "re-signed since";
     },
     [] {
         platform::UserDefaults(app).set("permissionsSigningRequirement",
                                         platform::DefaultValue::string("re-signed since"));
     }},
    // The mice and the keyboards: the chosen mouse gets its settings, and the only external keyboard is
    // chosen for the automation.
    {"hid",
     [](pid_t kivo) {
         return mouseHasItsSettings(kivo) &&
                platform::UserDefaults(app).string("keyboardAutomationSelectedDevice") == externalKeyboard;
     },
     [] {
         platform::UserDefaults defaults(app);
         defaults.set("keyboardAutomationEnabled", platform::DefaultValue::boolean(false));
         defaults.remove("keyboardAutomationSelectedDevice");
     }},
    // The keyboard layouts: the automation selects the one for the connected external keyboard.
    {"input-sources",
     [](pid_t) {
         const auto current = platform::currentKeyboardInputSource();
         return current && current->id == german;
     },
     [] {
         platform::UserDefaults defaults(app);
         defaults.set("keyboardAutomationConnectedSource", platform::DefaultValue::string(german));
         defaults.set("keyboardAutomationDisconnectedSource", platform::DefaultValue::string("kivo.keylayout.US"));
         ASSERT_EQ(test::runSim({"input-source", "select", "kivo.keylayout.US"}).status, 0);
     }},
    // The built-in panel's brightness service, and the display list: the brightness keys reach the panel.
    // The display list fails too, so no refresh of kivo's (its periodic one included) reads the level again:
    // only the work that follows the file does.
    {"brightness", brightnessKeysReachTheBuiltInPanel, [] {},
     [](bool on) {
         ASSERT_EQ(test::runSim({"display", "fail", "displayList", on ? "1000" : "off"}).status, 0);
     }},
    {"displays", brightnessKeysReachTheBuiltInPanel},
    // The system's mode, dark: kivo follows it.
    {"system", showsDark,
     [] {
         ASSERT_EQ(test::runSim({"appearance", "dark"}).status, 0);
     }},
};

// A machine file that cannot be read as kivo starts, repaired a moment later: the start-up work that met it
// is done without the user doing anything.
class DamagedAtLaunch : public DamagedMachine {};

TEST_P(DamagedAtLaunch, StartUpWorkThatMetTheFileIsDoneOnceItReads) {
    const auto* work = std::find_if(std::begin(startUpWork), std::end(startUpWork),
                                    [](const StartUpWork& work) { return work.service == GetParam().service; });
    ASSERT_NE(work, std::end(startUpWork));
    for (const auto& how : damages) {
        if (std::string(how.name) != "garbage" && std::string(how.name) != "FIFO") continue;
        SCOPED_TRACE(how.name);
        work->prepare();
        if (HasFatalFailure()) return;
        original = platform::readUserFile(file);
        damage(how);
        launch();
        if (HasFatalFailure()) return;
        // Its start-up work done, activation included: what follows the repair is kivo's own doing.
        ASSERT_TRUE(kivo->waitUntilSettled());
        work->meanwhile(true);
        if (HasFatalFailure()) return;
        repair();
        ASSERT_TRUE(test::waitUntil([&] {
            try {
                return work->done(kivo->pid());
            } catch (const platform::MachineError&) {
                return false;
            }
        })) << "not done once "
            << file << " reads";
        work->meanwhile(false);
        if (GetParam().service == "workspace") {
            // A second launch hands over to it, and the quit reaches it by its bundle identifier.
            std::map<std::string, std::string> offscreen{{"QT_QPA_PLATFORM", "offscreen"}};
            auto second =
                test::runProcess(kivoPath(), {}, {.input = "", .environment = offscreen, .timeout = test::hangBound});
            EXPECT_FALSE(second.timedOut);
            EXPECT_EQ(second.status, 0);
            auto instances = platform::workspace::runningApplications(app);
            ASSERT_EQ(instances.size(), 1u);
            EXPECT_EQ(instances[0].pid, kivo->pid());
            EXPECT_EQ(platform::workspace::frontmostApplication()->pid, kivo->pid());
            ASSERT_EQ(test::runSim({"quit-app", app}).status, 0);
            ASSERT_TRUE(kivo->waitForExit());
            EXPECT_EQ(kivo->exitStatus(), 0);
        } else {
            expectAliveAndQuits();
            if (HasFatalFailure()) return;
        }
        kivo.reset();
    }
}

INSTANTIATE_TEST_SUITE_P(StartUpFiles, DamagedAtLaunch,
                         ::testing::Values(MachineFile{"workspace", false}, MachineFile{"hotkeys", false},
                                           MachineFile{"activities", false}, MachineFile{"permissions", false},
                                           MachineFile{"hid", false}, MachineFile{"input-sources", false},
                                           MachineFile{"system", false}, MachineFile{"brightness", false},
                                           MachineFile{"displays", false}),
                         testNameOf);

} // namespace
} // namespace kivo

// Every start-up step the application registers, with its machine file damaged as kivo starts (in each
// form) and repaired later: the step's work is done without the user doing anything. The rows are the
// registry's own list, so a step added later is tried by construction; a step without a check here fails.
#include "support/UiTest.h"

#include "common/AtomicFile.h"
#include "core/input/GlobalHotKey.h"
#include "core/services/LoginItemController.h"
#include "core/services/PermissionsModel.h"
#include "displays/DisplayController.h"
#include "keyboard/KeyboardAutomationController.h"
#include "mouse/MouseController.h"
#include "platform/control/LoginItemsControl.h"
#include "platform/control/PrivacyControl.h"
#include "platform/control/SystemAppearanceControl.h"
#include "platform/core/StateStore.h"
#include "platform/services/BackgroundActivity.h"
#include "platform/services/BrightnessService.h"
#include "platform/services/Bundle.h"
#include "platform/services/HotKeys.h"
#include "platform/services/SystemVersion.h"
#include "platform/services/UserDefaults.h"
#include "platform/services/Workspace.h"
#include "shell/App.h"
#include "shell/AppDelegate.h"
#include "support/FileDamage.h"
#include "support/TestSupport.h"
#include "windows/WindowManager.h"

#include <QApplication>
#include <QLabel>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <map>
#include <set>
#include <sys/file.h>

namespace kivo {
namespace {

using platform::DefaultValue;

constexpr std::uint32_t controlOption = platform::hotKeyModifier::control | platform::hotKeyModifier::option;
const std::string externalKeyboard = "serial:9176:4097:CK2041-7731"; // the default machine's

// The work a step does, as the machine shows it, and what it needs to have work to do.
struct StepCheck {
    // Settings and machine set before the launch that meets the damage.
    std::function<void()> prepare = [] {};
    // What the user sets through kivo once it runs.
    std::function<void(MainApp&)> setUpInKivo = {};
    std::function<bool(MainApp&)> done;
};

bool holdsActivity(const std::string& reason) {
    for (const auto& activity : platform::backgroundActivities())
        if (activity.pid == getpid() && activity.reason == reason) return true;
    return false;
}

bool holdsHotKey(const std::function<bool(const platform::HotKeyHolder&)>& which) {
    for (const auto& holder : platform::hotKeyHolders())
        if (holder.pid == getpid() && which(holder)) return true;
    return false;
}

bool showsText(const QString& text) {
    for (auto* label : QApplication::allWidgets())
        if (auto* shown = qobject_cast<QLabel*>(label); shown && shown->text() == text && shown->isVisible())
            return true;
    return false;
}

const std::map<std::string, StepCheck>& stepChecks() {
    static const std::map<std::string, StepCheck> checks = {
        {"running applications entry",
         {.done =
              [](MainApp&) {
                  auto self = platform::workspace::runningApplication(getpid());
                  return self && !self->terminated;
              }}},
        {"activation",
         {.done =
              [](MainApp&) {
                  auto self = platform::workspace::runningApplication(getpid());
                  return self && self->active;
              }}},
        // Sent to the menu bar by the Dock's Quit, once kivo runs: accessory.
        {"activation policy",
         {.setUpInKivo = [](MainApp& app) { app.delegate()->hideToMenuBar(); },
          .done =
              [](MainApp& app) {
                  auto self = platform::workspace::runningApplication(getpid());
                  return app.delegate()->activationPolicy() == platform::ActivationPolicy::accessory && self &&
                         self->activationPolicy == platform::ActivationPolicy::accessory;
              }}},
        {"login item",
         {.prepare = [] { platform::setLoginItemStatus(platform::machineRoot(), platform::LoginItemStatus::enabled); },
          .done = [](MainApp& app) { return app.controllers().loginItem->enabled(); }}},
        // Version 27 names Accessibility otherwise; the sheet shows while Accessibility is missing.
        {"system version",
         {.prepare =
              [] {
                  platform::updateState("system", [](nlohmann::json& state) { state["version"] = "27.0"; });
                  platform::setPrivacyPermission(platform::machineRoot(), platform::PrivacyService::accessibility,
                                                 false);
              },
          .done = [](MainApp&) { return showsText("Device Control and Data Access"); }}},
        {"displays", {.done = [](MainApp& app) { return !app.controllers().display->displays().empty(); }}},
        // The built-in panel's level is known, and a key's step changes it.
        {"built-in brightness",
         {.done =
              [](MainApp& app) {
                  if (!app.controllers().display->brightness().contains(1)) return false;
                  auto level = [] {
                      return platform::brightnessServiceDisplay(platform::machineRoot(), 1).level.value_or(-1);
                  };
                  const double before = level();
                  app.controllers().display->stepBrightness(before <= 0.5, false);
                  return test::waitUntil([&] { return level() != before; }, std::chrono::seconds(2));
              }}},
        {"window shortcuts",
         {.prepare =
              [] { platform::UserDefaults::standard().set("windowManagementEnabled", DefaultValue::boolean(true)); },
          .done =
              [](MainApp&) {
                  // ⌃⌥←, left half.
                  return holdsHotKey(
                      [](const auto& held) { return held.keyCode == 123 && held.modifiers == controlOption; });
              }}},
        {"window management activity",
         {.prepare =
              [] { platform::UserDefaults::standard().set("windowManagementEnabled", DefaultValue::boolean(true)); },
          .done = [](MainApp&) { return holdsActivity(WindowManager::monitoringActivityReason); }}},
        {"turbo toggle hot key",
         {.setUpInKivo =
              [](MainApp& app) {
                  auto& mouse = *app.controllers().mouse;
                  mouse.changeEnhancements([](MouseEnhancements& record) { record.turboLeftClick = true; });
                  mouse.setTurboToggleShortcut(Shortcut{17, controlOption, "T"});
                  mouse.flushPendingSave();
              },
          .done =
              [](MainApp&) {
                  return holdsHotKey([](const auto& held) { return held.id.signature == GlobalHotKey::signature; });
              }}},
        {"keyboard layouts",
         {.done =
              [](MainApp& app) {
                  return app.controllers().keyboard->available() && !app.controllers().keyboard->sources().empty();
              }}},
        // The only external keyboard is taken for the automation when none was chosen.
        {"keyboards",
         {.prepare = [] { platform::UserDefaults::standard().remove("keyboardAutomationSelectedDevice"); },
          .done =
              [](MainApp&) {
                  return platform::UserDefaults::standard().string("keyboardAutomationSelectedDevice") ==
                         externalKeyboard;
              }}},
        {"mice", {.done = [](MainApp& app) { return !app.controllers().mouse->devices().empty(); }}},
        {"permissions", {.done = [](MainApp& app) { return app.controllers().permissions->allGranted(); }}},
        // The system's mode, dark: kivo follows it.
        {"appearance",
         {.prepare = [] { platform::setSystemAppearanceDark(platform::machineRoot(), true); },
          .done = [](MainApp& app) { return app.appearance().isDark(); }}},
        {"keyboard monitoring activity",
         {.prepare =
              [] {
                  auto& defaults = platform::UserDefaults::standard();
                  defaults.set("keyboardAutomationEnabled", DefaultValue::boolean(true));
                  defaults.set("keyboardAutomationSelectedDevice", DefaultValue::string(externalKeyboard));
              },
          .done = [](MainApp&) { return holdsActivity(KeyboardAutomationController::activityReason); }}},
    };
    return checks;
}

class StartUpStepsTable : public ::testing::Test {
  protected:
    // kivo as built, so its helper tools are found (the keyboard's listings and monitor).
    void SetUp() override {
        test::testApplication();
        previousBundle = platform::Bundle::main().path();
        platform::Bundle::setMainBundlePath(
            test::toolPath("kivo-keyboard-helper").parent_path().parent_path().parent_path());
    }
    void TearDown() override {
        app.reset();
        platform::Bundle::setMainBundlePath(previousBundle);
    }

    void launch() {
        ASSERT_TRUE(MainApp::claimSingleInstance());
        app = std::make_unique<MainApp>();
        // Launching finishes on the main loop's first turns, which switch the features on.
        ASSERT_TRUE(runUntil([&] { return app->featuresOn(); }));
    }

    // Runs the main loop until the condition holds, within the bound.
    bool runUntil(const std::function<bool()>& condition) {
        return test::waitUntil([&] {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            try {
                return condition();
            } catch (const platform::MachineError&) {
                return false;
            }
        });
    }

    // The registered steps by file, from a launch on a machine that reads.
    std::map<std::string, std::vector<std::string>> registeredSteps() {
        test::TempMachine sound;
        launch();
        std::map<std::string, std::vector<std::string>> byFile;
        if (app)
            for (const auto* step : app->startUpSteps().steps()) byFile[step->file].push_back(step->name);
        app.reset();
        return byFile;
    }

    std::unique_ptr<MainApp> app;
    std::filesystem::path previousBundle;
};

TEST_F(StartUpStepsTable, EveryStepWhoseFileWasUnreadableAtLaunchDoesItsWorkOnceTheFileReads) {
    const auto byFile = registeredSteps();
    ASSERT_FALSE(byFile.empty());
    for (const auto& [file, names] : byFile)
        for (const auto& name : names) ASSERT_TRUE(stepChecks().contains(name)) << "no check for the step " << name;

    for (const auto& [file, names] : byFile) {
        for (const auto& how : test::fileDamages) {
            SCOPED_TRACE(file + ".json " + how.name);
            // A machine of its own: the instance lock of the launch before stays held by this process.
            test::TempMachine machine;
            for (const auto& name : names) stepChecks().at(name).prepare();
            const auto path = platform::stateFile(machine.root(), file);
            const auto original = readFileIfExists(path);
            test::replaceFile(path, [&](const auto& fresh) { how.apply(fresh, original.value_or("")); });
            launch();
            if (HasFatalFailure()) return;
            // The launch before has the instance lock of the machine, so what the user sets up in kivo is set
            // in this one, the file still unreadable.
            for (const auto& name : names)
                if (const auto& setUp = stepChecks().at(name).setUpInKivo) setUp(*app);

            // Every step of the file met it: its work is owed, and not done.
            auto owed = [&](const std::string& name) {
                for (const auto* step : app->startUpSteps().steps())
                    if (step->name == name) return step->owed();
                return false;
            };
            // The machine failing is the operating system failing for the checks too.
            auto done = [&](const std::string& name) {
                try {
                    return stepChecks().at(name).done(*app);
                } catch (const platform::MachineError&) {
                    return false;
                }
            };
            for (const auto& name : names) {
                EXPECT_TRUE(runUntil([&] { return owed(name); })) << name << " never met the damage";
                EXPECT_FALSE(done(name)) << name << " done while its file does not read";
            }

            test::restoreFile(path, original);
            for (const auto& name : names)
                EXPECT_TRUE(runUntil([&] { return done(name); })) << name << " not done once " << file << ".json reads";
            app.reset();
        }
    }
}

// What a step reads is taken from the step: while the system version's step is owed, nothing reads the
// version around it, so the names the permissions show change only once the step has read the file.
TEST_F(StartUpStepsTable, TheSystemVersionIsTakenFromItsStepOnly) {
    test::TempMachine machine;
    const auto& check = stepChecks().at("system version");
    check.prepare();
    const auto path = platform::stateFile(machine.root(), platform::systemVersionService);
    const auto original = readFileIfExists(path);
    test::replaceFile(path, [&](const auto& fresh) { test::fileDamages[0].apply(fresh, original.value_or("")); });
    launch();
    if (HasFatalFailure()) return;
    const StartUpStep* step = nullptr;
    for (const auto* registered : app->startUpSteps().steps())
        if (registered->name == "system version") step = registered;
    ASSERT_NE(step, nullptr);
    ASSERT_TRUE(runUntil([&] { return step->owed(); }));

    test::restoreFile(path, original);
    // Drawn again before the step has looked at the file.
    app->controllers().permissions->refresh();
    EXPECT_TRUE(step->owed());
    EXPECT_FALSE(check.done(*app)) << "the version was read around its step";
    EXPECT_TRUE(runUntil([&] { return check.done(*app); }));
    EXPECT_FALSE(step->owed());
    app.reset();
}

// A step's later run that meets its file unreadable is owed again: kivo sent to the menu bar while the
// running applications could not be read is accessory there once they read, without the user doing anything.
TEST_F(StartUpStepsTable, AnActivationPolicyTheRunningListCouldNotTakeReachesItOnceItReads) {
    test::TempMachine machine;
    launch();
    if (HasFatalFailure()) return;
    const auto path = platform::stateFile(machine.root(), platform::workspaceService);
    const auto original = readFileIfExists(path);
    for (const auto& how : test::fileDamages) {
        SCOPED_TRACE(how.name);
        app->delegate()->showMainWindow();
        test::replaceFile(path, [&](const auto& fresh) { how.apply(fresh, original.value_or("")); });
        app->delegate()->hideToMenuBar();
        test::restoreFile(path, original);
        EXPECT_TRUE(runUntil([&] {
            auto self = platform::workspace::runningApplication(getpid());
            return self && self->activationPolicy == platform::ActivationPolicy::accessory;
        }));
    }
    app.reset();
}

// A lock held by a process that is no kivo, with no kivo listed: the launch says so, once the wait for a
// kivo to list itself has passed, rather than ending as if it had handed over.
TEST(InstanceLock, ALockHeldByAProcessThatIsNoListedKivoIsSaid) {
    test::TempMachine machine;
    test::TempBundle bundle(R"({"CFBundleIdentifier": "com.kivokit.app", "CFBundleName": "kivo"})");
    std::filesystem::create_directories(machine.root() / "instances");
    const auto lockFile = machine.root() / "instances" / "com.kivokit.app.lock";
    const int held = open(lockFile.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    ASSERT_GE(held, 0);
    ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);

    const auto claim = MainApp::claimInstance(std::chrono::milliseconds(0));
    EXPECT_FALSE(claim.run);
    ASSERT_TRUE(claim.refusal);
    EXPECT_NE(claim.refusal->find("another process holds kivo's instance lock"), std::string::npos) << *claim.refusal;
    EXPECT_NE(claim.refusal->find("no running kivo is listed"), std::string::npos) << *claim.refusal;
    EXPECT_TRUE(platform::workspace::runningApplications("com.kivokit.app").empty());

    // The lock was all that kept it from starting.
    close(held);
    const auto free = MainApp::claimInstance(std::chrono::milliseconds(0));
    EXPECT_TRUE(free.run);
    EXPECT_FALSE(free.refusal);
}

} // namespace
} // namespace kivo

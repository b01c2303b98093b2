#pragma once

#include "DisplayFixtures.h"
#include "core/base/AppSupport.h"
#include "displays/DisplayController.h"
#include "platform/core/Journal.h"
#include "support/app/ControllerTest.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kivo::test {

// What a display controller test hands its controller itself; the rest comes from the controller test.
struct DisplayTestParts {
    platform::UserDefaults& defaults;
    NotificationCenter& notifications;
    DisplaySystem& system;
    std::function<const platform::BrightnessServiceEntryPoints&()> displayServices;
    // None: the fake runner's tools.
    std::optional<HelperToolRunner> tools = std::nullopt;
    // By default the profile file in this test's machine; empty: the one the controller finds itself.
    std::filesystem::path profilesPath = appSupportDirectory() / displayProfilesFileName;
    std::function<void(std::uint32_t displayID, double level)> showBrightnessIndicator = {};
    SleepGuardianClient* guardian = nullptr;
};

// A controller test that makes display controllers: every queue and the clock on the test's virtual time,
// the fake children, process 4242 and no event-tap thread.
class DisplayTestBase : public ControllerTest {
  protected:
    DisplayControllerEnvironment displayEnvironment(DisplayTestParts parts) {
        return DisplayControllerEnvironment{
            .main = time.main(),
            .background = time.background(),
            .serialQueue = [this](const std::string& label) -> Scheduler& { return time.serial(label); },
            .clock = time.clock(),
            .tools = parts.tools ? std::move(*parts.tools) : runner.helperToolRunner(),
            .children = children,
            .defaults = parts.defaults,
            .notifications = parts.notifications,
            .system = parts.system,
            .profilesPath = std::move(parts.profilesPath),
            .processID = 4242,
            .eventTaps = {},
            .showBrightnessIndicator = std::move(parts.showBrightnessIndicator),
            .displayServices = std::move(parts.displayServices),
            .guardian = parts.guardian,
        };
    }
    // Delivers the machine's new events and runs everything due now.
    void settle() {
        platform::pollJournal();
        time.runUntilIdle();
    }
};

// A display controller over the fake window system and the fake runner's tools, with the built-in
// display 1 and the external display 2 for the tests to list. Fixtures that own what the controller
// refers to reset it in their own destructors.
class FakeDisplaysTest : public DisplayTestBase {
  protected:
    using Commands = std::vector<std::vector<std::string>>;

    ~FakeDisplaysTest() override { controller.reset(); }

    // The display list the tool prints and the window system shows.
    void list(const std::vector<DisplayRecord>& records) {
        runner.answer(displayTool, {"list"}, encodeDisplayList(records));
        system.show(records);
    }
    // The argument lists of the tool runs whose first argument is `verb`, in order.
    Commands callsOf(const std::string& verb) const {
        Commands found;
        for (const auto& arguments : runner.argumentLists())
            if (!arguments.empty() && arguments[0] == verb) found.push_back(arguments);
        return found;
    }

    std::string displayTool = FakeCommandRunner::toolPath("kivo-display-helper");
    std::string brightnessTool = FakeCommandRunner::toolPath("kivo-brightness-helper");
    std::string xdrTool = FakeCommandRunner::toolPath("kivo-xdr-helper");
    FakeDisplaySystem system;
    DisplayRecord builtIn = display({.id = 1, .builtin = true});
    DisplayRecord external = display({.id = 2, .serial = 77, .x = 1920});
    std::unique_ptr<DisplayController> controller;
};

// Fake displays whose built-in display's levels come from a fake brightness service; the controller's
// defaults and notifications are the test's own.
class FakeServiceDisplaysTest : public FakeDisplaysTest {
  protected:
    ~FakeServiceDisplaysTest() override { controller.reset(); }

    // Makes the controller, showing brightness changes through `indicator` when given, and lets its
    // start-up finish.
    void start(std::function<void(std::uint32_t displayID, double level)> indicator = {}) {
        controller = std::make_unique<DisplayController>(displayEnvironment({
            .defaults = defaults,
            .notifications = notifications,
            .system = system,
            .displayServices = [this]() -> const platform::BrightnessServiceEntryPoints& {
                return service.entryPoints;
            },
            .showBrightnessIndicator = std::move(indicator),
            .guardian = keepAwakeGuardian,
        }));
        time.runUntilIdle();
    }

    // The Keep Awake + session the controller uses; none: one of its own.
    SleepGuardianClient* keepAwakeGuardian = nullptr;
    FakeBrightnessService service;
    platform::UserDefaults defaults{"com.kivokit.app"};
    NotificationCenter notifications;
};

} // namespace kivo::test

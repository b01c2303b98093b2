#pragma once

#include "DisplayFixtures.h"
#include "FakePower.h"
#include "core/base/AppSupport.h"
#include "displays/DisplayController.h"
#include "platform/core/Journal.h"
#include "support/app/ControllerTest.h"

#include <memory>
#include <string>

namespace kivo::test {

// A display controller on virtual time for power work: a built-in and an external display that the tool
// lists, no brightness to get in the way, and the machine's sleep setting behind a fake power.
class PowerControllerTest : public ControllerTest {
  protected:
    PowerControllerTest() {
        guardian.configure(power.environment());
        runner.removeTool("kivo-brightness-helper");
        runner.removeTool("kivo-xdr-helper");
        runner.answer(tool, {"list"}, encodeDisplayList({builtIn, external}));
        system.show({builtIn, external});
    }
    ~PowerControllerTest() override { controller.reset(); }

    DisplayControllerEnvironment environment() {
        return DisplayControllerEnvironment{
            .main = time.main(),
            .background = time.background(),
            .serialQueue = [this](const std::string& label) -> Scheduler& { return time.serial(label); },
            .clock = time.clock(),
            .tools = runner.helperToolRunner(),
            .children = children,
            .defaults = power.defaults,
            .notifications = power.notifications,
            .system = system,
            .profilesPath = appSupportDirectory() / displayProfilesFileName,
            .processID = 4242,
            .eventTaps = {},
            .showBrightnessIndicator = {},
            .displayServices = [this]() -> const platform::BrightnessServiceEntryPoints& { return noService; },
            .guardian = &guardian,
        };
    }
    // Makes the controller and lets its start-up finish.
    void start() {
        controller = std::make_unique<DisplayController>(environment());
        settle();
    }
    void settle() {
        platform::pollJournal();
        time.runUntilIdle();
    }

    std::string tool = FakeCommandRunner::toolPath("kivo-display-helper");
    FakeDisplaySystem system;
    FakePower power{time, runner, children};
    SleepGuardianClient guardian;
    platform::BrightnessServiceEntryPoints noService;
    DisplayRecord builtIn = display({.id = 1, .builtin = true});
    DisplayRecord external = display({.id = 2, .serial = 77, .x = 1920});
    std::unique_ptr<DisplayController> controller;
};

} // namespace kivo::test

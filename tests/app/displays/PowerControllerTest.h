#pragma once

#include "DisplayTestBase.h"
#include "FakePower.h"
#include "core/base/AppSupport.h"
#include "displays/DisplayController.h"

#include <memory>
#include <string>

namespace kivo::test {

// A display controller on virtual time for power work: a built-in and an external display that the tool
// lists, no brightness to get in the way, and the machine's sleep setting behind a fake power.
class PowerControllerTest : public FakeDisplaysTest {
  protected:
    PowerControllerTest() {
        guardian.configure(power.environment());
        runner.removeTool("kivo-brightness-helper");
        runner.removeTool("kivo-xdr-helper");
        list({builtIn, external});
    }
    ~PowerControllerTest() override { controller.reset(); }

    DisplayControllerEnvironment environment() {
        return displayEnvironment({
            .defaults = power.defaults,
            .notifications = power.notifications,
            .system = system,
            .displayServices = [this]() -> const platform::BrightnessServiceEntryPoints& { return noService; },
            .guardian = &guardian,
        });
    }
    // Makes the controller and lets its start-up finish.
    void start() {
        controller = std::make_unique<DisplayController>(environment());
        settle();
    }

    FakePower power{time, runner, children};
    SleepGuardianClient guardian;
    platform::BrightnessServiceEntryPoints noService;
};

} // namespace kivo::test

#pragma once

#include "../DisplayTestBase.h"
#include "core/base/AppSupport.h"
#include "core/sounds/KIVOSounds.h"
#include "displays/DisplayController.h"
#include "displays/DisplayNames.h"
#include "support/UiTest.h"
#include "support/app/FakeSoundPlayers.h"

#include <memory>
#include <string>
#include <vector>

namespace kivo::test {

// Display views over a controller on virtual time: the built-in display 1 on a fake brightness service
// at 0.5, and the external display 2 whose brightness tool reads a DDC brightness of 60 of 100 and
// reports contrast, volume, input and power. Tests change the answers before start().
class DisplayPageTest : public FakeServiceDisplaysTest {
  protected:
    DisplayPageTest() {
        testApplication();
        resetDisplayNameCache();
        service.levels[1] = 0.5f;
        list({builtIn, external});
        runner.answer(xdrTool, {"--probe"}, "[]");
        runner.answer(brightnessTool, {"probe", "2"}, R"({"hardware":true,"value":0.6,"max":100})");
        answerControls(R"({"available":true,"controls":{"contrast":{"code":18,"current":37,"max":100},)"
                       R"("volume":{"code":98,"current":10,"max":100},"input":{"code":96,"current":17,"max":0},)"
                       R"("power":{"code":214,"current":1,"max":5}}})");
    }
    ~DisplayPageTest() override {
        controller.reset();
        resetDisplayNameCache();
    }

    void answerControls(const std::string& json) { runner.answer(brightnessTool, {"controls", "2"}, json); }

    std::shared_ptr<FakeSoundPlayers> players = std::make_shared<FakeSoundPlayers>();
    KIVOSounds sounds{soundsEnvironment(time, players, [](const std::string&) { return std::nullopt; })};
};

} // namespace kivo::test

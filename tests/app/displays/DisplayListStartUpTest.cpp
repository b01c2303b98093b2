// The display list kivo reads at launch, with the machine's display file unreadable then: it is read
// again once the file reads, as every start-up step is, not only at the periodic refresh.
#include "StandInDisplays.h"
#include "common/AtomicFile.h"
#include "core/base/StartUpSteps.h"
#include "platform/core/StateStore.h"
#include "support/FileDamage.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using namespace std::chrono_literals;

class DisplayListAtLaunch : public test::StandInDisplaysTest {};

TEST_F(DisplayListAtLaunch, IsReadOnceTheDisplayFileReadsWithoutWaitingForTheRefresh) {
    const auto path = platform::stateFile(machine.root(), "displays");
    const auto original = readFileIfExists(path);
    ASSERT_TRUE(original);
    for (const auto& how : test::fileDamages) {
        SCOPED_TRACE(how.name);
        test::replaceFile(path, [&](const auto& fresh) { how.apply(fresh, *original); });
        launch();
        // As the application has them done: at launch, and again once their file reads.
        std::optional<StartUpSteps> steps(std::in_place, time.main(), machine.root());
        for (auto& step : controller->startUpSteps()) steps->add(std::move(step));
        pass(2s);
        ASSERT_TRUE(controller->displays().empty());

        test::restoreFile(path, original);
        // Well within the periodic refresh's interval.
        pass(3s);
        EXPECT_TRUE(shown(1)) << "the built-in panel is not listed once the file reads";
        EXPECT_TRUE(shown(2)) << "the monitor is not listed once the file reads";
        steps.reset();
        quit();
    }
}

} // namespace
} // namespace kivo

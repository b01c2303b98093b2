#include "core/base/StartUpSteps.h"

#include "common/VirtualTimeEnvironment.h"
#include "platform/core/StateStore.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace kivo {
namespace {

// A step that reads "activities.json" as the work itself, as a service entry point would.
struct ReadingStep {
    int runs = 0;
    bool owed = false;
    StartUpStep step() {
        return {.name = "reader",
                .file = "activities",
                .does = "reads the activities",
                .run =
                    [this] {
                        ++runs;
                        try {
                            platform::readState("activities");
                            owed = false;
                        } catch (const platform::MachineError&) {
                            owed = true;
                        }
                    },
                .owed = [this] { return owed; }};
    }
};

class StartUpStepsTest : public ::testing::Test {
  protected:
    std::filesystem::path file() const { return platform::stateFile(machine.root(), "activities"); }
    // Swapped in by a rename, as a repair or a damage lands in a machine folder.
    void put(const std::function<void(const std::filesystem::path&)>& make) {
        auto fresh = file();
        fresh += ".new";
        std::filesystem::remove_all(fresh);
        make(fresh);
        std::filesystem::remove_all(file());
        std::filesystem::rename(fresh, file());
    }
    void damage() {
        put([](const std::filesystem::path& fresh) { std::ofstream(fresh) << "{ not a document"; });
    }
    void repair() {
        put([](const std::filesystem::path& fresh) { std::ofstream(fresh) << R"({"activities": []})"; });
    }
    // Past one fallback look, with nothing else to wait for.
    void oneLook() { time.advance(StartUpSteps::lookInterval * 1.5); }

    test::TempMachine machine;
    VirtualTimeEnvironment time;
};

// Unreadable at launch: nothing is run again while the file stays so, however long; once it reads, the
// step is run once more, without anyone asking, and then no more.
TEST_F(StartUpStepsTest, AStepThatMetItsFileUnreadableIsRunOnceMoreWhenTheFileReads) {
    damage();
    ReadingStep reader;
    StartUpSteps steps(time.main(), machine.root());
    steps.add(reader.step());
    EXPECT_EQ(reader.runs, 1) << "the launch runs it";
    EXPECT_TRUE(reader.owed);
    for (int i = 0; i < 5; ++i) oneLook();
    EXPECT_EQ(reader.runs, 1) << "a file that does not read is not worth another run";

    // Damaged another way: still unreadable, still no run.
    put([](const std::filesystem::path& fresh) { ASSERT_EQ(mkfifo(fresh.c_str(), 0600), 0); });
    oneLook();
    EXPECT_EQ(reader.runs, 1);

    repair();
    oneLook();
    EXPECT_EQ(reader.runs, 2);
    EXPECT_FALSE(reader.owed);
    for (int i = 0; i < 5; ++i) oneLook();
    EXPECT_EQ(reader.runs, 2);
}

// A later run that meets the file unreadable (an activation, a change of setting) owes the work again,
// and the next time the file reads it is done again: every time, not only the first.
TEST_F(StartUpStepsTest, EveryTimeTheWorkIsOwedAgainItIsDoneOnceTheFileReads) {
    ReadingStep reader;
    StartUpSteps steps(time.main(), machine.root());
    steps.add(reader.step());
    EXPECT_FALSE(reader.owed);
    for (int round = 0; round < 3; ++round) {
        SCOPED_TRACE(round);
        damage();
        reader.step().run(); // the owner runs it again, on its own account
        EXPECT_TRUE(reader.owed);
        const int before = reader.runs;
        oneLook();
        EXPECT_EQ(reader.runs, before);
        repair();
        oneLook();
        EXPECT_EQ(reader.runs, before + 1);
        EXPECT_FALSE(reader.owed);
    }
}

// A step that stays owed although its file reads (owed for a cause the file is not) is run again only when
// the file changes, never at every look.
TEST_F(StartUpStepsTest, AStepOwedWhileItsFileReadsRunsAgainOnlyWhenTheFileChanges) {
    repair();
    int runs = 0;
    StartUpSteps steps(time.main(), machine.root());
    steps.add(
        {.name = "stubborn", .file = "activities", .does = "", .run = [&] { ++runs; }, .owed = [] { return true; }});
    for (int i = 0; i < 5; ++i) oneLook();
    EXPECT_EQ(runs, 1);
    put([](const std::filesystem::path& fresh) { std::ofstream(fresh) << R"({"activities": [], "nextToken": 4})"; });
    oneLook();
    EXPECT_EQ(runs, 2);
    oneLook();
    EXPECT_EQ(runs, 2);
    EXPECT_EQ(steps.steps().size(), 1u);
    EXPECT_EQ(steps.steps().front()->name, "stubborn");
}

} // namespace
} // namespace kivo

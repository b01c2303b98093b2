// The stand-in's services on a machine whose state files cannot be read answer as the operating
// system's own services answer a failure: a status code, nothing, an empty list. Nothing throws.
#include "common/AtomicFile.h"
#include "common/VirtualTime.h"
#include "platform/core/StateStore.h"
#include "platform/services/BrightnessService.h"
#include "platform/services/DisplayServer.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>

namespace kivo::platform {
namespace {

// Each way a state file can be out of reach: not JSON, cut short, a folder, a FIFO, too large.
void damage(const std::filesystem::path& file, int how) {
    // Clears any earlier file, folder or FIFO at the path so each kind of damage starts from
    // nothing.
    std::filesystem::remove_all(file);
    switch (how) {
    case 0: std::ofstream(file) << "\x7f garbage"; break;
    // JSON cut off in the middle of a key.
    case 1: std::ofstream(file) << R"({"displays": [{"id": 1, "built)"; break;
    case 2: std::filesystem::create_directory(file); break;
    // An ASSERT failure here returns from damage only, not from the calling test.
    case 3: ASSERT_EQ(mkfifo(file.c_str(), 0600), 0); break;
    // Valid JSON padded to one byte past readableFileSizeLimit, so only its size makes it
    // unreadable.
    default: std::ofstream(file) << "{}"; std::filesystem::resize_file(file, readableFileSizeLimit + 1);
    }
}
// Counts the damage kinds 0 to 4 handled by damage.
constexpr int damages = 5;

// For every kind of damage, the server lists no displays and its list and configuration calls give
// displayFailure. Registering a reconfiguration callback still succeeds and leaves the
// subscription active.
TEST(DamagedServices, TheDisplayServerShowsNoDisplaysAndFailsItsCallsButStillTakesTheCallback) {
    for (int how = 0; how < damages; ++how) {
        SCOPED_TRACE(how);
        // A fresh machine per damage kind, so each starts from intact files.
        test::TempMachine machine;
        damage(stateFile(machine.root(), displaysService), how);
        DisplayServer server(machine.root());
        EXPECT_TRUE(server.snapshot().empty());
        std::vector<DisplayID> listed;
        EXPECT_EQ(server.activeDisplayList(8, listed), displayFailure);
        EXPECT_EQ(server.privateDisplayList(8, listed), displayFailure);
        DisplayConfigurationRef configuration;
        EXPECT_EQ(server.beginConfiguration(configuration), displayFailure);
        VirtualScheduler scheduler;
        JournalSubscription subscription;
        EXPECT_EQ(server.registerReconfigurationCallback(
                      scheduler, [](DisplayID, std::uint32_t) {}, subscription),
                  displaySuccess);
        EXPECT_TRUE(subscription.isActive());
    }
}

TEST(DamagedServices, ACommitThatCannotBeWrittenFailsAndLeavesTheFileAsItIs) {
    test::TempMachine machine;
    DisplayServer server(machine.root());
    DisplayConfigurationRef configuration;
    ASSERT_EQ(server.beginConfiguration(configuration), displaySuccess);
    ASSERT_EQ(server.configureOrigin(configuration, 2, 100, 0), displaySuccess);
    // The lock is turned into a directory, so the commit cannot write. The origin is checked only
    // after the lock is removed, to show the display file kept its old value.
    const auto lock = machine.root() / ".displays.json.lock";
    damage(lock, 2);
    EXPECT_EQ(server.completeConfiguration(configuration, ConfigureScope::permanent), displayFailure);
    std::filesystem::remove_all(lock);
    EXPECT_NE(findDisplay(machine.root(), 2)->originX, 100);
}

// Damaged under a brightness service loaded while it read, or loaded while it was already damaged.
TEST(DamagedServices, TheBrightnessServiceFailsEachCallWithAStatusAndRecoversWithItsFile) {
    // Damages the brightness file and the displays file in every way, with the service loaded
    // before or after the damage. Every call must fail with a status, and a failed get must leave
    // level at -1.
    for (const char* file : {"brightness", "displays"}) {
        for (int how = 0; how < damages; ++how) {
            for (bool loadedBefore : {true, false}) {
                SCOPED_TRACE(std::string(file) + " " + std::to_string(how) + (loadedBefore ? " after" : " before"));
                test::TempMachine machine;
                const auto path = stateFile(machine.root(), file);
                // The intact contents, written back afterwards to show the same entry points
                // recover without a reload.
                const auto original = readFileIfExists(path);
                BrightnessServiceEntryPoints service;
                if (loadedBefore) service = loadBrightnessService(machine.root());
                damage(path, how);
                if (!loadedBefore) service = loadBrightnessService(machine.root());
                ASSERT_TRUE(service.getBrightness && service.setBrightness && service.canChangeBrightness);
                float level = -1;
                EXPECT_EQ(service.getBrightness(1, &level), brightnessFailure);
                EXPECT_EQ(level, -1);
                EXPECT_EQ(service.setBrightness(1, 0.5f), brightnessFailure);
                // This entry point answers with false instead of a status.
                EXPECT_FALSE(service.canChangeBrightness(1));

                std::filesystem::remove_all(path);
                // Once the file is back, the same service sets and reads 0.5.
                writeFileAtomically(path, *original, 0644);
                EXPECT_EQ(service.setBrightness(1, 0.5f), brightnessSuccess);
                EXPECT_EQ(service.getBrightness(1, &level), brightnessSuccess);
                EXPECT_EQ(level, 0.5f);
            }
        }
    }
}

} // namespace
} // namespace kivo::platform

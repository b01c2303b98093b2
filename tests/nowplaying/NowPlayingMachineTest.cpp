/*
 * Tests for the simulated machine's now-playing state, created fresh by each TempMachine.
 * readNowPlaying and changeNowPlaying read and edit the state. Each change is journaled under
 * "nowplaying." with flags naming what changed. setNowPlayingFramework switches the framework
 * path's symlink target. The kivo-sim "nowplaying set" command applies all of its arguments or
 * none, and "show" reports the result.
 */
#include "support/TestSupport.h"

#include "platform/control/NowPlayingControl.h"
#include "platform/core/Journal.h"
#include "platform/core/Machine.h"
#include "platform/core/Paths.h"
#include "platform/services/NowPlaying.h"

#include "common/VirtualTime.h"

#include <gtest/gtest.h>

namespace kivo::test {
namespace {
using platform::NowPlayingState;
using platform::NowPlayingValue;

TEST(NowPlayingMachine, AFreshMachinePlaysNothingAndHasTheFramework) {
    // Both machine kinds start with the default state and a framework link whose target is named
    // MediaRemote.
    for (auto kind : {TempMachine::Kind::standard, TempMachine::Kind::empty}) {
        TempMachine machine(kind);
        EXPECT_EQ(platform::readNowPlaying(), NowPlayingState{});
        auto framework = platform::resolvePlatformPath(platform::mediaRemoteFrameworkPath);
        EXPECT_EQ(std::filesystem::read_symlink(framework).filename(), "MediaRemote");
        EXPECT_TRUE(std::filesystem::exists(framework));
    }
}

TEST(NowPlayingMachine, KeepsTypedValuesOfEveryKindAndTellsWhatChanged) {
    TempMachine machine;
    std::vector<platform::JournalEvent> events;
    VirtualScheduler deliver;
    // Events arrive only after pollJournal and once the given scheduler runs; the "nowplaying."
    // prefix keeps out events of other services.
    auto subscription = platform::subscribeJournal(
        "nowplaying.", deliver, [&](const platform::JournalEvent& event) { events.push_back(event); });
    platform::NowPlayingInfo info = {
        {"text", {NowPlayingValue::Type::string, "a/b \xc3\xa9", 0}},
        {"data", {NowPlayingValue::Type::data, std::string("\x00\xff\x10", 3), 0}},
        {"number", {NowPlayingValue::Type::number, "", 2.5}},
        {"flag", {NowPlayingValue::Type::boolean, "", 1}},
    };
    // pid -7 and playing 200 show that any int32 and uint8 values are kept, not just 0 and 1.
    platform::changeNowPlaying([&](NowPlayingState& state) {
        state.pid = -7;
        state.playing = 200;
        state.info = info;
    });
    EXPECT_EQ(platform::readNowPlaying(), (NowPlayingState{-7, 200, info}));
    platform::changeNowPlaying([](NowPlayingState& state) { state.playing = 0; });
    platform::changeNowPlaying([](NowPlayingState& state) { state.info.reset(); });
    EXPECT_EQ(platform::readNowPlaying(), (NowPlayingState{-7, 0, std::nullopt}));

    platform::pollJournal();
    deliver.runUntilIdle();
    // Three change calls give exactly three events. The first flips all three flags, because every
    // field differs from the default state.
    ASSERT_EQ(events.size(), 3u);
    auto flags = [](const platform::JournalEvent& event) {
        return std::vector<bool>{event.data.value("pidChanged", false), event.data.value("playingChanged", false),
                                 event.data.value("infoChanged", false)};
    };
    EXPECT_EQ(flags(events[0]), (std::vector<bool>{true, true, true}));
    EXPECT_EQ(flags(events[1]), (std::vector<bool>{false, true, false}));
    EXPECT_EQ(flags(events[2]), (std::vector<bool>{false, false, true}));
}

// A framework present without one function links to "MediaRemote-without-<name>", and an absent
// one removes the link. An unknown function name throws and leaves the previous setting (absent)
// in place. A default-constructed setting restores the plain target.
TEST(NowPlayingMachine, FrameworkSwitchesRelinkTheModule) {
    TempMachine machine;
    auto framework = platform::resolvePlatformPath(platform::mediaRemoteFrameworkPath);
    platform::setNowPlayingFramework({true, "MRMediaRemoteGetNowPlayingInfo"});
    EXPECT_EQ(std::filesystem::read_symlink(framework).filename(),
              "MediaRemote-without-MRMediaRemoteGetNowPlayingInfo");
    platform::setNowPlayingFramework({false, ""});
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(framework)));
    EXPECT_THROW(platform::setNowPlayingFramework({true, "MRMediaRemoteSomethingElse"}), std::invalid_argument);
    EXPECT_FALSE(platform::nowPlayingFramework().present);
    platform::setNowPlayingFramework({});
    EXPECT_EQ(std::filesystem::read_symlink(framework).filename(), "MediaRemote");
}

TEST(NowPlayingMachine, SimSetsEverythingAtOnceOrNothing) {
    TempMachine machine;
    TempFolder folder;
    auto cover = folder.write("cover", "abcd");
    // name=value sets a field or a named info value, and name:type=value sets a typed one. The
    // show output below gives the artwork names' keys, and data is read as hex ("0aff" is 2
    // bytes). Title, album, artwork, artwork-id and custom make 5 values.
    auto result = runSim({"nowplaying", "set", "pid=12", "playing=1", "title=Song", "album:number=3",
                          "artwork:file=" + cover.string(), "artwork-id:data=0aff", "custom:boolean=false"});
    ASSERT_EQ(result.status, 0) << result.err;
    EXPECT_EQ(result.out, "Now playing: pid 12, playing 1, 5 info values\n");

    // Each mistake is rejected as a whole with status 2 and no output. The last one contains a
    // valid "pid=1", and pid still reads 12 afterwards, so nothing from a rejected command is
    // applied.
    const std::vector<std::vector<std::string>> mistakes = {
        {"pid=x"},
        {"playing=256"},
        {"title:colour=red"},
        {"artwork:data=abc"},
        {"info=full"},
        {"title"},
        {"album:number=1e"},
        {"artwork:file=" + (folder.path() / "no").string()},
        {"pid=1", "x=y", "playing"},
    };
    for (const auto& mistake : mistakes) {
        std::vector<std::string> arguments = {"nowplaying", "set"};
        arguments.insert(arguments.end(), mistake.begin(), mistake.end());
        auto failed = runSim(arguments);
        EXPECT_EQ(failed.status, 2) << mistake.back();
        EXPECT_EQ(failed.out, "") << mistake.back();
    }
    EXPECT_EQ(platform::readNowPlaying().pid, 12);

    // "-name" removes a value, so 5 - 2 leaves 3, which show lists sorted by key.
    ASSERT_EQ(runSim({"nowplaying", "set", "-album", "-custom"}).status, 0);
    auto show = runSim({"show"});
    // The section runs from its heading to the first blank line.
    auto section = show.out.substr(show.out.find("Now playing\n"));
    section = section.substr(0, section.find("\n\n"));
    EXPECT_EQ(section, "Now playing\n"
                       "  Framework: present\n"
                       "  PID: 12\n"
                       "  Playing: 1\n"
                       "  Info: 3 values\n"
                       "    kMRMediaRemoteNowPlayingInfoArtworkData: data, 4 bytes\n"
                       "    kMRMediaRemoteNowPlayingInfoArtworkIdentifier: data, 2 bytes\n"
                       "    kMRMediaRemoteNowPlayingInfoTitle: string \"Song\"\n"
                       "  Info requests answered: 0");
}

} // namespace
} // namespace kivo::test

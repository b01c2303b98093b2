/*
 * Tests SoundBank against FakeSoundPlayers, which records each player call as "play name" or "stop
 * name", each name it was asked to open, and each player's slot, volume and playing state. Bank
 * gives the bank a virtual queue to post its work to. run() drains that queue, then returns the
 * recorded calls and clears them, so each expectation sees only the calls made since the previous
 * run. In play, a true second argument picks the opening slot and false picks the effect slot, and
 * the third argument is the master volume.
 */
#include "core/sounds/SoundBank.h"
#include "common/VirtualTime.h"
#include "support/app/FakeSoundPlayers.h"

#include <gtest/gtest.h>

namespace kivo {
namespace {

using Calls = std::vector<std::string>;

// Members are built in declaration order, so queue and players exist before bank takes them.
struct Bank {
    VirtualScheduler queue;
    std::shared_ptr<test::FakeSoundPlayers> players = std::make_shared<test::FakeSoundPlayers>();
    SoundBank bank{queue, players, "/bundle/KIVOSounds"};

    // Draining first matters: calls only appear once the queued work has run.
    Calls run() {
        queue.runUntilIdle();
        auto calls = players->calls;
        players->calls.clear();
        return calls;
    }
};

TEST(SoundBank, EachFileIsOpenedOnceAndRestartedOnEveryPlay) {
    Bank b;
    b.bank.play("kivo-button", false, 1.0);
    b.bank.play("kivo-button", false, 1.0);
    b.bank.play("kivo-button", false, 1.0);
    EXPECT_EQ(b.run(), (Calls{"play kivo-button", "play kivo-button", "play kivo-button"}));
    // Three plays but one open attempt: the player is cached by name after the first successful
    // open.
    EXPECT_EQ(b.players->openAttempts, Calls{"kivo-button"});
    EXPECT_EQ(b.players->players["kivo-button"].slot, SoundSlot::effect);
}

TEST(SoundBank, AMissingFileIsNotCachedAndIsTriedAgainNextTime) {
    Bank b;
    // Names in missing make the fake's open fail for that file.
    b.players->missing = {"kivo-open"};
    b.bank.play("kivo-open", true, 1.0);
    EXPECT_EQ(b.run(), Calls{});
    b.players->missing.clear();
    b.bank.play("kivo-open", true, 1.0);
    EXPECT_EQ(b.run(), Calls{"play kivo-open"});
    // Two attempts for the same name show that the failed open was not stored in the cache.
    EXPECT_EQ(b.players->openAttempts, (Calls{"kivo-open", "kivo-open"}));
    EXPECT_EQ(b.players->players["kivo-open"].slot, SoundSlot::opening);
}

TEST(SoundBank, ANewSoundStopsTheOtherOneOfItsSlotOnly) {
    Bank b;
    b.bank.play("kivo-button", false, 1.0);
    b.bank.play("kivo-icon", false, 1.0);
    // Button and icon both use the effect slot, so the icon's play first stops the button that
    // holds it.
    EXPECT_EQ(b.run(), (Calls{"play kivo-button", "stop kivo-button", "play kivo-icon"}));

    // The opening slot plays beside the effect.
    b.bank.play("kivo-open", true, 1.0);
    EXPECT_EQ(b.run(), Calls{"play kivo-open"});
    // The icon keeps playing because the open sound took the other slot.
    EXPECT_TRUE(b.players->players["kivo-icon"].playing);

    // The same sound again is restarted, not stopped.
    b.bank.play("kivo-icon", false, 1.0);
    // No stop here: replaying the sound already in the slot restarts it in place.
    EXPECT_EQ(b.run(), Calls{"play kivo-icon"});
}

TEST(SoundBank, VolumesFollowTheMasterVolumeBySlot) {
    Bank b;
    // Master 0.5 gives 0.5 × 0.32 = 0.16 for the effect slot and 0.5 × 0.25 = 0.125 for the
    // opening slot.
    b.bank.play("kivo-toggle", false, 0.5);
    b.bank.play("kivo-open", true, 0.5);
    b.run();
    EXPECT_DOUBLE_EQ(b.players->players["kivo-toggle"].volume, 0.16);
    EXPECT_DOUBLE_EQ(b.players->players["kivo-open"].volume, 0.125);

    // setVolume re-applies the new master to the players held in slots: 0.8 × 0.32 = 0.256 and 0.8
    // × 0.25 = 0.2.
    b.bank.setVolume(0.8);
    b.run();
    EXPECT_DOUBLE_EQ(b.players->players["kivo-toggle"].volume, 0.8 * 0.32);
    EXPECT_DOUBLE_EQ(b.players->players["kivo-open"].volume, 0.8 * 0.25);
}

TEST(SoundBank, StopAllStopsAndEmptiesBothSlotsButKeepsTheCache) {
    Bank b;
    b.bank.play("kivo-button", false, 1.0);
    b.bank.play("kivo-open", true, 1.0);
    b.run();
    b.bank.stopAll();
    // The opening slot is stopped before the effect slot.
    EXPECT_EQ(b.run(), (Calls{"stop kivo-open", "stop kivo-button"}));

    // Empty slots: a volume change reaches nobody, and the next sound stops nothing.
    b.bank.setVolume(0.1);
    b.bank.play("kivo-icon", false, 1.0);
    EXPECT_EQ(b.run(), Calls{"play kivo-icon"});
    // The button kept the volume of master 1.0 (1.0 × 0.32), so the later setVolume(0.1) reached
    // no player.
    EXPECT_DOUBLE_EQ(b.players->players["kivo-button"].volume, 0.32);
    EXPECT_DOUBLE_EQ(b.players->players["kivo-open"].volume, 0.25);
    b.bank.play("kivo-button", false, 1.0);
    b.run();
    // The last button play opened nothing new: stopAll emptied the slots but kept the cache.
    EXPECT_EQ(b.players->openAttempts, (Calls{"kivo-button", "kivo-open", "kivo-icon"}));
}

// Work queued by play and stopAll still runs after the bank is destroyed, against players that the
// test's shared pointer keeps alive.
TEST(SoundBank, ABankMayGoWhileItsQueueStillHoldsItsWork) {
    VirtualScheduler queue;
    auto players = std::make_shared<test::FakeSoundPlayers>();
    {
        SoundBank bank(queue, players, "/bundle/KIVOSounds");
        bank.play("kivo-button", false, 1.0);
        bank.stopAll();
    }
    queue.runUntilIdle();
    EXPECT_EQ(players->calls, (Calls{"play kivo-button", "stop kivo-button"}));
}

} // namespace
} // namespace kivo

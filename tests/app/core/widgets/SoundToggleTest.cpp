/*
 * Checks that connectSoundToggle, on a user flip by click or Space key, calls the store callback
 * before the sound object reads the interface-sounds key to decide whether to play the toggle
 * sound. A programmatic setChecked does neither. With a null sounds pointer only the value is
 * stored. The readDefault lambda logs what was stored each time that key is read, which is how the
 * test observes the order.
 */
#include "support/UiTest.h"

#include "core/widgets/SoundToggle.h"
#include "support/app/FakeSoundPlayers.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(SoundToggle, AUserFlipStoresTheValueBeforeTheToggleSoundIsDecidedAndASetValueDoesNeither) {
    test::testApplication();
    VirtualScheduler time;
    auto players = std::make_shared<test::FakeSoundPlayers>();
    std::optional<bool> stored;
    std::vector<std::optional<bool>> storedWhenDeciding;
    KIVOSounds sounds({
        .clock = time.clock(),
        .queue = time,
        .players = players,
        .folder = "/bundle/KIVOSounds",
        .readDefault = [&](const std::string& key) -> std::optional<platform::DefaultValue> {
            // Each read of the key records the stored value at that moment, so a false entry after
            // the first click proves the store came first.
            if (key == interfaceSoundsEnabledKey) storedWhenDeciding.push_back(stored);
            return std::nullopt;
        },
    });
    QCheckBox toggle;
    QObject context;
    // A handler connected before it runs first, yet the sound still waits for the store.
    QObject::connect(&toggle, &QCheckBox::clicked, [&] { EXPECT_FALSE(stored.has_value()); });
    connectSoundToggle(&toggle, &context, &sounds, [&](bool on) { stored = on; });

    // A programmatic change: neither the store callback nor the sound runs.
    toggle.setChecked(true);
    time.runUntilIdle();
    EXPECT_FALSE(stored.has_value());
    EXPECT_TRUE(players->played().empty());

    // The click flips true to false, so false is stored.
    toggle.click();
    time.runUntilIdle();
    EXPECT_EQ(players->played(), std::vector<std::string>{"kivo-toggle"});
    EXPECT_EQ(storedWhenDeciding, std::vector<std::optional<bool>>{false});

    time.advance(Seconds(1));
    stored.reset();
    // A Space press and release flips the box from false to true, taking the same path as a click,
    // so the second decision reads true.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(&toggle, &press);
    QApplication::sendEvent(&toggle, &release);
    time.runUntilIdle();
    EXPECT_EQ(players->played(), (std::vector<std::string>{"kivo-toggle", "kivo-toggle"}));
    EXPECT_EQ(storedWhenDeciding, (std::vector<std::optional<bool>>{false, true}));

    // Without sounds only the value is stored.
    QCheckBox silent;
    // A null sounds pointer: the value is still stored, and the player count stays at two.
    connectSoundToggle(&silent, &context, nullptr, [&](bool on) { stored = on; });
    time.advance(Seconds(1));
    silent.click();
    time.runUntilIdle();
    EXPECT_EQ(stored, true);
    EXPECT_EQ(players->played().size(), 2u);
}

} // namespace
} // namespace kivo

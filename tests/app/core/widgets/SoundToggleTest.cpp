#include "support/UiTest.h"

#include "core/widgets/SoundToggle.h"
#include "support/app/FakeSoundPlayers.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <gtest/gtest.h>

namespace kivo {
namespace {

TEST(SoundToggle, AUserFlipPlaysTheToggleSoundAfterTheValueIsStoredAndASetValuePlaysNothing) {
    test::testApplication();
    VirtualScheduler time;
    auto players = std::make_shared<test::FakeSoundPlayers>();
    bool stored = false;
    std::vector<bool> storedWhenDeciding;
    KIVOSounds sounds({
        .clock = time.clock(),
        .queue = time,
        .players = players,
        .folder = "/bundle/KIVOSounds",
        .readDefault = [&](const std::string& key) -> std::optional<platform::DefaultValue> {
            if (key == interfaceSoundsEnabledKey) storedWhenDeciding.push_back(stored);
            return std::nullopt;
        },
    });
    QCheckBox toggle;
    QObject::connect(&toggle, &QCheckBox::toggled, [&](bool on) { stored = on; });
    playToggleSound(&toggle, sounds);

    toggle.setChecked(true);
    time.runUntilIdle();
    EXPECT_TRUE(players->played().empty());

    time.advance(Seconds(1));
    toggle.click();
    time.runUntilIdle();
    EXPECT_EQ(players->played(), std::vector<std::string>{"kivo-toggle"});
    EXPECT_EQ(storedWhenDeciding, std::vector<bool>{false});

    time.advance(Seconds(1));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Space, Qt::NoModifier, " ");
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Space, Qt::NoModifier, " ");
    QApplication::sendEvent(&toggle, &press);
    QApplication::sendEvent(&toggle, &release);
    time.runUntilIdle();
    EXPECT_EQ(players->played(), (std::vector<std::string>{"kivo-toggle", "kivo-toggle"}));
    EXPECT_EQ(storedWhenDeciding, (std::vector<bool>{false, true}));
}

} // namespace
} // namespace kivo

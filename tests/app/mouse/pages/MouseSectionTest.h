#pragma once

#include "core/sounds/KIVOSounds.h"
#include "core/widgets/Appearance.h"
#include "core/widgets/PageBlocks.h"
#include "mouse/MouseController.h"
#include "mouse/pages/MouseSectionBlocks.h"
#include "support/UiTest.h"
#include "support/app/ControllerTest.h"
#include "support/app/FakeMouseInput.h"
#include "support/app/FakeSoundPlayers.h"

#include <QSlider>
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <memory>

namespace kivo::test {

// A mouse controller started on the default machine and virtual time, with the interface sounds on fake
// players and the application's recording flag: what a mouse card is made with.
class MouseSectionTest : public ControllerTest {
  protected:
    MouseSectionTest() {
        testApplication();
        controller = std::make_unique<MouseController>(MouseControllerEnvironment{
            .main = time.main(),
            .background = time.background(),
            .serialQueue = [this](const std::string& label) -> Scheduler& { return time.serial(label); },
            .tapThread = time.serial("taps"),
            .linkThread = time.serial("link"),
            .clock = time.clock(),
            .tools = runner.helperToolRunner(),
            .defaults = defaults,
            .notifications = notifications,
            .recording = recording,
            .hotKeys = hotKeys,
            .input = input,
            .profilesPath = folder.path() / "mouse-profiles.json",
            .processID = 4242,
            .playToggleSound = {},
            .chooseExportFile = {},
            .chooseImportFile = {},
            .accessibilityTrusted = [] { return true; },
            .listenEventPreflight = [] { return true; },
            .hidListenAccess = [] { return true; },
        });
        time.main().post([this] { controller->startUp(); });
        time.runUntilIdle();
    }

    MouseSectionEnvironment environment() {
        return {
            .mouse = *controller, .sounds = &sounds, .recorder = {.recording = recording, .beep = [this] { ++beeps; }}};
    }
    MouseController& mouse() { return *controller; }

    // A drag of the slider from its place to the position (0 to 1), let go there.
    void drag(QSlider* slider, double position) {
        slider->setSliderDown(true);
        slider->setSliderPosition(static_cast<int>(std::lround(position * slider->maximum())));
        slider->setSliderDown(false);
        time.runUntilIdle();
    }
    // The slider's place from 0 to 1.
    static double place(const QSlider* slider) { return static_cast<double>(slider->value()) / slider->maximum(); }

    // From now on the controller puts back every change to the record at once, as a controller that
    // turns the change down would.
    void refuseChanges() {
        const auto kept = controller->enhancements();
        QObject::connect(controller.get(), &MouseController::changed, controller.get(), [this, kept] {
            if (controller->enhancements() != kept)
                controller->changeEnhancements([kept](MouseEnhancements& record) { record = kept; });
        });
    }

    // The sounds the players were told to play, once the sounds' queue has run.
    std::vector<std::string> played() {
        time.runUntilIdle();
        return players->played();
    }

    // Renders the card in light, dark and dark glass into the build's "renders" folder; the dark image's
    // corner is darker than the light one's.
    void renderLooks(QWidget* card, const std::string& name) {
        auto folder = std::filesystem::path(KIVO_TEST_BINARY_DIR) / "renders";
        std::filesystem::create_directories(folder);
        QWidget host;
        host.resize(700, 10);
        card->setParent(&host);
        struct Look {
            const char* name;
            QPalette palette;
            AppTheme theme;
        };
        std::map<std::string, int> lightness;
        // The symbols draw in the application's colours, which the appearance sets with the window's.
        const auto applicationPalette = QApplication::palette();
        for (const Look& look : std::vector<Look>{{"light", lightPalette(), AppTheme::standard},
                                                  {"dark", darkPalette(), AppTheme::standard},
                                                  {"dark-glass", darkPalette(), AppTheme::liquidGlass}}) {
            QApplication::setPalette(look.palette);
            host.setPalette(look.palette);
            setTheme(&host, look.theme);
            applyGlassContainer(&host);
            setGlassOpacity(&host, 0.6);
            card->resize(700, card->sizeHint().height());
            host.resize(700, card->height());
            host.show();
            QCoreApplication::processEvents();
            auto image = host.grab().toImage();
            ASSERT_FALSE(image.isNull());
            EXPECT_TRUE(
                image.save(QString::fromStdString((folder / (name + "-" + std::string(look.name) + ".png")).string())));
            lightness[look.name] = image.pixelColor(image.width() / 2, 8).lightness();
        }
        QApplication::setPalette(applicationPalette);
        EXPECT_LT(lightness["dark"], lightness["light"]);
        card->setParent(nullptr);
    }

    platform::UserDefaults defaults{"com.kivokit.app"};
    NotificationCenter notifications;
    ShortcutRecordingFlag recording{notifications};
    platform::HotKeyTarget hotKeys{time.main()};
    FakeMouseInput input;
    TempFolder folder;
    std::shared_ptr<FakeSoundPlayers> players = std::make_shared<FakeSoundPlayers>();
    KIVOSounds sounds{soundsEnvironment(time, players, [](const std::string&) { return std::nullopt; })};
    int beeps = 0;
    std::unique_ptr<MouseController> controller;
};

} // namespace kivo::test

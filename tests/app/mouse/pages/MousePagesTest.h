#pragma once

#include "../MouseFixtures.h"
#include "core/sounds/KIVOSounds.h"
#include "core/sounds/SoundSettings.h"
#include "core/widgets/Appearance.h"
#include "core/widgets/PageBlocks.h"
#include "mouse/MouseController.h"
#include "mouse/pages/MouseCardParts.h"
#include "mouse/pages/ResetToDefaultButton.h"
#include "support/UiTest.h"
#include "support/app/FakeSoundPlayers.h"
#include "support/app/Renders.h"

#include <QApplication>
#include <QSlider>
#include <gtest/gtest.h>

#include <map>
#include <memory>

namespace kivo::test {

// The mouse controller's fixture with the interface sounds on fake players: what the Mouse page and its
// cards are made with.
class MousePagesTest : public MouseControllerFixture {
  protected:
    MousePagesTest() { testApplication(); }

    MouseController& mouse() { return *controller; }

    MouseSectionEnvironment sectionEnvironment() {
        return {
            .mouse = *controller, .sounds = &sounds, .recorder = {.recording = recording, .beep = [this] { ++beeps; }}};
    }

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

    // Renders the view in light, dark and dark glass into the build's "renders" folder, as high as it
    // asks for the width; the dark image's top is darker than the light one's.
    void renderLooks(QWidget* view, const std::string& name, int width = 700) {
        QWidget host;
        host.resize(width, 10);
        view->setParent(&host);
        // The symbols draw in the application's colours, which the appearance sets with the window's.
        const auto applicationPalette = QApplication::palette();
        auto images = test::renderLooks(host, name, [&](const test::Look& look) {
            QApplication::setPalette(look.palette);
            applyGlassContainer(&host);
            view->resize(width, view->hasHeightForWidth() ? view->heightForWidth(width) : view->sizeHint().height());
            host.resize(width, view->height());
        });
        QApplication::setPalette(applicationPalette);
        auto top = [](const QImage& image) { return image.pixelColor(image.width() / 2, 8).lightness(); };
        EXPECT_LT(top(images["dark"]), top(images["light"]));
        view->setParent(nullptr);
    }

    std::shared_ptr<FakeSoundPlayers> players = std::make_shared<FakeSoundPlayers>();
    KIVOSounds sounds{soundsEnvironment(time, players, applicationDefaultsReader())};
    int beeps = 0;
};

} // namespace kivo::test

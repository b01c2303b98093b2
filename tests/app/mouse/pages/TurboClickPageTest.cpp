/*
 * Tests the turbo click settings page and the slider scale and rate text helpers it uses. The
 * page's switches, sliders, reset buttons and bind recorder write into the mouse controller's
 * MouseEnhancements record, and each test reads that record back along with labels, hot key state
 * and played sounds. Edits made from the test side go through change(), which updates the
 * controller and runs the virtual clock until idle so the page has caught up before anything is
 * checked. make() must run before press, pressMouseButton or startRecording, because those
 * dereference page.
 */
#include "mouse/pages/TurboClickPage.h"

#include "MouseSectionTest.h"
#include "core/input/KeyCodes.h"

#include <QCheckBox>
#include <QKeyEvent>
#include <QLabel>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>

namespace kivo {
namespace {

class TurboClickPageTest : public test::MouseSectionTest {
  protected:
    // Builds the section with no parent and casts it to TurboClickPage; page owns it, and a second
    // call replaces the first page.
    TurboClickPage& make() {
        page.reset(static_cast<TurboClickPage*>(makeTurboClickSection(environment(), nullptr)));
        return *page;
    }
    // Edits the record through the controller rather than the page, so these tests check that the
    // page follows outside changes.
    void change(const std::function<void(MouseEnhancements&)>& edit) {
        mouse().changeEnhancements(edit);
        time.runUntilIdle();
    }
    // Delivered where the application delivers it, to the focused widget; the recorder sees it first.
    void press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        QApplication::sendEvent(page.get(), &event);
        time.runUntilIdle();
    }
    void pressMouseButton(Qt::MouseButton button) {
        // The position (2, 2) is used both inside the page and in the window, and the pressed
        // button is also given as the set of held buttons.
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), button, button, Qt::NoModifier);
        QApplication::sendEvent(page.get(), &event);
        time.runUntilIdle();
    }
    void startRecording() {
        // Clicking the recorder's button starts recording; tests then check this through
        // recording.isSet().
        page->recorder()->recordButton()->click();
        time.runUntilIdle();
    }
    std::unique_ptr<TurboClickPage> page;
};

TEST(TurboClickScale, TheSliderIsLogarithmicFromFiveToFiveHundredMilliseconds) {
    struct Case {
        double milliseconds, position;
    };
    for (const Case& c :
         std::vector<Case>{{-3, 0}, {2, 0}, {5, 0}, {50, 0.5}, {500, 1}, {900, 1}, {15.811388300841896, 0.25}}) {
        EXPECT_NEAR(turboSliderPosition(c.milliseconds), c.position, 1e-12) << c.milliseconds;
    }
    for (const Case& c :
         std::vector<Case>{{5, -0.2}, {5, 0}, {50, 0.5}, {500, 1}, {500, 1.3}, {158.11388300841898, 0.75}})
        EXPECT_NEAR(turboSliderValue(c.position), c.milliseconds, 1e-9) << c.position;
}

// The rate is 1000 / interval rounded, so 50 → 20, 80 → 12.5 → 13 and 400 → 2.5 → 3. Random mode
// shows the maximum's rate first. Intervals of 0 or below give 1000. The -5 / 0.5 case still
// expects the range form even though both ends read 1000.
TEST(TurboClickScale, TheClickRateText) {
    struct Case {
        double interval, maximum;
        bool random;
        QString text;
    };
    for (const Case& c : std::vector<Case>{
             {50, 80, false, "20 clicks per second"},
             {50, 80, true, QString::fromUtf8("13–20 clicks per second")},
             {80, 80, true, "13 clicks per second"},
             {400, 500, false, "3 clicks per second"},
             {3, 500, true, QString::fromUtf8("2–333 clicks per second")},
             {0, 0, false, "1000 clicks per second"},
             {-5, 0.5, true, QString::fromUtf8("1000–1000 clicks per second")},
         }) {
        MouseEnhancements record;
        record.turboInterval = c.interval;
        record.turboIntervalMax = c.maximum;
        record.turboRandom = c.random;
        EXPECT_EQ(turboClickRateText(record), c.text) << c.interval << " " << c.maximum << " " << c.random;
    }
}

TEST_F(TurboClickPageTest, TheDefaultRecordShowsOneIntervalRowAndTwentyClicksPerSecond) {
    auto& card = make();
    EXPECT_FALSE(card.leftSwitch()->isChecked());
    EXPECT_FALSE(card.rightSwitch()->isChecked());
    EXPECT_FALSE(card.randomSwitch()->isChecked());
    EXPECT_TRUE(card.pausedNotice()->isHidden());
    EXPECT_EQ(card.recorder()->title(), "Set bind");
    EXPECT_EQ(card.intervalRow()->titleLabel()->text(), "Interval");
    EXPECT_EQ(card.intervalRow()->valueLabel()->text(), "50 ms");
    EXPECT_EQ(card.intervalRow()->slider()->accessibleDescription(), "50 milliseconds");
    // place() reads the slider's fraction of its range; 50 ms sits in the middle of the log scale.
    EXPECT_NEAR(place(card.intervalRow()->slider()), 0.5, 0.001);
    // A reset button is drawn see-through while its row holds the default value.
    EXPECT_FALSE(card.intervalRow()->resetButton()->isOpaque());
    EXPECT_TRUE(card.maximumRow()->isHidden());
    EXPECT_EQ(card.rateLabel()->text(), "20 clicks per second");

    // Random mode renames the interval row to Minimum and shows the maximum row. The rate then
    // runs from 1000 / 80 → 13 up to 1000 / 50 = 20.
    change([](MouseEnhancements& record) { record.turboRandom = true; });
    EXPECT_EQ(card.intervalRow()->titleLabel()->text(), "Minimum");
    EXPECT_EQ(card.intervalRow()->slider()->accessibleName(), "Minimum");
    EXPECT_FALSE(card.maximumRow()->isHidden());
    EXPECT_EQ(card.maximumRow()->valueLabel()->text(), "80 ms");
    EXPECT_FALSE(card.maximumRow()->resetButton()->isOpaque());
    EXPECT_EQ(card.rateLabel()->text(), QString::fromUtf8("13–20 clicks per second"));
}

// The cases expect the notice only when the record is paused and at least one of the left or right
// turbo switches is on.
TEST_F(TurboClickPageTest, ThePausedNoticeShowsWhilePausedWithATurboButtonAndResumeClearsThePause) {
    auto& card = make();
    struct Case {
        bool left, right, paused, shown;
    };
    for (const Case& c : std::vector<Case>{{false, false, true, false},
                                           {true, false, false, false},
                                           {true, false, true, true},
                                           {false, true, true, true}}) {
        change([c](MouseEnhancements& record) {
            record.turboLeftClick = c.left;
            record.turboRightClick = c.right;
            record.turboPaused = c.paused;
        });
        EXPECT_EQ(!card.pausedNotice()->isHidden(), c.shown) << c.left << c.right << c.paused;
    }
    time.advance(Seconds{1.0});
    const auto sounds = played();
    // The revision is recorded so the check can see that the resume counts as exactly one change.
    const int revision = mouse().revision();
    card.resumeButton()->click();
    time.runUntilIdle();
    EXPECT_FALSE(mouse().enhancements().turboPaused);
    // Right-click turbo is left over from the last case; resuming clears only the pause.
    EXPECT_TRUE(mouse().enhancements().turboRightClick);
    EXPECT_EQ(mouse().revision(), revision + 1);
    EXPECT_TRUE(mouse().hasPendingSave());
    EXPECT_TRUE(card.pausedNotice()->isHidden());
    EXPECT_EQ(played(), sounds) << "resuming makes no sound";
}

TEST_F(TurboClickPageTest, TogglesAndSlidersCallTheControllersOperations) {
    auto& card = make();
    card.leftSwitch()->click();
    card.rightSwitch()->click();
    EXPECT_TRUE(mouse().enhancements().turboLeftClick);
    EXPECT_TRUE(mouse().enhancements().turboRightClick);
    // Applying a record with turbo on installs the event tap.
    EXPECT_TRUE(mouse().tap().isInstalled()) << "the record was applied";
    EXPECT_EQ(played().front(), "kivo-toggle");
    card.rightSwitch()->click();
    EXPECT_FALSE(mouse().enhancements().turboRightClick);

    // Random on with the maximum below the interval raises the maximum to it.
    change([](MouseEnhancements& record) {
        record.turboInterval = 120;
        record.turboIntervalMax = 60;
    });
    card.randomSwitch()->click();
    EXPECT_TRUE(mouse().enhancements().turboRandom);
    // 60 is raised to the interval, 120, when random is switched on.
    EXPECT_EQ(mouse().enhancements().turboIntervalMax, 120);
    // 1000 / 120 ≈ 8.3, which rounds to 8.
    EXPECT_EQ(card.rateLabel()->text(), "8 clicks per second") << "equal bounds give one rate";

    struct Drag {
        SettingSliderRow* row;
        double position;
        double interval, maximum;
    };
    // Each drag position maps through the log scale: 0.75 gives about 158.1 ms, stored and shown
    // as 158, and 0.25 gives about 15.8 ms, stored as 16. Dragging either bound past the other
    // moves the other bound with it. The list ends at 5 and 500, so the rate reads 2–200.
    for (const Drag& d : std::vector<Drag>{
             {card.intervalRow(), 0.5, 50, 120},   // the middle is 50 ms
             {card.intervalRow(), 0.75, 158, 158}, // the minimum above the maximum raises it
             {card.maximumRow(), 0.25, 16, 16},    // the maximum below the minimum lowers it
             {card.maximumRow(), 1.0, 16, 500},
             {card.intervalRow(), 0.0, 5, 500},
         }) {
        // Names the row and position in failure messages.
        const auto what = d.row->titleLabel()->text().toStdString() + " at " + std::to_string(d.position);
        time.advance(Seconds{1.0});
        const auto before = played().size();
        drag(d.row->slider(), d.position);
        EXPECT_EQ(mouse().enhancements().turboInterval, d.interval) << what;
        EXPECT_EQ(mouse().enhancements().turboIntervalMax, d.maximum) << what;
        EXPECT_EQ(card.intervalRow()->valueLabel()->text(), QString("%1 ms").arg(d.interval)) << what;
        EXPECT_EQ(card.maximumRow()->valueLabel()->text(), QString("%1 ms").arg(d.maximum)) << what;
        EXPECT_NEAR(place(card.intervalRow()->slider()), turboSliderPosition(d.interval), 0.001) << what;
        // Each drag should play exactly one control sound.
        EXPECT_EQ(played().size(), before + 1) << what;
        EXPECT_EQ(played().back(), "kivo-control") << what;
    }
    EXPECT_EQ(card.rateLabel()->text(), QString::fromUtf8("2–200 clicks per second"));

    // The reset buttons restore the defaults of 50 and 80 ms.
    card.intervalRow()->resetButton()->click();
    card.maximumRow()->resetButton()->click();
    EXPECT_EQ(mouse().enhancements().turboInterval, 50);
    EXPECT_EQ(mouse().enhancements().turboIntervalMax, 80);
    EXPECT_FALSE(card.intervalRow()->resetButton()->isOpaque());
    EXPECT_FALSE(card.maximumRow()->resetButton()->isOpaque());
}

TEST_F(TurboClickPageTest, ARefusedChangeSpringsBack) {
    auto& card = make();
    // From here on the controller turns down every change, so each control must return to what the
    // record still holds.
    refuseChanges();
    for (auto* box : {card.leftSwitch(), card.rightSwitch(), card.randomSwitch()}) {
        box->click();
        EXPECT_FALSE(box->isChecked()) << box->text().toStdString();
    }
    EXPECT_TRUE(card.maximumRow()->isHidden());
    auto* slider = card.intervalRow()->slider();
    // The integer maximum of the slider stands for 500 ms; the page should snap it back to the 50
    // ms place.
    slider->setValue(slider->maximum());
    EXPECT_NEAR(place(slider), 0.5, 0.001);
    EXPECT_EQ(card.intervalRow()->valueLabel()->text(), "50 ms");
    startRecording();
    press(Qt::Key_T, Qt::ControlModifier | Qt::AltModifier, "t");
    EXPECT_EQ(card.recorder()->title(), "Set bind");
    // Nothing got through, so the record still equals a default one.
    EXPECT_EQ(mouse().enhancements(), MouseEnhancements{});
}

TEST_F(TurboClickPageTest, ThePauseRecorderStoresAShortcutOrAMouseButtonAndKeepsHotKeysOffWhileRecording) {
    // Runs before make() so the page starts with left-click turbo on.
    change([](MouseEnhancements& record) { record.turboLeftClick = true; });
    auto& card = make();
    // The shortcut the Control+Alt+T press below should be stored as.
    const Shortcut controlOptionT{virtualKey::t, modifierFlag::control | modifierFlag::option, "t"};

    startRecording();
    EXPECT_TRUE(recording.isSet());
    EXPECT_EQ(card.recorder()->title(), QString::fromUtf8("Press a key or mouse button…"));
    press(Qt::Key_T, Qt::ControlModifier | Qt::AltModifier, "t");
    EXPECT_FALSE(recording.isSet());
    EXPECT_EQ(mouse().enhancements().turboToggleShortcut, controlOptionT);
    // Storing a shortcut registers the pause hot key with it.
    EXPECT_TRUE(mouse().turboHotKey().isRegistered());
    EXPECT_EQ(mouse().turboHotKey().current(), controlOptionT);
    EXPECT_EQ(card.recorder()->title(), QString::fromStdString(controlOptionT.displayText()));
    EXPECT_TRUE(mouse().hasPendingSave());

    // While recording the pause hot key is off; Escape ends the recording and changes nothing.
    startRecording();
    EXPECT_FALSE(mouse().turboHotKey().isRegistered());
    press(Qt::Key_Escape);
    EXPECT_FALSE(recording.isSet());
    EXPECT_TRUE(mouse().turboHotKey().isRegistered());
    EXPECT_EQ(mouse().enhancements().turboToggleShortcut, controlOptionT);

    // A plain key is refused with a beep and a hint; recording goes on.
    startRecording();
    // A letter with no modifier is not accepted as a bind.
    press(Qt::Key_A, Qt::NoModifier, "a");
    EXPECT_EQ(beeps, 1);
    EXPECT_TRUE(recording.isSet());
    EXPECT_EQ(card.recorder()->title(), QString::fromUtf8("Add ⌘, ⌥, ⌃ or ⇧ — or use an F key"));
    EXPECT_EQ(mouse().enhancements().turboToggleShortcut, controlOptionT);

    // A mouse button takes the place of the shortcut, and the reverse.
    pressMouseButton(Qt::MiddleButton);
    EXPECT_FALSE(recording.isSet());
    // The middle button is stored as index 2 and shown to the user as button 3.
    EXPECT_EQ(mouse().enhancements().turboToggleButton, 2);
    EXPECT_EQ(mouse().enhancements().turboToggleShortcut, std::nullopt);
    EXPECT_EQ(card.recorder()->title(), "Mouse button 3");
    startRecording();
    // An F key is accepted with no modifiers, so its flags are 0.
    press(Qt::Key_F5);
    const Shortcut f5{virtualKey::f5, 0, "F5"};
    EXPECT_EQ(mouse().enhancements().turboToggleShortcut, f5);
    EXPECT_EQ(mouse().enhancements().turboToggleButton, std::nullopt);

    // Removing the bind clears both.
    card.recorder()->removeButton()->click();
    time.runUntilIdle();
    EXPECT_EQ(mouse().enhancements().turboToggleShortcut, std::nullopt);
    EXPECT_EQ(card.recorder()->title(), "Set bind");
    EXPECT_FALSE(mouse().turboHotKey().isRegistered());
}

// The record turns on the paused notice, the maximum row and a recorded bind, so all of them are
// drawn in each look.
TEST_F(TurboClickPageTest, RendersInLightDarkAndGlass) {
    change([](MouseEnhancements& record) {
        record.turboLeftClick = true;
        record.turboPaused = true;
        record.turboRandom = true;
        record.turboToggleShortcut = Shortcut{virtualKey::t, modifierFlag::control | modifierFlag::option, "t"};
    });
    renderLooks(&make(), "mouse-turbo-click");
}

} // namespace
} // namespace kivo

/*
 * Drives a ShortcutRecorderButton with clicks, Qt key and focus events, hiding and destruction,
 * and checks four things: its title, the captures handed to its handler, the beep callback count,
 * and the shared ShortcutRecordingFlag with its change notifications. The fixture builds the
 * button over a virtual-time queue and supplies it the ⌃⌥M shortcut. Captures and notifications
 * arrive through that queue, so every check first drains it, either inside key() or through
 * postsSoFar(). Table-driven tests end each case with stopRecording(true) and a fresh supply, so
 * the next case starts idle on ⌃⌥M.
 */
#include "windows/pages/ShortcutRecorderButton.h"

#include "common/VirtualTime.h"
#include "core/input/KeyCodes.h"
#include "support/UiTest.h"

#include <QAction>
#include <QKeyEvent>
#include <gtest/gtest.h>

namespace kivo {
namespace {

using Capture = std::optional<Shortcut>;

class RecorderButtonTest : public ::testing::Test {
  protected:
    // The button gets the flag and a beep counter through its environment, and supply() hands it
    // the starting shortcut and a handler that appends each capture; the observer counts every
    // kivoShortcutRecordingChanged post delivered on the queue.
    RecorderButtonTest() {
        button =
            std::make_unique<ShortcutRecorderButton>(ShortcutRecorderEnvironment{flag, [this] { ++beeps; }}, queue);
        button->supply(current, [this](const Capture& shortcut) { captures.push_back(shortcut); });
        button->show();
        changes = notifications.addObserver(kivoShortcutRecordingChanged, queue, [this] { ++posts; });
    }
    // Delivered as the window delivers a key to its focused button.
    void key(int qtKey, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
        // ShortcutOverride goes first, as a window sends it, and whether the button accepts it
        // decides whether application shortcuts for the key stay silent, so that answer is kept in
        // overrideTaken.
        QKeyEvent override(QEvent::ShortcutOverride, qtKey, modifiers, text);
        QApplication::sendEvent(button.get(), &override);
        overrideTaken = override.isAccepted();
        QKeyEvent press(QEvent::KeyPress, qtKey, modifiers, text);
        QApplication::sendEvent(button.get(), &press);
        QKeyEvent release(QEvent::KeyRelease, qtKey, modifiers, text);
        QApplication::sendEvent(button.get(), &release);
        // Captures and flag notifications are delivered on the queue, so it is drained before the
        // caller checks anything.
        queue.runUntilIdle();
    }
    // posts only moves when the queue runs, so it is drained before reading.
    int postsSoFar() {
        queue.runUntilIdle();
        return posts;
    }

    // Members are built in declaration order, so the application is obtained before any widget
    // below exists.
    QApplication& application = test::testApplication();
    VirtualScheduler queue;
    NotificationCenter notifications;
    // Built from notifications, which is declared above it; its set and clear posts are what posts
    // counts.
    ShortcutRecordingFlag flag{notifications};
    NotificationCenter::Observation changes;
    // The supplied shortcut ⌃⌥M, which is why a cancelled or interrupted recording shows "⌃⌥M"
    // again.
    Capture current = Shortcut{virtualKey::m, modifierFlag::control | modifierFlag::option, "m"};
    // Declared after the flag and the queue, so it is destroyed before them and can still release
    // the flag and touch the queue while going away.
    std::unique_ptr<ShortcutRecorderButton> button;
    std::vector<Capture> captures;
    int beeps = 0;
    int posts = 0;
    bool overrideTaken = false;
};

TEST_F(RecorderButtonTest, AKeyPressEndsTheRecordingAsTheKeyboardAllows) {
    const std::uint32_t controlOption = modifierFlag::control | modifierFlag::option;
    enum class Outcome { beep, captured, removed, cancelled };
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        Outcome outcome;
        Capture captured;
        QString title;
    };
    // Plain keys, an unmodified F-key, Command-Q and the platform quit key are refused with one
    // beep and keep the recording open. Combinations with Control or Option are captured with
    // their display title. Escape cancels and restores ⌃⌥M even with modifiers held. Backspace and
    // Delete remove the shortcut, which reaches the handler as nullopt, and the title becomes "Add
    // shortcut".
    for (const Case& c : std::vector<Case>{
             {"A alone", Qt::Key_A, Qt::NoModifier, "a", Outcome::beep, {}, "Press keys…"},
             {"F5 alone", Qt::Key_F5, Qt::NoModifier, {}, Outcome::beep, {}, "Press keys…"},
             {"Command-Q", Qt::Key_Q, Qt::MetaModifier, "q", Outcome::beep, {}, "Press keys…"},
             {"the platform's quit key", Qt::Key_Q, Qt::ControlModifier, "q", Outcome::beep, {}, "Press keys…"},
             {"Control-Option-A", Qt::Key_A, Qt::ControlModifier | Qt::AltModifier, "a", Outcome::captured,
              Shortcut{virtualKey::a, controlOption, "a"}, "⌃⌥A"},
             {"Shift-Command-Q", Qt::Key_Q, Qt::ShiftModifier | Qt::MetaModifier, "Q", Outcome::captured,
              Shortcut{virtualKey::q, modifierFlag::shift | modifierFlag::command, "Q"}, "⇧⌘Q"},
             {"Control-F5",
              Qt::Key_F5,
              Qt::ControlModifier,
              {},
              Outcome::captured,
              Shortcut{virtualKey::f5, modifierFlag::control, "F5"},
              "⌃F5"},
             {"Escape with modifiers",
              Qt::Key_Escape,
              Qt::ControlModifier | Qt::ShiftModifier,
              {},
              Outcome::cancelled,
              {},
              "⌃⌥M"},
             {"Delete", Qt::Key_Backspace, Qt::NoModifier, {}, Outcome::removed, {}, "Add shortcut"},
             {"Forward Delete", Qt::Key_Delete, Qt::ControlModifier, {}, Outcome::removed, {}, "Add shortcut"},
         }) {
        // Each case starts with no captures and no beeps, because the fixture members are shared
        // across the loop.
        captures.clear();
        beeps = 0;
        button->click();
        ASSERT_TRUE(button->recording()) << c.name;
        key(c.key, c.modifiers, c.text);
        // The quit key is left to the application, which quits; one that reaches the cell is refused.
        const bool quitKey = c.key == Qt::Key_Q && c.modifiers == Qt::ControlModifier;
        EXPECT_EQ(overrideTaken, !quitKey) << c.name << ": no other application shortcut fires while recording";
        EXPECT_EQ(button->text(), c.title) << c.name;
        EXPECT_EQ(beeps, c.outcome == Outcome::beep ? 1 : 0) << c.name;
        EXPECT_EQ(button->recording(), c.outcome == Outcome::beep) << c.name;
        // Only a refused key leaves the recording running, so only then is the flag still held.
        EXPECT_EQ(flag.isSet(), c.outcome == Outcome::beep) << c.name;
        if (c.outcome == Outcome::captured)
            EXPECT_EQ(captures, std::vector<Capture>{c.captured}) << c.name;
        else if (c.outcome == Outcome::removed)
            EXPECT_EQ(captures, std::vector<Capture>{std::nullopt}) << c.name;
        else
            EXPECT_TRUE(captures.empty()) << c.name;
        // Ends the recording the beep cases leave open, then resupplies ⌃⌥M, because a capture or
        // removal may have changed the title.
        button->stopRecording(true);
        button->supply(current, [this](const Capture& shortcut) { captures.push_back(shortcut); });
    }
}

// Clicking sets the flag and posts once. A second click neither starts a second hold nor posts.
// Escape releases the flag and posts again. While another holder keeps the flag set, this button's
// own set and release post nothing.
TEST_F(RecorderButtonTest, TheFlagIsHeldFromTheClickToTheEndAndPostsOnlyOnChanges) {
    EXPECT_EQ(button->text(), "⌃⌥M");
    button->click();
    EXPECT_EQ(button->text(), "Press keys…");
    EXPECT_EQ(postsSoFar(), 1);
    button->click();
    EXPECT_TRUE(button->recording()) << "a second click keeps recording";
    EXPECT_EQ(flag.recorders(), 1);
    EXPECT_EQ(postsSoFar(), 1);
    // A supply during the recording keeps its title.
    button->supply(std::nullopt, {});
    EXPECT_EQ(button->text(), "Press keys…");
    // Cancelling restores the shortcut from the latest supply (nullopt here), not the one shown at
    // the click, hence "Add shortcut".
    key(Qt::Key_Escape);
    EXPECT_EQ(button->text(), "Add shortcut");
    EXPECT_FALSE(flag.isSet());
    EXPECT_EQ(postsSoFar(), 2);

    // Another recorder still recording keeps global shortcuts off when this one stops.
    auto other = flag.hold();
    // hold() turns the flag from clear to set, which is a change and so the third post.
    EXPECT_EQ(postsSoFar(), 3);
    button->click();
    // The button's start and stop happen while the other hold keeps the flag set, so the count
    // stays at 3.
    key(Qt::Key_Escape);
    EXPECT_TRUE(flag.isSet());
    EXPECT_EQ(postsSoFar(), 3);
    // Releasing the last holder clears the flag: the fourth post.
    other.release();
    EXPECT_EQ(postsSoFar(), 4);
}

TEST_F(RecorderButtonTest, HidingOrDestroyingTheButtonOrLosingTheFocusCancels) {
    QWidget elsewhere;
    // way 0 hides the button, way 1 sends it a focus-out, and way 2 destroys it; each must release
    // the flag without capturing anything.
    for (int way = 0; way < 3; ++way) {
        button->click();
        ASSERT_TRUE(flag.isSet());
        if (way == 0) {
            button->hide();
        } else if (way == 1) {
            QFocusEvent out(QEvent::FocusOut, Qt::TabFocusReason);
            QApplication::sendEvent(button.get(), &out);
        } else {
            button.reset();
        }
        EXPECT_FALSE(flag.isSet()) << way;
        EXPECT_TRUE(captures.empty()) << way;
        // Only the first two ways leave a button; it is shown again so the next iteration's click
        // reaches a visible widget.
        if (button) {
            EXPECT_FALSE(button->recording());
            EXPECT_EQ(button->text(), "⌃⌥M");
            button->show();
        }
    }
}

// Focused and idle, the cell is used from the keyboard as a button is: Space or Return starts a recording.
// Any other key is swallowed, except the platform's quit and settings keys, which are the application's.
TEST_F(RecorderButtonTest, WhileIdleAndFocusedSpaceOrReturnStartsARecordingAndOtherKeysDoNothing) {
    struct Case {
        const char* name;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        bool records;
        bool leftToTheApplication;
    };
    // leftToTheApplication marks the two keys whose ShortcutOverride the idle button declines, so
    // the application's own handling of them still runs.
    for (const Case& c :
         std::vector<Case>{{"Space", Qt::Key_Space, Qt::NoModifier, " ", true, false},
                           {"Return", Qt::Key_Return, Qt::NoModifier, "\r", true, false},
                           {"Enter", Qt::Key_Enter, Qt::KeypadModifier, "\r", true, false},
                           {"⌃Space", Qt::Key_Space, Qt::ControlModifier, " ", false, false},
                           {"⌘W", Qt::Key_W, Qt::MetaModifier, "w", false, false},
                           {"⌃⌥←", Qt::Key_Left, Qt::ControlModifier | Qt::AltModifier, {}, false, false},
                           {"A", Qt::Key_A, Qt::NoModifier, "a", false, false},
                           {"Ctrl+Q", Qt::Key_Q, Qt::ControlModifier, "q", false, true},
                           {"Ctrl+,", Qt::Key_Comma, Qt::ControlModifier, ",", false, true}}) {
        key(c.key, c.modifiers, c.text);
        EXPECT_EQ(overrideTaken, !c.leftToTheApplication) << c.name;
        EXPECT_EQ(button->recording(), c.records) << c.name;
        EXPECT_EQ(button->text(), c.records ? QString("Press keys…") : QString("⌃⌥M")) << c.name;
        EXPECT_EQ(flag.isSet(), c.records) << c.name;
        EXPECT_EQ(beeps, 0) << c.name << ": the key that starts a recording is not recorded";
        // Ends the recording Space, Return or Enter started, so each case begins idle.
        button->stopRecording(true);
    }
    EXPECT_TRUE(captures.empty());
}

// Registered after the fixture's observer; it records "flag" for each flag post and "capture" for
// each handler call, giving the delivery order.
TEST_F(RecorderButtonTest, ACaptureReachesTheHandlerAfterTheFlagsObserversAndNeverFromAGoneButton) {
    std::vector<std::string> order;
    auto observer = notifications.addObserver(kivoShortcutRecordingChanged, queue, [&] { order.push_back("flag"); });
    button->supply(current, [&](const Capture&) { order.push_back("capture"); });
    button->click();
    queue.runUntilIdle();
    // Drops the "flag" entry from the click, so only what the key press causes is compared.
    order.clear();
    // Calls handleKey directly, without Qt events, to see what happens synchronously.
    button->handleKey(virtualKey::a, modifierFlag::control, "a");
    EXPECT_TRUE(order.empty()) << "nothing is handed on inside the key press";
    queue.runUntilIdle();
    // Both the flag's release and the capture are queued. The release is delivered first, so the
    // handler runs after observers already see recording ended.
    EXPECT_EQ(order, (std::vector<std::string>{"flag", "capture"}));

    order.clear();
    button->click();
    button->handleKey(virtualKey::a, modifierFlag::control, "a");
    // The button is destroyed with the capture still queued. Draining delivers the set and clear
    // posts but never calls the handler of the destroyed button.
    button.reset();
    queue.runUntilIdle();
    EXPECT_EQ(order, (std::vector<std::string>{"flag", "flag"})) << "set and cleared, and no capture";
}

} // namespace
} // namespace kivo

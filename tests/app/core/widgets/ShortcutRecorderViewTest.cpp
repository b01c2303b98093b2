/*
 * Checks the shortcut recorder view together with the shared recording flag. Keys and clicks are
 * sent to an unrelated bystander widget, as the application would send them, and the recorder must
 * take them while recording and let them through while idle. The fixture's owner callbacks log
 * each reported binding and hand it back with setShortcut or setMouseButton, so the button title
 * always reflects the last binding. The flag counts recording views, is set while any of them
 * records, and posts a change notification when that state flips. A beep callback is counted in
 * the fixture; left empty, it becomes a journal event.
 */
#include "core/widgets/ShortcutRecorderView.h"

#include "common/VirtualTime.h"
#include "core/input/KeyCodes.h"
#include "platform/core/Journal.h"
#include "support/TestSupport.h"
#include "support/UiTest.h"
#include "support/app/Renders.h"

#include <QKeyEvent>
#include <QMouseEvent>
#include <QPushButton>
#include <QToolButton>
#include <gtest/gtest.h>

#include <filesystem>

namespace kivo {
namespace {

// A widget of the application that counts the key presses and clicks that reach it.
class Bystander : public QWidget {
  public:
    // These counts are never reset by the class itself; tests zero them when they need a clean
    // count.
    int keys = 0;
    int clicks = 0;

  protected:
    void keyPressEvent(QKeyEvent*) override { ++keys; }
    void mousePressEvent(QMouseEvent*) override { ++clicks; }
};

// One recorder with an owner that keeps the binding it is handed, as a page does.
class RecorderTest : public ::testing::Test {
  protected:
    // Callbacks are installed before show, so nothing the recorder does is missed.
    RecorderTest() {
        // The environment takes the flag and the beep, and the fixture's beep only increments a
        // counter.
        recorder = std::make_unique<ShortcutRecorderView>(ShortcutRecorderEnvironment{flag, [this] { ++beeps; }});
        recorder->setOnShortcut([this](const std::optional<Shortcut>& shortcut) {
            shortcutCalls.push_back(shortcut);
            // Handing the binding back mirrors a page that stores what it is given.
            recorder->setShortcut(shortcut);
        });
        recorder->setOnMouseButton([this](int button) {
            buttonCalls.push_back(button);
            recorder->setMouseButton(button);
        });
        recorder->show();
    }

    // Sent where the application sends it: to some widget of the application, not to the recorder.
    bool press(int key, Qt::KeyboardModifiers modifiers = Qt::NoModifier, const QString& text = {}) {
        QKeyEvent event(QEvent::KeyPress, key, modifiers, text);
        // Returns true only when the event was handled and the bystander has never seen a key.
        // Because keys is cumulative, once one key reaches it every later call returns false until
        // keys is reset.
        return QApplication::sendEvent(&bystander, &event) && bystander.keys == 0;
    }
    bool click(Qt::MouseButton button) {
        QMouseEvent event(QEvent::MouseButtonPress, QPointF(2, 2), QPointF(2, 2), button, button, Qt::NoModifier);
        // Uses the same rule as press, applied to the bystander's click count.
        return QApplication::sendEvent(&bystander, &event) && bystander.clicks == 0;
    }

    // Declared first so the application exists before any widget member is built. The recorder is
    // declared last, so it is destroyed before the flag it holds.
    QApplication& application = test::testApplication();
    NotificationCenter notifications;
    ShortcutRecordingFlag flag{notifications};
    int beeps = 0;
    std::vector<std::optional<Shortcut>> shortcutCalls;
    std::vector<int> buttonCalls;
    Bystander bystander;
    std::unique_ptr<ShortcutRecorderView> recorder;
};

TEST_F(RecorderTest, KeysWhileRecordingRecordClearCancelOrAreRefusedWithABeep) {
    enum class Outcome { recorded, cleared, cancelled, refused, refusedWithHint };
    struct Case {
        const char* what;
        int key;
        Qt::KeyboardModifiers modifiers;
        QString text;
        Outcome outcome;
        Shortcut recorded{};
        const char* shown = "";
    };
    // Meta is used as the command modifier in these cases.
    const auto command = Qt::MetaModifier;
    const std::vector<Case> cases = {
        {"F5 alone", Qt::Key_F5, Qt::NoModifier, {}, Outcome::recorded, {96, 0, "F5"}, "F5"},
        {"F20 alone, named by its character",
         Qt::Key_F20,
         Qt::NoModifier,
         {},
         Outcome::recorded,
         {90, 0, "\xEF\x9C\x97"},
         "\xEF\x9C\x97"},
        {"command A, the label its character", Qt::Key_A, command, "a", Outcome::recorded, {0, 0x100000, "a"}, "⌘A"},
        {"all four modifiers with Return",
         Qt::Key_Return,
         Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier | command,
         "\r",
         Outcome::recorded,
         {36, 0x1E0000, "Return"},
         "⌃⌥⇧⌘RETURN"},
        {"shift 1 is the key of 1 with its shifted character",
         Qt::Key_Exclam,
         Qt::ShiftModifier,
         "!",
         Outcome::recorded,
         {18, 0x20000, "!"},
         "⇧!"},
        {"control left arrow", Qt::Key_Left, Qt::ControlModifier, {}, Outcome::recorded, {123, 0x40000, "←"}, "⌃←"},
        {"command Delete", Qt::Key_Backspace, command, {}, Outcome::cleared},
        {"Forward Delete", Qt::Key_Delete, Qt::NoModifier, {}, Outcome::cleared},
        {"option Escape", Qt::Key_Escape, Qt::AltModifier, {}, Outcome::cancelled},
        {"a key the platform has no code for", Qt::Key_MediaPlay, command, {}, Outcome::refused},
        {"a plain letter", Qt::Key_A, Qt::NoModifier, "a", Outcome::refusedWithHint},
        {"a plain Return", Qt::Key_Return, Qt::NoModifier, "\r", Outcome::refusedWithHint},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from the same binding, shown as ⌘Z, and with fresh logs.
        recorder->setShortcut(Shortcut{virtualKey::z, 0x100000, "z"});
        shortcutCalls.clear();
        beeps = 0;
        recorder->startRecording();
        ASSERT_TRUE(recorder->isRecording());
        // Every key in the table must be taken by the recorder, including the refused ones.
        EXPECT_TRUE(press(c.key, c.modifiers, c.text)) << "the key went past the recorder";
        // Only a refusal keeps recording, and only a refusal beeps, once.
        bool stillRecording = c.outcome == Outcome::refused || c.outcome == Outcome::refusedWithHint;
        EXPECT_EQ(recorder->isRecording(), stillRecording);
        EXPECT_EQ(beeps, stillRecording ? 1 : 0);
        EXPECT_EQ(recorder->showsHint(), c.outcome == Outcome::refusedWithHint);
        switch (c.outcome) {
        case Outcome::recorded:
            ASSERT_EQ(shortcutCalls.size(), 1u);
            EXPECT_EQ(shortcutCalls[0], c.recorded);
            EXPECT_EQ(recorder->recordButton()->text(), QString::fromUtf8(c.shown));
            break;
        case Outcome::cleared:
            EXPECT_EQ(shortcutCalls, (std::vector<std::optional<Shortcut>>{std::nullopt}));
            EXPECT_EQ(recorder->recordButton()->text(), "Set bind");
            break;
        case Outcome::cancelled:
            EXPECT_TRUE(shortcutCalls.empty());
            // Cancelling leaves the previous binding's title.
            EXPECT_EQ(recorder->recordButton()->text(), QString::fromUtf8("⌘Z"));
            break;
        case Outcome::refused:
        case Outcome::refusedWithHint:
            EXPECT_TRUE(shortcutCalls.empty());
            EXPECT_EQ(recorder->recordButton()->text(),
                      QString::fromUtf8(c.outcome == Outcome::refused ? "Press a key or mouse button…"
                                                                      : "Add ⌘, ⌥, ⌃ or ⇧ — or use an F key"));
            // A refused key leaves recording on, so it is stopped here, which also hides the hint.
            recorder->stopRecording();
            EXPECT_FALSE(recorder->showsHint());
            break;
        }
        // Every outcome ends with no recorder recording, so the flag is clear.
        EXPECT_FALSE(flag.isSet());
    }
}

TEST_F(RecorderTest, ModifierKeysAloneAreNoKeyPressToRecord) {
    recorder->startRecording();
    // A lone modifier reaches the bystander, keeps recording, makes no beep and reports nothing.
    EXPECT_FALSE(press(Qt::Key_Shift, Qt::ShiftModifier));
    EXPECT_FALSE(press(Qt::Key_Meta, Qt::MetaModifier | Qt::ShiftModifier));
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_EQ(beeps, 0);
    EXPECT_TRUE(shortcutCalls.empty());
}

TEST_F(RecorderTest, ExtraMouseButtonsRecordThePrimaryAndSecondaryOnesPassOn) {
    recorder->startRecording();
    // The primary and secondary buttons pass on to the bystander. Its click count is then zeroed
    // so that the next click call can report a capture.
    EXPECT_FALSE(click(Qt::LeftButton));
    EXPECT_FALSE(click(Qt::RightButton));
    bystander.clicks = 0;
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_TRUE(buttonCalls.empty());

    EXPECT_TRUE(click(Qt::MiddleButton));
    // The middle button is reported as 2 and titled as 2 + 1 = 3.
    EXPECT_EQ(buttonCalls, std::vector<int>{2});
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_EQ(recorder->recordButton()->text(), "Mouse button 3");

    recorder->startRecording();
    // A second recording captures the back button as 3.
    EXPECT_TRUE(click(Qt::BackButton));
    EXPECT_EQ(buttonCalls, (std::vector<int>{2, 3}));
}

TEST_F(RecorderTest, TitleAndRemoveButtonFollowTheBindingAndTheRecording) {
    struct Case {
        std::optional<Shortcut> shortcut;
        std::optional<int> mouseButton;
        const char* title;
        bool removable;
    };
    // The title comes from the key code and ignores the stored label, and a mouse button takes
    // precedence over a shortcut.
    for (const auto& c : std::vector<Case>{
             {std::nullopt, std::nullopt, "Set bind", false},
             {Shortcut{122, 0, "whatever"}, std::nullopt, "F1", true},
             {Shortcut{36, 0x100000, "Return"}, std::nullopt, "⌘RETURN", true},
             {std::nullopt, 4, "Mouse button 5", true},
             {Shortcut{0, 0x100000, "a"}, 2, "Mouse button 3", true}, // the mouse button wins
         }) {
        SCOPED_TRACE(c.title);
        recorder->setShortcut(c.shortcut);
        recorder->setMouseButton(c.mouseButton);
        EXPECT_EQ(recorder->recordButton()->text(), QString::fromUtf8(c.title));
        EXPECT_EQ(recorder->removeButton()->isVisible(), c.removable);
        recorder->startRecording();
        EXPECT_EQ(recorder->recordButton()->text(), QString::fromUtf8("Press a key or mouse button…"));
        // While recording, the prompt replaces the title and the remove button is hidden.
        EXPECT_FALSE(recorder->removeButton()->isVisible());
        recorder->stopRecording();
    }
    // 200 points wide where there is room; a narrow page may squeeze it, its title then cut.
    EXPECT_GE(recorder->recordButton()->sizeHint().width(), 200);
    // The hint asks for at least 200 points, but the minimum lets the button shrink below 100.
    EXPECT_LT(recorder->recordButton()->minimumSizeHint().width(), 100);
    EXPECT_EQ(recorder->removeButton()->toolTip(), "Remove bind");
    EXPECT_FALSE(recorder->removeButton()->icon().isNull());

    shortcutCalls.clear();
    // Remove reports an empty binding through the same callback.
    recorder->removeButton()->click();
    EXPECT_EQ(shortcutCalls, (std::vector<std::optional<Shortcut>>{std::nullopt}));
}

TEST_F(RecorderTest, ItsButtonTogglesRecordingAndKeysReachOtherWidgetsOnlyWhileIdle) {
    // While idle, the key reaches the bystander, so press returns false.
    EXPECT_FALSE(press(Qt::Key_A, Qt::MetaModifier, "a"));
    QKeyEvent idleOverride(QEvent::ShortcutOverride, Qt::Key_Q, Qt::MetaModifier, "q");
    QApplication::sendEvent(&bystander, &idleOverride);
    // An unaccepted ShortcutOverride lets Qt fire shortcuts. An accepted one turns the key into a
    // key press for the widget instead.
    EXPECT_FALSE(idleOverride.isAccepted()) << "an application shortcut would not fire";
    EXPECT_EQ(bystander.keys, 1);
    bystander.keys = 0;

    // The record button toggles recording, and the flag follows it.
    recorder->recordButton()->click();
    EXPECT_TRUE(recorder->isRecording());
    EXPECT_TRUE(flag.isSet());
    QKeyEvent recordingOverride(QEvent::ShortcutOverride, Qt::Key_Q, Qt::MetaModifier, "q");
    QApplication::sendEvent(&bystander, &recordingOverride);
    EXPECT_TRUE(recordingOverride.isAccepted()) << "the key comes to the recorder instead of firing a shortcut";
    recorder->recordButton()->click();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_FALSE(flag.isSet());
    // Stopping with the button reports nothing.
    EXPECT_TRUE(shortcutCalls.empty());
}

TEST_F(RecorderTest, ARecorderHiddenOrDestroyedWhileRecordingStopsSoShortcutsComeBack) {
    VirtualScheduler main;
    int changes = 0;
    // Counts the flag's change notifications, which are delivered on this scheduler.
    auto observation = notifications.addObserver(kivoShortcutRecordingChanged, main, [&] { ++changes; });
    ShortcutRecorderView other(ShortcutRecorderEnvironment{flag, [] {}});
    other.show();

    recorder->startRecording();
    other.startRecording();
    EXPECT_EQ(flag.recorders(), 2);
    // Hiding stops the recording, but the flag stays set while another recorder records.
    recorder->hide();
    EXPECT_FALSE(recorder->isRecording());
    EXPECT_TRUE(flag.isSet()) << "the other recorder still records";
    // Destroying a recorder that has already stopped leaves the count unchanged.
    recorder.reset();
    EXPECT_TRUE(flag.isSet());
    {
        auto destroyed = std::make_unique<ShortcutRecorderView>(ShortcutRecorderEnvironment{flag, [] {}});
        destroyed->show();
        destroyed->startRecording();
        EXPECT_EQ(flag.recorders(), 2);
    }
    // A recorder destroyed while recording drops out of the count.
    EXPECT_EQ(flag.recorders(), 1);
    other.hide();
    EXPECT_FALSE(flag.isSet());
    main.runUntilIdle();
    // Only two notifications arrive: when the count rose from zero and when it fell back to zero.
    EXPECT_EQ(changes, 2) << "posted at the first start and the last stop only";
    EXPECT_FALSE(press(Qt::Key_A, Qt::MetaModifier, "a")) << "keys pass on again";
}

TEST(ShortcutRecorder, TheDefaultBeepIsAnEventInTheMachinesJournal) {
    test::testApplication();
    test::TempMachine machine;
    NotificationCenter notifications;
    ShortcutRecordingFlag flag(notifications);
    // With no beep callback, a refused key writes an audio event into the machine's journal.
    ShortcutRecorderView recorder(ShortcutRecorderEnvironment{flag, {}});
    std::vector<std::string> events;
    VirtualScheduler main;
    auto subscription = platform::subscribeJournal(
        "audio.", main, [&](const platform::JournalEvent& event) { events.push_back(event.type); });
    recorder.startRecording();
    QKeyEvent event(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    QApplication::sendEvent(&recorder, &event);
    // Polling the journal and draining the scheduler delivers the event to the subscription.
    platform::pollJournal();
    main.runUntilIdle();
    EXPECT_EQ(events, std::vector<std::string>{"audio.beep"});
}

TEST(ShortcutRecorder, RendersIdleRecordingAndWithTheHint) {
    test::testApplication();
    NotificationCenter notifications;
    ShortcutRecordingFlag flag(notifications);
    ShortcutRecorderView recorder(ShortcutRecorderEnvironment{flag, [] {}});
    recorder.setShortcut(Shortcut{0, 0x140000, "a"});
    auto folder = test::rendersFolder();
    auto save = [&](const char* name) {
        // Resizing to the hint before each grab makes the image match the current title.
        recorder.adjustSize();
        auto image = recorder.grab().toImage();
        ASSERT_FALSE(image.isNull());
        EXPECT_TRUE(image.save(QString::fromStdString((folder / name).string())));
    };
    recorder.show();
    save("shortcut-recorder-bound.png");
    recorder.startRecording();
    QKeyEvent plain(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, "a");
    // A plain letter while recording is refused and shows the hint, which the second image
    // captures.
    QApplication::sendEvent(&recorder, &plain);
    save("shortcut-recorder-hint.png");
}

} // namespace
} // namespace kivo

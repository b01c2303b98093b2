/*
 * Exercises GlobalHotKey on a temporary machine. Each test builds one or two instances on the
 * fixture's HotKeyTarget, sets shortcuts with setShortcut, and checks both the instance's own
 * state and the registrations the platform lists for this process. Presses arrive in one of two
 * ways: from the simulator through the journal, or from target.dispatch with a built key-down. The
 * onPress action is counted only after the virtual main queue has run, so each press check pairs a
 * dispatch with time.runUntilIdle. A registration held elsewhere is made with the simulator's
 * hotkey reserve and release commands.
 */
#include "core/input/GlobalHotKey.h"

#include "core/input/KeyCodes.h"
#include "platform/core/Journal.h"
#include "support/TestSupport.h"
#include "support/app/ControllerTest.h"

#include <gtest/gtest.h>

#include <thread>

namespace kivo {
namespace {

using platform::HotKeyStatus;

const Shortcut commandOne{18, modifierFlag::command, "1"};
const Shortcut commandTwo{19, modifierFlag::command, "2"};
const Shortcut f5{virtualKey::f5, 0, "F5"};

// Builds the key-down that target.dispatch matches against registered hot keys. The shortcut's
// modifier flags become the event flags and its key code the keyboard keycode field; the label is
// not used.
platform::InputEvent keyDown(const Shortcut& shortcut) {
    platform::InputEvent event;
    event.type = platform::InputEventType::keyDown;
    event.flags = shortcut.modifiers;
    event.setIntegerField(platform::inputField::keyboardKeycode, shortcut.keyCode);
    return event;
}

// Global hot keys on a temporary machine, with the application's hot-key target on virtual time.
class GlobalHotKeyTest : public test::ControllerTest {
  protected:
    // Keeps only this process's entries, so registrations by the simulator or other processes on
    // the machine never change the counts the tests check.
    std::vector<platform::HotKeyHolder> ownHotKeys() {
        std::vector<platform::HotKeyHolder> own;
        for (const auto& holder : platform::hotKeyHolders())
            if (holder.pid == getpid()) own.push_back(holder);
        return own;
    }
    // The action fails the test if it runs off the thread that built the fixture; that is how
    // every test checks delivery on the main queue. count is captured by reference, so it must
    // outlive the hot key's action.
    void countPresses(GlobalHotKey& hotKey, int& count) {
        hotKey.setOnPress([this, &count] {
            EXPECT_EQ(std::this_thread::get_id(), mainThread);
            ++count;
        });
    }

    // Declared before target, so it is initialised before target is built on it.
    Scheduler& main = time.main();
    platform::HotKeyTarget target{main};
    // Taken when the fixture is built on the test's thread, the same thread that later runs
    // time.runUntilIdle.
    std::thread::id mainThread = std::this_thread::get_id();
};

TEST_F(GlobalHotKeyTest, TheSameShortcutRegistersOnceAndNothingUnregisters) {
    GlobalHotKey hotKey(target, main);
    // With no shortcut set, clearing registers and unregisters nothing.
    hotKey.setShortcut(std::nullopt); // nothing to nothing: no change
    EXPECT_TRUE(ownHotKeys().empty());

    hotKey.setShortcut(commandOne);
    ASSERT_TRUE(hotKey.isRegistered());
    auto registered = hotKey.identifier();
    // The signature's four-character text identifies this feature's registrations;
    // AnotherFeaturesSignatureIsPassedOnAndRunsNothing relies on signatures telling features
    // apart.
    EXPECT_EQ(platform::fourCharText(registered.signature), "kTbc");
    // An unchanged shortcut must keep its identifier, proving it was not unregistered and
    // registered afresh.
    hotKey.setShortcut(commandOne);
    EXPECT_EQ(hotKey.identifier(), registered) << "registered a second time";
    auto held = ownHotKeys();
    ASSERT_EQ(held.size(), 1u);
    // 18 is commandOne's key code; the platform stores the hot-key modifier bit, not the app's
    // modifierFlag value.
    EXPECT_EQ(held[0].keyCode, 18u);
    EXPECT_EQ(held[0].modifiers, platform::hotKeyModifier::command);
    EXPECT_EQ(held[0].id, registered);

    // Another shortcut replaces it, a label change counts as another shortcut.
    hotKey.setShortcut(Shortcut{18, modifierFlag::command, "!"});
    // The new identifier with still one entry shows the old registration was removed before the
    // new one was made.
    EXPECT_NE(hotKey.identifier(), registered);
    EXPECT_EQ(ownHotKeys().size(), 1u);

    hotKey.setShortcut(std::nullopt);
    EXPECT_FALSE(hotKey.isRegistered());
    EXPECT_FALSE(hotKey.current());
    EXPECT_TRUE(ownHotKeys().empty());
}

TEST_F(GlobalHotKeyTest, ACombinationHeldElsewhereFailsSilentlyAndIsTriedAgainOnTheNextCall) {
    // 96 is F5's key code, the one f5 uses, so this reservation makes the next registration fail.
    ASSERT_EQ(test::runSim({"hotkey", "reserve", "96"}).status, 0);
    GlobalHotKey hotKey(target, main);
    hotKey.setShortcut(f5);
    EXPECT_FALSE(hotKey.isRegistered());
    // current() keeps the wanted shortcut though registration failed; that is what later calls
    // retry.
    EXPECT_EQ(hotKey.current(), f5);
    // The same shortcut again is tried again rather than skipped as unchanged, and fails while the
    // reservation stands.
    hotKey.setShortcut(f5);
    EXPECT_FALSE(hotKey.isRegistered());

    ASSERT_EQ(test::runSim({"hotkey", "release", "96"}).status, 0);
    hotKey.setShortcut(f5);
    EXPECT_TRUE(hotKey.isRegistered());
}

TEST_F(GlobalHotKeyTest, APressFromTheMachineRunsOnPressOnceOnALaterTurnOfTheMainQueue) {
    GlobalHotKey hotKey(target, main);
    int presses = 0;
    countPresses(hotKey, presses);
    hotKey.setShortcut(commandOne);

    // A real press of key 18 with 0x100000, the command flag (as ShortcutTest's JSON test shows),
    // typing "1". pollJournal hands the event to the target, and runUntilIdle runs the action it
    // queued.
    ASSERT_EQ(test::runSim({"input", "key", "18", "--flags", "0x100000", "--chars", "1"}).status, 0);
    platform::pollJournal();
    time.runUntilIdle();
    EXPECT_EQ(presses, 1);

    // The handler only schedules: the action never runs inside it.
    EXPECT_EQ(target.dispatch(keyDown(commandOne)), HotKeyStatus::ok);
    // dispatch returned ok, yet no press is counted until the queue runs.
    EXPECT_EQ(presses, 1);
    time.runUntilIdle();
    EXPECT_EQ(presses, 2);
}

TEST_F(GlobalHotKeyTest, TwoInstancesNeverTakeEachOthersPresses) {
    GlobalHotKey first(target, main);
    GlobalHotKey second(target, main);
    int firstPresses = 0, secondPresses = 0;
    countPresses(first, firstPresses);
    countPresses(second, secondPresses);
    first.setShortcut(commandOne);
    second.setShortcut(commandTwo);
    ASSERT_TRUE(first.isRegistered() && second.isRegistered());

    // The first instance's handler is asked first and passes the second one's press on.
    EXPECT_EQ(first.handleHotKeyEvent({second.identifier(), 19, platform::hotKeyModifier::command}),
              HotKeyStatus::eventNotHandled);
    // The key-down goes to both handlers in turn, and only the second one's action is queued.
    target.dispatch(keyDown(commandTwo));
    time.runUntilIdle();
    EXPECT_EQ(firstPresses, 0);
    EXPECT_EQ(secondPresses, 1);
    target.dispatch(keyDown(commandOne));
    time.runUntilIdle();
    EXPECT_EQ(firstPresses, 1);
    EXPECT_EQ(secondPresses, 1);
}

TEST_F(GlobalHotKeyTest, AnotherFeaturesSignatureIsPassedOnAndRunsNothing) {
    GlobalHotKey hotKey(target, main);
    int presses = 0;
    countPresses(hotKey, presses);
    hotKey.setShortcut(commandOne);
    std::vector<platform::HotKeyID> laterHandler;
    // Installed after the hot key's handler, so it is asked only when that handler passes a press
    // on; it records which identifiers reach it.
    auto installation = target.installHandler([&](const platform::HotKeyPress& press) {
        laterHandler.push_back(press.id);
        return HotKeyStatus::ok;
    });
    // A registration under another signature with number 1, for command-2, which the hot key does
    // not hold.
    auto windows =
        platform::registerHotKey({19, platform::hotKeyModifier::command, {platform::fourCharCode("somW"), 1}});
    ASSERT_EQ(windows.status, HotKeyStatus::ok);

    // The number is the hot key's own but the signature is foreign, so the handler must compare
    // both and pass the press on.
    EXPECT_EQ(hotKey.handleHotKeyEvent({{platform::fourCharCode("somW"), hotKey.identifier().number}, 19, 0}),
              HotKeyStatus::eventNotHandled);
    // The key-down for command-2 matches only the foreign registration, so the hot key's action
    // never runs and the later handler sees it once.
    EXPECT_EQ(target.dispatch(keyDown(commandTwo)), HotKeyStatus::ok);
    time.runUntilIdle();
    EXPECT_EQ(presses, 0);
    ASSERT_EQ(laterHandler.size(), 1u);
    EXPECT_EQ(platform::fourCharText(laterHandler[0].signature), "somW");
    // Removed by hand so it is not still held when the next test lists this process's hot keys.
    platform::unregisterHotKey(windows.ref);
}

TEST_F(GlobalHotKeyTest, DestructionUnregistersAndDropsAPressOnItsWay) {
    int presses = 0;
    {
        GlobalHotKey hotKey(target, main);
        countPresses(hotKey, presses);
        hotKey.setShortcut(commandOne);
        // The press is dispatched and its action queued while the hot key is alive; the block ends
        // before the queue runs.
        target.dispatch(keyDown(commandOne));
    }
    // The queued action comes due only after destruction and must count nothing.
    time.runUntilIdle();
    EXPECT_EQ(presses, 0);
    EXPECT_TRUE(ownHotKeys().empty());
    // With no registration left, a key-down for the old shortcut is passed on.
    EXPECT_EQ(target.dispatch(keyDown(commandOne)), HotKeyStatus::eventNotHandled);
}

} // namespace
} // namespace kivo

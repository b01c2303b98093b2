/*
 * Tests hot-key registration and delivery on a temporary machine. registerHotKey, registerHotKeys
 * and replaceHotKeys return one outcome per request: a status, plus a reference when it succeeds.
 * hotKeyHolders lists who holds each combination: this process, a system reservation, or another
 * process run through kivo-sim. Delivery tests pass key events through the journal. pollJournal
 * queues presses on a HotKeyTarget's virtual main loop, and only runUntilIdle runs the handlers,
 * in the order they were installed.
 */
#include "platform/services/HotKeys.h"

#include "common/VirtualTime.h"
#include "platform/control/HotKeyControl.h"
#include "platform/core/Journal.h"
#include "support/TestSupport.h"
#include "support/ToolProcess.h"

#include <gtest/gtest.h>

#include <csignal>
#include <map>
#include <unistd.h>

namespace kivo::platform {
namespace {

// Key codes for the tests. Codes up to 127 are accepted, while 128 and above come back invalid.
constexpr std::uint32_t space = 49;
constexpr std::uint32_t keyA = 0;
// The identifier each request gets unless a test passes its own. Presses are logged as its four
// characters followed by its number, e.g. tEst7.
const HotKeyID testID{fourCharCode("tEst"), 7};

HotKeyRequest request(std::uint32_t keyCode, std::uint32_t modifiers, HotKeyID id = testID) {
    return {keyCode, modifiers, id};
}

// Unregisters what a test registered, also when it fails half-way.
class Registrations {
  public:
    // Withdraws every reference gathered by add in one call at scope exit, including after a
    // failed ASSERT returns early.
    ~Registrations() { unregisterHotKeys(refs_); }
    HotKeyOutcome add(const HotKeyRequest& request) {
        auto outcome = registerHotKey(request);
        // Only outcomes with a reference are kept, since refused or invalid requests have nothing
        // to withdraw.
        if (outcome.ref) refs_.push_back(outcome.ref);
        return outcome;
    }
    std::vector<HotKeyOutcome> add(const std::vector<HotKeyRequest>& requests) {
        auto outcomes = registerHotKeys(requests);
        for (const auto& outcome : outcomes)
            if (outcome.ref) refs_.push_back(outcome.ref);
        return outcomes;
    }

  private:
    std::vector<HotKeyRef> refs_;
};

// kivo-sim holding a combination as another application would, until it is killed.
class OtherProcessHolding {
  public:
    OtherProcessHolding(std::uint32_t keyCode, const std::string& flags)
        : sim_(test::simPath().string(), {"hotkey", "hold", std::to_string(keyCode), "--flags", flags}) {}
    // True once the sim's output contains Holding; from that point the combination is held.
    bool waitUntilHolding() { return sim_.readOutput("Holding").find("Holding") != std::string::npos; }
    // Ends it the way a crash does: no chance to unregister.
    void crash() {
        // SIGKILL gives the sim no chance to unregister. exitWithin then waits at most hangBound
        // for it to end.
        sim_.signal(SIGKILL);
        sim_.exitWithin(test::hangBound);
    }

  private:
    test::ToolProcess sim_;
};

TEST(HotKeys, ACombinationHasOneHolderUntilItIsUnregistered) {
    test::TempMachine machine;
    auto first = registerHotKey(request(space, hotKeyModifier::command));
    ASSERT_EQ(first.status, HotKeyStatus::ok);
    ASSERT_TRUE(first.ref);
    // Held by this process: a second registration, under any identifier, is refused.
    auto again = registerHotKey(request(space, hotKeyModifier::command, {fourCharCode("othr"), 1}));
    EXPECT_EQ(again.status, HotKeyStatus::alreadyExists);
    EXPECT_FALSE(again.ref);
    // Other modifiers make another combination; modifier bits outside the four do not.
    auto option = registerHotKey(request(space, hotKeyModifier::option));
    EXPECT_EQ(option.status, HotKeyStatus::ok);
    EXPECT_EQ(registerHotKey(request(space, hotKeyModifier::command | 0x1)).status, HotKeyStatus::alreadyExists);

    // There are two holders, space with command and space with option; the first entry is checked
    // field by field.
    auto holders = hotKeyHolders();
    ASSERT_EQ(holders.size(), 2u);
    EXPECT_EQ(holders[0].keyCode, space);
    EXPECT_EQ(holders[0].modifiers, hotKeyModifier::command);
    EXPECT_EQ(holders[0].pid, getpid());
    EXPECT_EQ(holders[0].id, testID);

    EXPECT_EQ(unregisterHotKey(first.ref), HotKeyStatus::ok);
    EXPECT_EQ(unregisterHotKey(first.ref), HotKeyStatus::invalid);
    auto afterwards = registerHotKey(request(space, hotKeyModifier::command));
    EXPECT_EQ(afterwards.status, HotKeyStatus::ok);
    unregisterHotKeys({afterwards.ref, option.ref});
    EXPECT_TRUE(hotKeyHolders().empty());
}

TEST(HotKeys, AKeyCodeTheKeyboardsLackIsInvalid) {
    test::TempMachine machine;
    // 128 is beyond the highest accepted key code, so no reference comes back. An empty reference
    // cannot be unregistered either.
    auto outcome = registerHotKey(request(128, 0));
    EXPECT_EQ(outcome.status, HotKeyStatus::invalid);
    EXPECT_FALSE(outcome.ref);
    EXPECT_EQ(unregisterHotKey(HotKeyRef{}), HotKeyStatus::invalid);
}

TEST(HotKeys, ACombinationTheSystemReservedAlreadyExistsUntilReleased) {
    test::TempMachine machine;
    // The sim reserves space with 0x100000, which its list prints as ⌘, the same combination as
    // hotKeyModifier::command below.
    auto reserved = test::runSim({"hotkey", "reserve", "49", "--flags", "0x100000"});
    ASSERT_EQ(reserved.status, 0) << reserved.err;
    Registrations registrations;
    EXPECT_EQ(registrations.add(request(space, hotKeyModifier::command)).status, HotKeyStatus::alreadyExists);
    auto listed = test::runSim({"hotkey", "list"});
    EXPECT_EQ(listed.out, "  key 49 ⌘ (flags 0x100000): reserved by the system\n");

    ASSERT_EQ(test::runSim({"hotkey", "release", "49", "--flags", "0x100000"}).status, 0);
    EXPECT_EQ(registrations.add(request(space, hotKeyModifier::command)).status, HotKeyStatus::ok);
    // The sim shows this process as the holder now.
    EXPECT_EQ(test::runSim({"hotkey", "list"}).out,
              "  key 49 ⌘ (flags 0x100000): process " + std::to_string(getpid()) + ", tEst 7\n");
    EXPECT_NE(test::runSim({"show"}).out.find("Hot keys\n  key 49 ⌘"), std::string::npos);
}

TEST(HotKeys, AnotherProcessHoldsItsCombinationUntilItIsGoneEvenWithoutUnregistering) {
    test::TempMachine machine;
    // The sim holds ⌃⌘A before this process asks for it, so the first add sees alreadyExists.
    OtherProcessHolding other(keyA, "0x140000"); // ⌃⌘A
    ASSERT_TRUE(other.waitUntilHolding());
    Registrations registrations;
    auto combination = request(keyA, hotKeyModifier::control | hotKeyModifier::command);
    EXPECT_EQ(registrations.add(combination).status, HotKeyStatus::alreadyExists);

    other.crash();
    EXPECT_EQ(registrations.add(combination).status, HotKeyStatus::ok);
    auto holders = hotKeyHolders();
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders[0].pid, getpid());
}

TEST(HotKeys, ABatchIsOneStateWriteWithAnOutcomePerRequest) {
    test::TempMachine machine;
    // Space with no modifiers is reserved first, so request 98 of the batch collides with it.
    ASSERT_TRUE(reserveHotKey(space, 0));
    test::StateWrites writes(machine.root(), "hotkeys");
    std::vector<HotKeyRequest> requests;
    const std::uint32_t modifiers[] = {hotKeyModifier::command, hotKeyModifier::shift, hotKeyModifier::option};
    // 98 requests numbered 1 to 98: i 0..39 are keys 0 to 39 under command, i 40..79 the same keys
    // under shift, and i 80..97 keys 0 to 17 under option.
    for (std::uint32_t i = 0; i < 98; ++i)
        requests.push_back(request(i % 40, modifiers[i / 40], {testID.signature, i + 1}));
    requests.push_back(request(space, 0));                   // reserved
    // Key 1 with command is also loop request i = 1, so this second request for it in the same
    // batch gets alreadyExists.
    requests.push_back(request(1, hotKeyModifier::command)); // the second request of that combination
    requests.push_back(request(130, 0));                     // no such key
    Registrations registrations;
    auto outcomes = registrations.add(requests);
    // StateWrites counts writes to the hotkeys state since it was built. The whole batch, refusals
    // included, is one write.
    EXPECT_EQ(writes.count(), 1);
    ASSERT_EQ(outcomes.size(), requests.size());
    for (std::size_t i = 0; i < 98; ++i) EXPECT_EQ(outcomes[i].status, HotKeyStatus::ok) << i;
    EXPECT_EQ(outcomes[98].status, HotKeyStatus::alreadyExists);
    EXPECT_EQ(outcomes[99].status, HotKeyStatus::alreadyExists);
    EXPECT_EQ(outcomes[100].status, HotKeyStatus::invalid);
    EXPECT_EQ(hotKeyHolders().size(), 99u);

    std::vector<HotKeyRef> refs;
    for (const auto& outcome : outcomes)
        if (outcome.ref) refs.push_back(outcome.ref);
    unregisterHotKeys(refs);
    EXPECT_EQ(writes.count(), 2);          // the withdrawal is one write too
    EXPECT_EQ(hotKeyHolders().size(), 1u); // the reservation
}

TEST(HotKeys, AReplacementWithdrawsTheOldSetAndRegistersTheNewInOneStateWrite) {
    test::TempMachine machine;
    std::vector<HotKeyRequest> first, second;
    // The first set is keys 0 to 97 under command, numbered 1 to 98. The second set is keys 49 to
    // 146, numbered 1000 to 1097.
    for (std::uint32_t i = 0; i < 98; ++i) {
        first.push_back(request(i, hotKeyModifier::command, {testID.signature, i + 1}));
        // The second set keeps keys 49 and up under new numbers and drops the others.
        second.push_back(request(i + 49, hotKeyModifier::command, {testID.signature, 1000 + i}));
    }
    std::vector<HotKeyRef> refs;
    for (const auto& outcome : registerHotKeys(first)) refs.push_back(outcome.ref);
    test::StateWrites writes(machine.root(), "hotkeys");
    // Keys 49 to 97 are in both sets but come back ok, not alreadyExists, because the old set is
    // withdrawn before the new one is registered.
    auto outcomes = replaceHotKeys(refs, second);
    EXPECT_EQ(writes.count(), 1);

    std::vector<HotKeyRef> now;
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        // Request i is key i + 49. It is ok up to key 127 (i = 78) and invalid from key 128 on, so
        // 79 references remain.
        EXPECT_EQ(outcomes[i].status, i + 49 <= 127 ? HotKeyStatus::ok : HotKeyStatus::invalid) << i;
        if (outcomes[i].ref) now.push_back(outcomes[i].ref);
    }
    std::map<std::uint32_t, std::uint32_t> numberByKey;
    for (const auto& holder : hotKeyHolders()) numberByKey[holder.keyCode] = holder.id.number;
    std::map<std::uint32_t, std::uint32_t> expected;
    // Key 49 maps to 1000 and key 127 to 1078. Each remaining key carries its number from the
    // second set, never from the first.
    for (std::uint32_t key = 49; key <= 127; ++key) expected[key] = 1000 + key - 49;
    EXPECT_EQ(numberByKey, expected);
    // The old references are gone: withdrawing them again changes nothing.
    EXPECT_EQ(unregisterHotKey(refs.front()), HotKeyStatus::invalid);
    unregisterHotKeys(now);
    EXPECT_TRUE(hotKeyHolders().empty());
}

InputEvent key(InputEventType type, std::uint32_t keyCode, std::uint64_t flags) {
    InputEvent event;
    event.type = type;
    event.flags = flags;
    event.setIntegerField(inputField::keyboardKeycode, keyCode);
    return event;
}

// A hot-key target on virtual time, with the presses its handlers got.
class HotKeyDelivery : public ::testing::Test {
  protected:
    // Hands what the journal gained to the target's main loop and runs it.
    void deliverJournal() {
        // pollJournal only queues presses on main; runUntilIdle then runs them, so handlers run on
        // the virtual main loop.
        pollJournal();
        main.runUntilIdle();
    }
    HotKeyTarget::Installation record(std::string name, HotKeyStatus answer) {
        // Each handler logs name:signature+number, e.g. first:tEst7, and returns the status it was
        // given. Resetting the returned Installation removes it, as later tests do.
        return target.installHandler([this, name, answer](const HotKeyPress& press) {
            presses.push_back(name + ":" + fourCharText(press.id.signature) + std::to_string(press.id.number));
            return answer;
        });
    }

    test::TempMachine machine;
    VirtualScheduler main;
    HotKeyTarget target{main};
    Registrations registrations;
    std::vector<std::string> presses;
};

TEST_F(HotKeyDelivery, AKeyDownOfARegisteredCombinationFromAnyProcessIsAPressOnTheMainLoop) {
    ASSERT_EQ(registrations.add(request(keyA, hotKeyModifier::command | hotKeyModifier::shift)).status,
              HotKeyStatus::ok);
    auto handler = record("first", HotKeyStatus::ok);

    // kivo-sim's key press (down and up) is one press; other flags such as caps lock do not matter.
    ASSERT_EQ(test::runSim({"input", "key", "0", "--flags", "0x130000"}).status, 0);
    pollJournal();
    EXPECT_TRUE(presses.empty()) << "delivered off the main loop";
    main.runUntilIdle();
    EXPECT_EQ(presses, (std::vector<std::string>{"first:tEst7"}));

    // What is not a press of it: other modifiers, another key, an auto-repeat, a key-up.
    presses.clear();
    auto repeat = key(InputEventType::keyDown, keyA, 0x120000);
    repeat.setIntegerField(inputField::keyboardAutorepeat, 1);
    // 0x100000 alone lacks shift, key 1 is another key, the repeat carries keyboardAutorepeat, and
    // the key-up is not a key-down. All four go straight into the journal.
    for (const auto& event : {key(InputEventType::keyDown, keyA, 0x100000), key(InputEventType::keyDown, 1, 0x120000),
                              repeat, key(InputEventType::keyUp, keyA, 0x120000)})
        postJournalEvent(event.journalType(), event.toJSON());
    deliverJournal();
    EXPECT_TRUE(presses.empty());

    // An event this process posts through its taps presses it too.
    postInputEvent(key(InputEventType::keyDown, keyA, 0x120000));
    // The tapped event reaches the journal at no known moment, so this keeps polling and running
    // main until a press appears or waitUntil gives up.
    ASSERT_TRUE(test::waitUntil([&] {
        pollJournal();
        main.runUntilIdle();
        return !presses.empty();
    }));
    EXPECT_EQ(presses, (std::vector<std::string>{"first:tEst7"}));
}

TEST_F(HotKeyDelivery, HandlersAreAskedInOrderUntilOneTakesThePress) {
    ASSERT_EQ(registrations.add(request(space, hotKeyModifier::control)).status, HotKeyStatus::ok);
    auto passing = record("passing", HotKeyStatus::eventNotHandled);
    auto taking = record("taking", HotKeyStatus::ok);
    auto last = record("last", HotKeyStatus::ok);
    auto press = key(InputEventType::keyDown, space, 0x40000);

    // dispatch goes straight to the handlers without the journal: passing declines, taking takes
    // the press, and last is never asked.
    EXPECT_EQ(target.dispatch(press), HotKeyStatus::ok);
    EXPECT_EQ(presses, (std::vector<std::string>{"passing:tEst7", "taking:tEst7"}));

    presses.clear();
    taking.reset();
    EXPECT_EQ(target.dispatch(press), HotKeyStatus::ok);
    EXPECT_EQ(presses, (std::vector<std::string>{"passing:tEst7", "last:tEst7"}));

    presses.clear();
    last.reset();
    EXPECT_EQ(target.dispatch(press), HotKeyStatus::eventNotHandled);
    EXPECT_EQ(presses, (std::vector<std::string>{"passing:tEst7"}));
}

TEST_F(HotKeyDelivery, AnUnregisteredCombinationAndAPressOnItsWayAfterRemovalReachNoHandler) {
    auto outcome = registrations.add(request(space, 0));
    ASSERT_EQ(outcome.status, HotKeyStatus::ok);
    auto handler = record("handler", HotKeyStatus::ok);
    ASSERT_EQ(test::runSim({"input", "key", "49"}).status, 0);
    pollJournal();
    // The press is already queued on main when the handler is removed, and running main must not
    // call it.
    handler.reset(); // the press is on the main loop already
    main.runUntilIdle();
    EXPECT_TRUE(presses.empty());

    handler = record("handler", HotKeyStatus::ok);
    // After unregistering, a press of the same key is not turned into a hot-key press at all.
    ASSERT_EQ(unregisterHotKey(outcome.ref), HotKeyStatus::ok);
    ASSERT_EQ(test::runSim({"input", "key", "49"}).status, 0);
    deliverJournal();
    EXPECT_TRUE(presses.empty());
}

} // namespace
} // namespace kivo::platform

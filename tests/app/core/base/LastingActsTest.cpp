#include "core/base/LastingActs.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kivo {
namespace {

// One kind's store and machine: whether its file holds the record, whether it takes writes, and how often
// the act was made and undone.
struct Machine {
    bool onRecord = false;
    bool writable = true;
    int acts = 0;
    int undos = 0;
    int takenBack = 0;
};

LastingActEntry entryFor(LastingAct kind, Machine& machine, std::weak_ptr<void> owner = {}) {
    return {
        .kind = kind,
        .device = "device-of-" + std::string(lastingActName(kind)),
        .held = [&machine] { return machine.onRecord; },
        .store =
            [&machine] {
                if (machine.writable) machine.onRecord = true;
                return machine.writable;
            },
        .undo = [&machine](const std::string&) { ++machine.undos; },
        .takeBack = [&machine] { ++machine.takenBack; },
        .owner = std::move(owner),
    };
}

// What another process or a fault does to the store after the act, and what the ledger must then do.
struct Situation {
    const char* name;
    void (*happen)(Machine&);
    void (*read)(LastingActs&);
    bool stillHeld;
    bool onRecordAfter;
    int undos;
};

const Situation situations[] = {
    {"record deleted by another process", [](Machine& m) { m.onRecord = false; },
     [](LastingActs& l) { l.storeWasRead(); }, true, true, 0},
    {"older copy put back while writes fail",
     [](Machine& m) {
         m.onRecord = false;
         m.writable = false;
     },
     [](LastingActs& l) { l.storeWasRead(); }, false, false, 1},
    {"quit with the record on file", [](Machine&) {}, [](LastingActs& l) { l.undoAtQuit(); }, true, true, 0},
    {"quit with the record lost and writes failing",
     [](Machine& m) {
         m.onRecord = false;
         m.writable = false;
     },
     [](LastingActs& l) { l.undoAtQuit(); }, false, false, 1},
};

// Every kind the ledger lists goes through every situation: a kind added later is in the table by construction.
TEST(LastingActs, EveryKindIsStoredAgainWhereItsFileLacksItAndUndoneAtOnceWhereItCannotBe) {
    for (auto kind : lastingActKinds)
        for (const auto& situation : situations) {
            SCOPED_TRACE(std::string(lastingActName(kind)) + ": " + situation.name);
            LastingActs ledger;
            Machine machine;
            ASSERT_TRUE(ledger.recordThenAct(entryFor(kind, machine), [&] { ++machine.acts; }));
            ASSERT_TRUE(machine.onRecord);
            ASSERT_EQ(machine.acts, 1);
            ASSERT_TRUE(ledger.holds(kind, entryFor(kind, machine).device));
            situation.happen(machine);
            situation.read(ledger);
            EXPECT_EQ(ledger.holds(kind, entryFor(kind, machine).device), situation.stillHeld);
            EXPECT_EQ(machine.onRecord, situation.onRecordAfter);
            EXPECT_EQ(machine.undos, situation.undos);
            // Undone once: a later read finds nothing left to undo.
            ledger.storeWasRead();
            EXPECT_EQ(machine.undos, situation.undos);
        }
}

// A record the store does not take: the act is not made, what the store held in memory is taken back, and
// nothing of it is in the ledger to store or undo later.
TEST(LastingActs, AnActWhoseRecordCannotBeStoredIsNotMade) {
    for (auto kind : lastingActKinds) {
        SCOPED_TRACE(lastingActName(kind));
        LastingActs ledger;
        Machine machine{.writable = false};
        EXPECT_FALSE(ledger.recordThenAct(entryFor(kind, machine), [&] { ++machine.acts; }));
        EXPECT_EQ(machine.acts, 0);
        EXPECT_EQ(machine.takenBack, 1);
        EXPECT_FALSE(ledger.holds(kind, entryFor(kind, machine).device));
        ledger.undoAtQuit();
        EXPECT_EQ(machine.undos, 0);
    }
}

// kivo's memory of its own act counts until the act ends; an act that threw was not made; an entry whose owner
// has gone is never called again.
TEST(LastingActs, AnEntryLastsFromItsActUntilItEndsOrItsOwnerGoes) {
    auto kind = LastingAct::systemSleepDisabled;
    LastingActs ledger;
    Machine machine;
    ASSERT_TRUE(ledger.recordThenAct(entryFor(kind, machine), [] {}));
    machine.onRecord = false;
    EXPECT_TRUE(ledger.holds(kind, entryFor(kind, machine).device)) << "whatever the file says";
    ledger.ended(kind, entryFor(kind, machine).device);
    machine.writable = false;
    ledger.storeWasRead();
    EXPECT_EQ(machine.undos, 0);

    EXPECT_THROW((void)ledger.recordThenAct(entryFor(kind, machine = {}), [] { throw std::runtime_error("no"); }),
                 std::runtime_error);
    EXPECT_FALSE(ledger.holds(kind, entryFor(kind, machine).device));

    auto owner = std::make_shared<int>(0);
    ASSERT_TRUE(ledger.recordThenAct(entryFor(kind, machine = {}, owner), [] {}));
    owner.reset();
    EXPECT_FALSE(ledger.holds(kind, entryFor(kind, machine).device));
    machine.onRecord = false;
    machine.writable = false;
    ledger.undoAtQuit();
    EXPECT_EQ(machine.undos, 0);
}

// A record is kept by its device; the act is undone where the device is now (a monitor replugged under another
// ID), and sent nowhere while it cannot be told which device that is, as another may have the address.
TEST(LastingActs, AnActIsUndoneWhereItsDeviceIsNow) {
    for (const auto& now : {std::optional<std::string>("where it is now"), std::optional<std::string>()})
        for (auto kind : lastingActKinds) {
            SCOPED_TRACE(std::string(lastingActName(kind)) + (now ? ", found" : ", not found"));
            LastingActs ledger;
            Machine machine;
            std::vector<std::string> undoneAt, asked;
            auto entry = entryFor(kind, machine);
            entry.undo = [&](const std::string& at) { undoneAt.push_back(at); };
            entry.locate = [&](const std::string& device) {
                asked.push_back(device);
                return now;
            };
            const auto device = entry.device;
            ASSERT_TRUE(ledger.recordThenAct(std::move(entry), [] {}));
            machine.onRecord = false;
            machine.writable = false;
            ledger.storeWasRead();
            EXPECT_EQ(asked, std::vector<std::string>{device});
            EXPECT_EQ(undoneAt, now ? std::vector<std::string>{*now} : std::vector<std::string>{});
            EXPECT_FALSE(ledger.holds(kind, device));
        }
}

} // namespace
} // namespace kivo

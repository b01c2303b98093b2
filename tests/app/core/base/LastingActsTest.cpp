#include "core/base/LastingActs.h"
#include "platform/control/FileFaults.h"
#include "platform/core/StateStore.h"
#include "support/TestSupport.h"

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
        .domain = "com.kivokit.app",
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
    test::TempMachine root;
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
    test::TempMachine root;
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
    test::TempMachine root;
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
    test::TempMachine root;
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

// The record of a kind as its keys keep it in the real settings: each key it names, in the settings' domain or
// its sibling, holds the record's value.
struct SettingsRecord {
    LastingAct kind;
    std::string domain = "com.kivokit.app";
    int value = 1;
    int undos = 0;

    platform::UserDefaults storeOf(const LastingActRecordKey& key) const {
        return platform::UserDefaults(domain + std::string(key.domainSuffix));
    }
    bool write() {
        bool stored = true;
        for (const auto& key : lastingActRecordKeys(kind))
            stored = storeOf(key).set(std::string(key.key), platform::DefaultValue::integer(value)) && stored;
        return stored;
    }
    bool shown() const {
        for (const auto& key : lastingActRecordKeys(kind))
            if (storeOf(key).integer(std::string(key.key)) != value) return false;
        return true;
    }
    bool inFile() const {
        for (const auto& key : lastingActRecordKeys(kind)) {
            const auto state = platform::readState("defaults/" + domain + std::string(key.domainSuffix));
            if (state.value(std::string(key.key), nlohmann::json()) != platform::DefaultValue::integer(value).toJSON())
                return false;
        }
        return true;
    }
    void refuseWrites(const std::filesystem::path& root) const {
        for (const auto& key : lastingActRecordKeys(kind))
            platform::setFileFault(
                root, {domain + std::string(key.domainSuffix) + ".json", FileOperation::write, ENOSPC, std::nullopt});
    }
    LastingActEntry entry() {
        return {
            .kind = kind,
            .device = "device",
            .domain = domain,
            .held = [this] { return shown(); },
            .store = [this] { return write(); },
            .undo = [this](const std::string&) { ++undos; },
        };
    }
};

// A record the settings show but hold in memory only (written again while the file refuses writes) is not on
// record: a crash loses it. At a read of the store and at the quit, the ledger stores it once the file takes it,
// and undoes the act while it does not, whichever kind it is.
TEST(LastingActs, ARecordTheSettingsShowButTheFileRefusedIsStoredAgainOrItsActUndone) {
    const std::pair<const char*, void (*)(LastingActs&)> moments[] = {
        {"a read of the store", [](LastingActs& l) { l.storeWasRead(); }},
        {"the quit", [](LastingActs& l) { l.undoAtQuit(); }},
    };
    for (auto kind : lastingActKinds)
        for (const auto& [moment, reach] : moments)
            for (const bool fileTakesItThen : {false, true}) {
                SCOPED_TRACE(std::string(lastingActName(kind)) + " at " + moment +
                             (fileTakesItThen ? ", the file taking writes again" : ", writes still refused"));
                test::TempMachine machine;
                LastingActs ledger;
                SettingsRecord record{.kind = kind};
                ASSERT_TRUE(ledger.recordThenAct(record.entry(), [] {}));
                ASSERT_TRUE(record.inFile());

                record.refuseWrites(machine.root());
                record.value = 2;
                ASSERT_FALSE(record.write());
                ASSERT_TRUE(record.shown());
                ASSERT_FALSE(record.inFile());
                if (fileTakesItThen) platform::clearFileFaults(machine.root());

                reach(ledger);
                EXPECT_EQ(record.undos, fileTakesItThen ? 0 : 1);
                EXPECT_EQ(ledger.holds(kind, "device"), fileTakesItThen);
                EXPECT_EQ(record.inFile(), fileTakesItThen);
            }
}

} // namespace
} // namespace kivo

/*
 * Tests kivo-sim's command-line contract and the journal it posts to. The areas covered are exit
 * statuses and messages, refusal of path-like domain and account names, the sections of show,
 * reset, damaged machine files, the wait and batch verbs, concurrent writers, and journal
 * subscriptions. The simulator runs as a child process while the test reads the same machine root
 * in this process, so results pass between them through files. Subscriptions deliver on the
 * WorkQueue they are given. The tests call pollJournal so the watcher reads new entries, then call
 * runSync with an empty task before checking what was delivered.
 */
#include "platform/core/Journal.h"
#include "platform/core/Machine.h"
#include "platform/core/Paths.h"
#include "platform/core/StateStore.h"
#include "platform/services/EventTaps.h"
#include "platform/services/InputState.h"
#include "platform/services/UserDefaults.h"
#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include "common/Queues.h"

#include <gtest/gtest.h>

#include <fstream>
#include <future>
#include <mutex>
#include <set>

namespace kivo::platform {
namespace {

// When the file cannot be opened, the stream fails and the iterators compare equal at once, giving
// an empty string.
std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(Sim, VerbsAnswerWithTheirExitStatuses) {
    test::TempMachine machine;
    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string out; // a part of standard output
    };
    for (const Case& c : std::vector<Case>{
             {{}, 2, ""},
             {{"help"}, 0, "Usage: kivo-sim"},
             {{"no-such-verb"}, 2, ""},
             {{"show"}, 0, "Permissions"},
             {{"show", "extra"}, 2, ""},
             {{"reset", "--bogus"}, 2, ""},
             {{"reset", "--empty", "again"}, 2, ""},
             {{"defaults", "write", "kivo.sim.test", "level", "-int", "7"}, 0, ""},
             {{"defaults", "read", "kivo.sim.test", "level"}, 0, "7"},
             {{"defaults", "write", "kivo.sim.test", "level", "-int", "seven"}, 2, ""},
             {{"defaults", "delete", "kivo.sim.test", "level"}, 0, ""},
             {{"defaults", "read", "kivo.sim.test", "level"}, 1, ""},
             {{"defaults", "delete", "kivo.sim.test", "level"}, 1, ""},
             {{"defaults", "frobnicate"}, 2, ""},
         }) {
        auto result = test::runSim(c.arguments);
        // Labels a failure with the first argument and the argument count, or "(none)" for an
        // empty command line.
        std::string shown = c.arguments.empty() ? "(none)" : c.arguments[0] + " …" + std::to_string(c.arguments.size());
        EXPECT_EQ(result.status, c.status) << shown << "\n" << result.err;
        // An empty expected fragment is found in any output, so those cases check only the status.
        EXPECT_NE(result.out.find(c.out), std::string::npos) << shown << "\n" << result.out;
        // Every failing case must explain itself on standard error.
        if (c.status != 0) {
            EXPECT_FALSE(result.err.empty()) << shown;
        }
    }
}

TEST(Sim, ADefaultsDomainIsANameNeverAPath) {
    test::TempMachine machine;
    const auto fakeDefaults = machine.root() / "fs/usr/bin/defaults";
    // The domains cover parent and current directory names, a slash, an absolute path and an empty
    // name. Each is refused with status 2 and the same exact message, both by kivo-sim and by the
    // machine's own defaults tool under fs/usr/bin.
    for (const std::string domain : {"../../x", "..", ".", "a/b", "/tmp/kivo-sim-domain", ""}) {
        for (const auto& verb : std::vector<std::vector<std::string>>{
                 {"write", domain, "key", "-int", "1"}, {"read", domain}, {"delete", domain, "key"}}) {
            std::vector<std::string> simArguments = {"defaults"};
            simArguments.insert(simArguments.end(), verb.begin(), verb.end());
            for (const auto& result : {test::runSim(simArguments), test::runProcess(fakeDefaults, verb)}) {
                EXPECT_EQ(result.status, 2) << domain << " " << verb[0];
                EXPECT_EQ(result.err, "Invalid domain name \"" + domain + "\": a domain is a name, not a path\n");
            }
        }
    }
    // No refused domain created a file outside the machine, under a subdirectory, or at the
    // absolute path.
    EXPECT_FALSE(std::filesystem::exists(machine.root().parent_path() / "x.json"));
    EXPECT_FALSE(std::filesystem::exists(machine.root() / "defaults/a"));
    EXPECT_FALSE(std::filesystem::exists("/tmp/kivo-sim-domain.json"));
    // An account is a name in the same way.
    for (const std::string account : {"..", ".", "a/b", ""})
        EXPECT_EQ(test::runSim({"machine", "user", account}).status, 1) << account;
    EXPECT_EQ(userAccountName(), defaultUserAccountName);
}

TEST(Sim, ShowOnAFreshDefaultMachinePrintsEveryPartOfIt) {
    test::TempMachine machine;
    auto result = test::runSim({"show"});
    ASSERT_EQ(result.status, 0) << result.err;
    // Each section: its title line, then at least one indented line of content.
    for (const std::string title : {"System", "Displays", "Screens", "HID devices", "Input sources",
                                    "Running applications", "Power", "Permissions", "Login items"}) {
        auto at = result.out.find("\n" + title + "\n");
        ASSERT_NE(at, std::string::npos) << title << "\n" << result.out;
        // The content starts after the newline, the title and the next newline. It must begin with
        // the two-space indent and must not be "(none)".
        auto content = at + title.size() + 2;
        EXPECT_EQ(result.out.compare(content, 2, "  "), 0) << title << "\n" << result.out;
        EXPECT_NE(result.out.compare(content, 8, "  (none)"), 0) << title;
    }
}

TEST(Sim, ResetRecreatesTheDefaultOrAnEmptyMachine) {
    test::TempMachine machine;
    auto empty = test::runSim({"reset", "--empty"});
    ASSERT_EQ(empty.status, 0) << empty.err;
    // reset --empty prints the machine root it recreated.
    EXPECT_NE(empty.out.find(machine.root().string()), std::string::npos);
    // Reading with the opposite default shows the key is present with that value, not merely
    // absent; 637 does the same after a default reset.
    EXPECT_FALSE(readState("permissions").value("accessibility", true));
    ASSERT_EQ(test::runSim({"reset"}).status, 0);
    EXPECT_TRUE(readState("permissions").value("accessibility", false));
}

TEST(Sim, AHandDamagedMachineFileGivesOneLineNamingItAndStaysAsItWasOrIsKeptAside) {
    test::TempMachine machine;
    // Damages the permissions file by hand. show must exit 1 with a single line naming the file
    // and leave the damaged bytes untouched.
    auto file = stateFile(machine.root(), "permissions");
    const std::string damaged = "{\"accessibility\": tru";
    std::ofstream(file) << damaged;
    auto result = test::runSim({"show"});
    EXPECT_EQ(result.status, 1);
    EXPECT_NE(result.err.find(file.string()), std::string::npos) << result.err;
    ASSERT_FALSE(result.err.empty());
    // The only newline in the message is its final one.
    EXPECT_EQ(result.err.find('\n'), result.err.size() - 1) << result.err;
    EXPECT_EQ(fileText(file), damaged);

    auto defaultsFile = machine.root() / "defaults" / "kivo.sim.damaged.json";
    std::filesystem::create_directories(defaultsFile.parent_path());
    std::ofstream(defaultsFile) << "[1,";
    // A damaged defaults domain is no reason to refuse a write: its bytes are kept aside, and the one
    // line says where.
    auto write = test::runSim({"defaults", "write", "kivo.sim.damaged", "key", "-bool", "true"});
    // The damaged bytes are kept beside the original under the same name plus ".damaged".
    const auto kept = defaultsFile.string() + ".damaged";
    EXPECT_EQ(write.status, 0);
    EXPECT_EQ(write.err, "kivo-sim: The user defaults file " + defaultsFile.string() + " was damaged; it was kept as " +
                             kept + "\n");
    EXPECT_EQ(fileText(kept), "[1,");
    // The write went into a fresh domain file, so reading the key back gives the new value.
    EXPECT_EQ(test::runSim({"defaults", "read", "kivo.sim.damaged", "key"}).out, "true\n");
}

TEST(Sim, WaitRepeatsAReadBackUntilALineMatchesOrFailsAfterItsTimeOut) {
    test::TempMachine machine;
    // The wait starts first, on another thread, and keeps re-running show until a line matches the
    // regular expression. The plug below makes a line match, and --timeout 30 bounds the wait.
    auto waiting = std::async(std::launch::async, [] {
        return test::runSim({"wait", "--timeout", "30", "^\\s+Display \\d+ \"Desk Monitor\"", "show"});
    });
    ASSERT_EQ(test::runSim({"display", "plug", "--name", "Desk Monitor", "--serial", "42"}).status, 0);
    auto plugged = waiting.get();
    EXPECT_EQ(plugged.status, 0) << plugged.err;
    EXPECT_NE(plugged.out.find("\"Desk Monitor\""), std::string::npos) << plugged.out;
    // Only the last matching line is printed.
    EXPECT_EQ(plugged.out.find('\n'), plugged.out.size() - 1) << "only the last matching line\n" << plugged.out;

    struct Case {
        std::vector<std::string> arguments;
        int status;
        std::string err; // a part of standard error
    };
    for (const Case& c : std::vector<Case>{
             {{"wait", "--timeout", "0.2", "No such line", "show"},
              1,
              "kivo-sim wait: no line of \"show\" matched \"No such line\" after 0.2 s"},
             {{"wait", "--absent", "No such line", "show"}, 0, ""},
             {{"wait", "--timeout", "0.2", "--absent", "Desk Monitor", "show"}, 1, "still matches"},
             {{"wait", "--timeout", "0.2", "frame", "window", "get", "99999"}, 1, "99999"},
             {{"wait", "Desk", "display", "plug"}, 2, "wait reads back with"},
             {{"wait", "Desk", "events", "--follow"}, 2, "wait reads back with"},
             {{"wait", "(", "show"}, 2, "not a regular expression"},
             {{"wait", "--timeout", "0", "x", "show"}, 2, "--timeout"},
             {{"wait", "show"}, 2, "wait takes"},
         }) {
        auto result = test::runSim(c.arguments);
        EXPECT_EQ(result.status, c.status) << c.arguments[3] << "\n" << result.err;
        EXPECT_NE(result.err.find(c.err), std::string::npos) << result.err;
    }
}

TEST(Sim, ABatchRunsItsLinesInOrderInOneProcessAndStopsAtTheFirstThatFails) {
    test::TempMachine machine;
    test::JournalReader journal;
    // The lines are fed to batch on standard input, with a 60-second limit on the run.
    auto batch = [](const std::string& lines) {
        return test::runProcess(test::simPath(), {"batch"},
                                {.input = lines, .environment = {}, .timeout = std::chrono::seconds(60)});
    };
    // Comment lines starting with #, blank lines, a leading tab and repeated spaces are all
    // accepted. A quoted argument keeps its inner double space, as 738 checks.
    auto run = batch("# a flick with ⌃⌥ held\n"
                     "input flags 0xC0000\n"
                     "\tinput   move 300,200 --count 3\n"
                     "\n"
                     "input flags 0\n"
                     "window add com.example.notes \"Two  words\" 10,20,300,200\n"
                     "menu-bar press com.example.notes \"Keep Awake\"\n");
    ASSERT_EQ(run.status, 0) << run.err;
    EXPECT_NE(run.out.find("Pressed \"Keep Awake\""), std::string::npos) << run.out;
    std::vector<std::string> seen;
    std::set<int> posters;
    for (const auto& event : journal.events()) {
        if (event.type.starts_with("input.")) {
            auto input = InputEvent::fromJSON(event.data);
            seen.push_back(std::to_string(static_cast<int>(input.type)) + " " + std::to_string(input.flags) + " " +
                           std::to_string(input.x) + "," + std::to_string(input.y));
        } else if (event.type == "menu-bar.pressed") {
            seen.push_back("pressed " + event.data.value("label", ""));
        } else {
            continue;
        }
        posters.insert(event.pid);
    }
    // 0xC0000 is 786432 in decimal. The three moves at 300,200 carry those held flags, and the
    // later flags 0 event is posted at the pointer position left by the moves.
    const std::string moved =
        std::to_string(static_cast<int>(InputEventType::mouseMoved)) + " 786432 300.000000,200.000000";
    const std::string flags = std::to_string(static_cast<int>(InputEventType::flagsChanged));
    EXPECT_EQ(seen, (std::vector<std::string>{flags + " 786432 0.000000,0.000000", moved, moved, moved,
                                              flags + " 0 300.000000,200.000000", "pressed Keep Awake"}));
    // Every event came from the same pid, so the whole batch ran in one process.
    EXPECT_EQ(posters.size(), 1u) << "one process";
    auto added = readState("workspace")["windows"][0];
    EXPECT_EQ(added["title"], "Two  words");

    struct Case {
        std::string lines;
        int status;
        std::string err; // standard error, whole
    };
    for (const Case& c : std::vector<Case>{
             {"input flags 0x40000\nwindow get 99999\ninput flags 0x80000\n", 1,
              "kivo-sim batch: line 2: no window 99999\n"},
             {"\nsnooze\n", 2, "kivo-sim batch: line 2: unknown verb \"snooze\"\n"},
             {"batch\n", 2, "kivo-sim batch: line 1: unknown verb \"batch\"\n"},
             {"input move 1\n", 2, "kivo-sim batch: line 1: input: input move takes X,Y in points\n"},
             {"menu-bar press com.example.notes \"Keep\n", 2, "kivo-sim batch: line 1: a quote is not closed\n"},
         }) {
        auto failed = batch(c.lines);
        EXPECT_EQ(failed.status, c.status) << c.lines;
        EXPECT_EQ(failed.err, c.err) << c.lines;
    }
    // The first case stopped at its failing line: the keys it would have held next are not held.
    EXPECT_EQ(readInputState().flags, 0x40000u);
    // batch takes no arguments of its own.
    EXPECT_EQ(test::runSim({"batch", "extra"}).status, 2);
}

TEST(Sim, TwoProcessesChangingOneMachineAtOnceLoseNoUpdate) {
    test::TempMachine machine;
    test::TempFolder folder;
    constexpr int writesPerProcess = 15;
    // Each process writes 15 distinct keys prefixed with its argument and exits on the first
    // failed write.
    auto script = folder.write("writer.sh",
                               "#!/bin/sh\n"
                               "i=0\n"
                               "while [ $i -lt " +
                                   std::to_string(writesPerProcess) +
                                   " ]; do\n"
                                   "  \"" KIVO_SIM_PATH "\" defaults write kivo.sim.race \"$1-$i\" -int $i || exit 1\n"
                                   "  i=$((i + 1))\n"
                                   "done\n",
                               0755);
    auto first = std::async(std::launch::async, [&] { return test::runProcess(script, {"a"}); });
    auto second = std::async(std::launch::async, [&] { return test::runProcess(script, {"b"}); });
    auto a = first.get();
    auto b = second.get();
    ASSERT_EQ(a.status, 0) << a.err;
    ASSERT_EQ(b.status, 0) << b.err;
    auto values = UserDefaults("kivo.sim.race").all();
    // Exactly 30 keys means neither process overwrote the other's keys while writing its own.
    EXPECT_EQ(values.size(), 2u * writesPerProcess);
    for (const char* prefix : {"a-", "b-"})
        for (int i = 0; i < writesPerProcess; ++i)
            EXPECT_EQ(UserDefaults("kivo.sim.race").integer(prefix + std::to_string(i)), i) << prefix << i;
}

TEST(Journal, EventsOfAnotherProcessAreDeliveredOnTheObserversScheduler) {
    test::TempMachine machine;
    WorkQueue queue("kivo.journal-t", 1);
    std::mutex mutex;
    std::vector<std::pair<JournalEvent, std::string>> received;
    auto subscription = subscribeJournal("input.key", queue, [&](const JournalEvent& event) {
        char name[32] = {};
        // The callback records the name of the thread it runs on; "kivo.journal-t" fits within
        // Linux's 16-byte thread-name limit.
        pthread_getname_np(pthread_self(), name, sizeof name);
        std::lock_guard lock(mutex);
        received.emplace_back(event, name);
    });
    auto sim = test::runSim({"input", "key", "12"});
    ASSERT_EQ(sim.status, 0) << sim.err;
    ASSERT_TRUE(test::waitUntil([&] {
        std::lock_guard lock(mutex);
        // One key command posts two input.key events, so the wait is for both.
        return received.size() == 2;
    }));
    std::lock_guard lock(mutex);
    for (const auto& [event, thread] : received) {
        EXPECT_EQ(event.type, "input.key");
        EXPECT_NE(event.pid, static_cast<int>(getpid()));
        // The key number given on the command line appears in field "9" of both events, and both
        // come from the simulator's pid.
        EXPECT_EQ(event.data["fields"]["9"], 12);
        EXPECT_EQ(thread, "kivo.journal-t");
    }
    EXPECT_EQ(received[0].first.data["type"], 10); // down, then up
    EXPECT_EQ(received[1].first.data["type"], 11);
}

TEST(Journal, ASubscriptionGetsOnlyEventsAppendedAfterIt) {
    test::TempMachine machine;
    WorkQueue queue("kivo.journal-t", 1);
    // The machine's watcher exists and has read the journal up to here.
    auto first = subscribeJournal("", queue, [](const JournalEvent&) {});
    pollJournal();
    // Twenty rounds give a race between posting and subscribing more chances to show.
    for (int round = 0; round < 20; ++round) {
        // Appended before the subscription, and not yet read by the watcher.
        postJournalEvent("test.before");
        std::mutex mutex;
        std::vector<std::string> types;
        auto subscription = subscribeJournal("test.", queue, [&](const JournalEvent& event) {
            std::lock_guard lock(mutex);
            types.push_back(event.type);
        });
        postJournalEvent("test.after");
        pollJournal();
        // The empty runSync follows any queued deliveries. Resetting the subscription before
        // taking the lock stops the callback from touching types afterwards.
        queue.runSync([] {});
        subscription.reset();
        std::lock_guard lock(mutex);
        EXPECT_EQ(types, std::vector<std::string>{"test.after"}) << round;
    }
}

TEST(Journal, AnEndedSubscriptionDeliversNothingMore) {
    test::TempMachine machine;
    WorkQueue queue("kivo.journal-t", 1);
    std::atomic<int> count{0};
    auto subscription = subscribeJournal("", queue, [&](const JournalEvent&) { ++count; });
    postJournalEvent("test.one");
    pollJournal();
    ASSERT_TRUE(test::waitUntil([&] { return count == 1; }));
    // After reset, test.two is polled and the queue is flushed, yet the count stays at 1.
    subscription.reset();
    postJournalEvent("test.two");
    pollJournal();
    queue.runSync([] {});
    EXPECT_EQ(count, 1);
}

} // namespace
} // namespace kivo::platform

namespace kivo::platform {
namespace {
TEST(InputSim, BrightnessKeysArePostedAsSystemDefinedAuxiliaryButtonEvents) {
    struct Case {
        std::vector<std::string> arguments;
        // Field 149 of each event in order, and the flags every event carries.
        std::vector<std::int64_t> data;
        std::uint64_t flags;
    };
    // Without --down or --up, each key posts two events. --down keeps only the first of the pair,
    // repeated by --repeat, --up keeps only the second, and --fine puts the same flags on every
    // event.
    const Case cases[] = {
        {{"up"}, {0x20A00, 0x20B00}, 0},
        {{"down", "--fine"}, {0x30A00, 0x30B00}, 0xA0000},
        {{"up", "--down", "--repeat", "3"}, {0x20A00, 0x20A00, 0x20A00}, 0},
        {{"down", "--up"}, {0x30B00}, 0},
    };
    for (const auto& c : cases) {
        // A fresh machine for each case keeps the reader's events to that case alone.
        test::TempMachine machine;
        test::JournalReader journal;
        std::vector<std::string> arguments{"input", "brightness"};
        arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
        auto sim = test::runSim(arguments);
        ASSERT_EQ(sim.status, 0) << sim.err;
        std::vector<std::int64_t> data;
        for (const auto& event : journal.events("input.system")) {
            auto input = InputEvent::fromJSON(event.data);
            EXPECT_EQ(input.type, InputEventType::systemDefined);
            EXPECT_EQ(input.integerField(99), 8);
            EXPECT_EQ(input.flags, c.flags);
            data.push_back(input.integerField(149));
        }
        EXPECT_EQ(data, c.data) << c.arguments[0];
    }
    test::TempMachine machine;
    // An unknown direction and a repeat count of 0 are usage errors.
    for (const std::vector<std::string>& wrong :
         {std::vector<std::string>{"input", "brightness", "left"}, {"input", "brightness", "up", "--repeat", "0"}})
        EXPECT_EQ(test::runSim(wrong).status, 2) << wrong[2];
}
} // namespace
} // namespace kivo::platform

/*
 * Tests `UserDefaults`, which keeps each domain as a JSON state file on a `TempMachine`: how typed
 * values round trip and convert, how observers are told, and what happens when the file is
 * damaged, unreadable, locked or refuses a write. Faults are switched on with `setFileFault` or a
 * `HeldStateLock` before a read or write, and off with `clearFileFaults` or `release`; then
 * `synchronize` or `reread` is called. Meanwhile changes wait in memory and `health()` reports
 * unreadable, unsaved, damaged or kept-aside states. A damaged file is moved to `.damaged` (then
 * `.damaged-2`) on the next write. When the file reads again, held changes merge with it by the
 * shape each key declares.
 */
#include "platform/services/UserDefaults.h"
#include "platform/control/FileFaults.h"
#include "platform/core/StateStore.h"
#include "platform/services/StoredMerge.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <fstream>
#include <limits>
#include <optional>
#include <sys/stat.h>
#include <thread>

namespace kivo::platform {
namespace {

TEST(UserDefaults, EveryTypeRoundTripsAndAWrongTypeReadsAsAbsent) {
    test::TempMachine machine;
    UserDefaults defaults("com.kivokit.test");
    // One value of each type, including nested array and dictionary values and a NaN real.
    std::vector<std::pair<std::string, DefaultValue>> values = {
        {"b", DefaultValue::boolean(true)},
        {"i", DefaultValue::integer(-3)},
        {"d", DefaultValue::real(0.25)},
        {"f", DefaultValue::float32(1.5f)},
        {"s", DefaultValue::string("light")},
        {"data", DefaultValue::data({0x00, 0xAC, 0xFF})},
        {"a", DefaultValue::array({DefaultValue::integer(1), DefaultValue::string("x")})},
        {"dict", DefaultValue::dictionary({{"k", DefaultValue::boolean(false)}})},
        {"nan", DefaultValue::real(std::nan(""))},
    };
    // Every write goes through the first instance, while a second instance of the same domain
    // reads. This way the round trip passes through the stored file and not only through one
    // instance's memory.
    for (const auto& [key, value] : values) defaults.set(key, value);
    UserDefaults again("com.kivokit.test");
    for (const auto& [key, value] : values) {
        auto read = again.object(key);
        ASSERT_TRUE(read) << key;
        EXPECT_EQ(read->type(), value.type()) << key;
        // NaN never compares equal, so the NaN entry is checked for its type here and for NaN-ness
        // below.
        if (key != "nan") {
            EXPECT_EQ(*read, value) << key;
        }
    }
    EXPECT_TRUE(std::isnan(again.object("nan")->asDouble()));
    EXPECT_EQ(again.boolean("b"), true);
    // Typed readers return absent for a type they do not accept: a boolean from data, a string
    // from a boolean, a number from a string. `number` does accept both float and integer values
    // as a double.
    EXPECT_FALSE(again.boolean("data"));
    EXPECT_FALSE(again.string("b"));
    EXPECT_EQ(again.number("f"), 1.5);
    EXPECT_EQ(again.number("i"), -3.0);
    EXPECT_FALSE(again.number("s"));
    // A key never set reads as absent, not as zero.
    EXPECT_FALSE(again.integer("missing"));
}

TEST(UserDefaults, ObserversSeeWritesOfTheirDomainOnly) {
    test::TempMachine machine;
    UserDefaults app("com.kivokit.app"), other("com.apple.dock");
    std::vector<std::string> seen;
    auto observation = app.observe([&](const std::string& key) { seen.push_back(key); });
    // A separate instance of the same domain makes the write, and `app`'s observer still hears it.
    // Observation follows the domain, not the instance.
    UserDefaults("com.kivokit.app").set("appearance", DefaultValue::string("dark"));
    // A write to another domain reaches no observer of `app`.
    other.set("autohide", DefaultValue::boolean(true));
    app.remove("appearance");
    app.remove("appearance"); // nothing removed, nothing to tell
    // The two entries are the set made through the other instance and the first remove. The second
    // remove adds nothing.
    EXPECT_EQ(seen, (std::vector<std::string>{"appearance", "appearance"}));
    // Dropping the observation handle ends the callbacks, so the later set leaves the count at 2.
    observation.reset();
    app.set("theme", DefaultValue::string("standard"));
    EXPECT_EQ(seen.size(), 2u);
}

TEST(UserDefaults, DamagedStoredValueReadsAsAbsent) {
    test::TempMachine machine;
    UserDefaults defaults("com.kivokit.test");
    defaults.set("ok", DefaultValue::integer(1));
    // Writes, behind the instance's back, an entry whose `int` tag holds text, so that one entry
    // cannot be decoded.
    updateState("defaults/com.kivokit.test", [](nlohmann::json& state) { state["bad"] = {{"int", "seven"}}; });
    // The undecodable entry reads as absent and `all()` leaves it out, while the sound entry still
    // reads, giving a count of 1.
    EXPECT_FALSE(defaults.object("bad"));
    EXPECT_EQ(defaults.integer("ok"), 1);
    EXPECT_EQ(defaults.all().size(), 1u);
}

std::string fileText(const std::filesystem::path& path) {
    // Reads the whole file as bytes. A missing path yields an empty string, because the failed
    // stream gives an empty range.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The forms a domain file takes when something other than kivo wrote it or a write was cut short. A
// folder in the file's place is kept aside as a whole, with what it holds.
struct DamagedForm {
    // Shown through `SCOPED_TRACE` so a failure names its form.
    const char* name;
    std::string bytes; // for a folder: the content of the one file inside it
    // When set, the form is a directory holding `note.txt` in place of the domain file.
    bool folder = false;
};
// Each form must be refused as a domain: bytes that are not JSON, JSON cut off mid-string, an
// empty file, a top level that is an array or a number rather than an object, an object nested 600
// deep, and a folder.
const std::vector<DamagedForm> damagedForms = {
    {"garbage", "not json{\x01\xff"},
    {"truncated", R"({"appearance": {"string": "da)"},
    {"empty", ""},
    {"array", R"([{"appearance": {"string": "dark"}}])"},
    {"number", "42\n"},
    {"nested too deep", test::nestedJSONObject(600)},
    {"folder", "inside the folder", true},
};

// For a folder form, creates the directory at the file's path and writes `note.txt` inside it.
// Otherwise it overwrites the file with the form's bytes.
void damage(const std::filesystem::path& file, const DamagedForm& form) {
    if (form.folder) {
        std::filesystem::create_directories(file);
        std::ofstream(file / "note.txt", std::ios::binary) << form.bytes;
    } else {
        std::ofstream(file, std::ios::binary) << form.bytes;
    }
}

// Checks that the copy kept aside has the same shape as the form and the same bytes, byte for
// byte, so nothing was rewritten on the way.
void expectKept(const std::filesystem::path& kept, const DamagedForm& form) {
    if (form.folder) {
        ASSERT_TRUE(std::filesystem::is_directory(kept)) << kept;
        EXPECT_EQ(fileText(kept / "note.txt"), form.bytes);
    } else {
        ASSERT_TRUE(std::filesystem::is_regular_file(kept)) << kept;
        EXPECT_EQ(fileText(kept), form.bytes);
    }
}

TEST(UserDefaults, ADamagedDomainReadsEmptyAndTheFirstWriteKeepsItAside) {
    for (const auto& form : damagedForms) {
        SCOPED_TRACE(form.name);
        test::TempMachine machine;
        UserDefaults defaults("com.kivokit.test");
        // The domain's file path on this machine, built the same way the defaults build it.
        const auto file = stateFile(machine.root(), "defaults/com.kivokit.test");
        damage(file, form);

        // A damaged domain reads as empty, and the read leaves the damaged file where it is.
        EXPECT_FALSE(defaults.string("appearance"));
        EXPECT_TRUE(defaults.all().empty());
        EXPECT_TRUE(std::filesystem::exists(file)) << "a read moves nothing";

        // Captures standard error so the keep-aside message can be counted and searched.
        testing::internal::CaptureStderr();
        defaults.set("appearance", DefaultValue::string("light"));
        const std::string log = testing::internal::GetCapturedStderr();

        // The first copy is named after the file with `.damaged` added.
        const auto kept = std::filesystem::path(file.string() + ".damaged");
        expectKept(kept, form);
        EXPECT_EQ(defaults.string("appearance"), "light");
        EXPECT_EQ(defaults.all().size(), 1u);
        // Exactly one log line per keep-aside, and it names where the copy went.
        EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 1) << log;
        EXPECT_NE(log.find(kept.string()), std::string::npos) << log;

        // Damaged again: the second copy goes beside the first, which stays as it was.
        std::filesystem::remove(file);
        damage(file, form);
        testing::internal::CaptureStderr();
        defaults.remove("appearance");
        EXPECT_NE(testing::internal::GetCapturedStderr().find(file.string() + ".damaged-2"), std::string::npos);
        expectKept(kept, form);
        expectKept(file.string() + ".damaged-2", form);
        EXPECT_TRUE(defaults.all().empty());
        // After the last key is removed, the new file is an empty object followed by a newline.
        EXPECT_EQ(fileText(file), "{}\n");
    }
}

TEST(UserDefaults, KeepingAsideMovesOnlyADamagedDomain) {
    test::TempMachine machine;
    UserDefaults defaults("com.kivokit.test");
    const auto file = stateFile(machine.root(), "defaults/com.kivokit.test");
    // Returns no path when there is nothing to move: no file yet, or a sound one.
    EXPECT_FALSE(defaults.keepAsideIfDamaged()); // absent
    defaults.set("appearance", DefaultValue::string("dark"));
    EXPECT_FALSE(defaults.keepAsideIfDamaged()); // sound
    EXPECT_EQ(defaults.string("appearance"), "dark");

    std::ofstream(file) << "[]";
    testing::internal::CaptureStderr();
    // An array at the top level counts as damaged. The call returns the path it moved the file to,
    // logs it, and leaves no file at the old path.
    EXPECT_EQ(defaults.keepAsideIfDamaged(), std::filesystem::path(file.string() + ".damaged"));
    EXPECT_NE(testing::internal::GetCapturedStderr().find(file.string() + ".damaged"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_EQ(fileText(file.string() + ".damaged"), "[]");
    // Another service's damaged file still stops its update and stays as it is.
    std::ofstream(stateFile(machine.root(), "displays")) << "[]";
    // Updating another service's damaged state file, `displays`, throws `DamagedStateError` and
    // leaves the bytes as they were.
    EXPECT_THROW(updateState("displays", [](nlohmann::json&) {}), DamagedStateError);
    EXPECT_EQ(fileText(stateFile(machine.root(), "displays")), "[]");
}

TEST(UserDefaults, BooleansConvertFromNumbersAndTheUsualTexts) {
    test::TempMachine machine;
    UserDefaults defaults("com.kivokit.test");
    // The rules these cases pin down. Numbers are true when not zero, and NaN reads as absent.
    // Texts are trimmed and case-insensitive: yes, true, y and t are true, while no, false, n and
    // f are false. Whole-number texts count by value, so "+12" is true and "-0" is false. Any
    // other text, including "1.5", "on" and "", reads as absent, and so do data, arrays and
    // dictionaries.
    const std::vector<std::pair<DefaultValue, std::optional<bool>>> cases = {
        {DefaultValue::boolean(true), true},
        {DefaultValue::boolean(false), false},
        {DefaultValue::integer(1), true},
        {DefaultValue::integer(0), false},
        {DefaultValue::integer(-3), true},
        {DefaultValue::real(0.5), true},
        {DefaultValue::real(0.0), false},
        {DefaultValue::float32(2.0f), true},
        {DefaultValue::real(std::nan("")), std::nullopt},
        {DefaultValue::string("YES"), true},
        {DefaultValue::string("yes"), true},
        {DefaultValue::string("true"), true},
        {DefaultValue::string(" True "), true},
        {DefaultValue::string("Y"), true},
        {DefaultValue::string("t"), true},
        {DefaultValue::string("1"), true},
        {DefaultValue::string("+12"), true},
        {DefaultValue::string("NO"), false},
        {DefaultValue::string("false"), false},
        {DefaultValue::string("n"), false},
        {DefaultValue::string("F"), false},
        {DefaultValue::string("0"), false},
        {DefaultValue::string("-0"), false},
        {DefaultValue::string(""), std::nullopt},
        {DefaultValue::string("on"), std::nullopt},
        {DefaultValue::string("yes please"), std::nullopt},
        {DefaultValue::string("1.5"), std::nullopt},
        {DefaultValue::string("-"), std::nullopt},
        {DefaultValue::data({1}), std::nullopt},
        {DefaultValue::array({DefaultValue::boolean(true)}), std::nullopt},
        {DefaultValue::dictionary({}), std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.describe());
        // One key is overwritten by every case, so each read sees only the value just set.
        defaults.set("windowManagementEnabled", value);
        EXPECT_EQ(defaults.boolean("windowManagementEnabled"), expected);
    }
}

TEST(UserDefaults, IntegersConvertFromWholeNumbersBooleansAndDecimalTexts) {
    test::TempMachine machine;
    UserDefaults defaults("com.kivokit.test");
    // Reals count only when whole and inside the 64-bit range. -2^53 is exact and converts, while
    // 2^63 as a real or as text overflows and reads as absent. Booleans give 1 or 0. Texts may
    // carry spaces and a sign but no decimal point.
    const std::vector<std::pair<DefaultValue, std::optional<std::int64_t>>> cases = {
        {DefaultValue::integer(-3), -3},
        {DefaultValue::real(6.0), 6},
        {DefaultValue::real(-0.0), 0},
        {DefaultValue::float32(12.0f), 12},
        {DefaultValue::real(-9007199254740992.0), -9007199254740992},
        {DefaultValue::boolean(true), 1},
        {DefaultValue::boolean(false), 0},
        {DefaultValue::string("6"), 6},
        {DefaultValue::string(" +30 "), 30},
        {DefaultValue::string("-120"), -120},
        {DefaultValue::string("9223372036854775807"), 9223372036854775807},
        {DefaultValue::real(6.5), std::nullopt},
        {DefaultValue::real(std::nan("")), std::nullopt},
        {DefaultValue::real(std::numeric_limits<double>::infinity()), std::nullopt},
        {DefaultValue::real(9223372036854775808.0), std::nullopt},
        {DefaultValue::string("9223372036854775808"), std::nullopt},
        {DefaultValue::string("6.0"), std::nullopt},
        {DefaultValue::string("six"), std::nullopt},
        {DefaultValue::string(""), std::nullopt},
        {DefaultValue::string("-"), std::nullopt},
        {DefaultValue::data({6}), std::nullopt},
        {DefaultValue::array({DefaultValue::integer(6)}), std::nullopt},
        {DefaultValue::dictionary({}), std::nullopt},
    };
    for (const auto& [value, expected] : cases) {
        SCOPED_TRACE(value.describe());
        // One key is overwritten by every case, as in the boolean cases.
        defaults.set("windowThrowModifierMask", value);
        EXPECT_EQ(defaults.integer("windowThrowModifierMask"), expected);
    }
}

// Start-up stores many values that are already there; each would rewrite the whole file.
TEST(UserDefaults, SettingTheValueAlreadyStoredLeavesTheFileAsItIsAndStillTellsObservers) {
    test::TempMachine machine;
    UserDefaults defaults("com.kivokit.test");
    ASSERT_TRUE(defaults.set("appearance", DefaultValue::string("dark")));
    const auto file = stateFile(machine.root(), "defaults/com.kivokit.test");
    // A changed value is written as a new file that takes the old one's place, which gives a new
    // inode (the last check shows this). An unchanged inode therefore means no rewrite happened.
    auto inode = [&] {
        struct stat info {};
        EXPECT_EQ(stat(file.c_str(), &info), 0);
        return info.st_ino;
    };
    const auto before = inode();
    int told = 0;
    auto observation = defaults.observe([&](const std::string&) { ++told; });
    // Setting the stored value again reports success without touching the file, but observers are
    // still told once.
    EXPECT_TRUE(defaults.set("appearance", DefaultValue::string("dark")));
    EXPECT_EQ(inode(), before);
    EXPECT_EQ(told, 1);
    // Removing a key the file does not hold writes nothing either.
    EXPECT_TRUE(defaults.remove("theme"));
    EXPECT_EQ(inode(), before);
    // A new value is written as before.
    EXPECT_TRUE(defaults.set("appearance", DefaultValue::string("light")));
    EXPECT_NE(inode(), before);
    EXPECT_EQ(defaults.string("appearance"), "light");
}

// A domain file that cannot be read: a link to itself, or the lock's place taken by a folder.
TEST(UserDefaults, AnUnreadableDomainIsNeverWrittenOverAndItsChangesWaitInMemory) {
    // The two ways the domain is made unreadable. `false` makes the file a symbolic link to its
    // own name, so reading it fails. `true` puts a folder where the lock file goes, so no write
    // can take the lock.
    for (bool lockFolder : {false, true}) {
        SCOPED_TRACE(lockFolder ? "lock a folder" : "file a link to itself");
        test::TempMachine machine;
        UserDefaults defaults("com.kivokit.test");
        const auto file = stateFile(machine.root(), "defaults/com.kivokit.test");
        // The lock lives beside the domain file, named after it with a leading dot and `.lock`.
        const auto lock = file.parent_path() / ".com.kivokit.test.json.lock";
        defaults.set("appearance", DefaultValue::string("dark"));
        std::filesystem::remove(file);
        // Both are removed first so the link or folder can take their place.
        std::filesystem::remove(lock);
        if (lockFolder) {
            std::ofstream(file) << R"({"theme": {"string": "liquidGlass"}})";
            std::filesystem::create_directory(lock);
        } else {
            std::filesystem::create_symlink(file.filename(), file);
        }

        if (lockFolder) {
            // A read takes no lock: the file is read as it is; only writes are held back.
            EXPECT_EQ(defaults.string("theme"), "liquidGlass");
            // With only the lock blocked, reads still reach the file, so the domain is not
            // reported unreadable.
            EXPECT_FALSE(defaults.health().unreadable);
        } else {
            // What this process read before still reads; the file's state is reported.
            EXPECT_EQ(defaults.string("appearance"), "dark");
            // With the file unreadable, the value this instance read earlier stays in use and
            // health reports the file's state.
            EXPECT_TRUE(defaults.health().unreadable);
        }
        // Nothing is reported unsaved until a change is refused.
        EXPECT_FALSE(defaults.health().unsaved);
        // A refused set or remove returns false, yet the readers see the change at once. From then
        // on health reports it unsaved, and `synchronize` fails too.
        EXPECT_FALSE(defaults.set("interfaceSoundsEnabled", DefaultValue::boolean(false)));
        EXPECT_FALSE(defaults.remove("appearance"));
        EXPECT_EQ(defaults.boolean("interfaceSoundsEnabled"), false);
        EXPECT_FALSE(defaults.string("appearance"));
        EXPECT_TRUE(defaults.health().unsaved);
        EXPECT_FALSE(defaults.synchronize());
        // The file, or the link, is exactly as before: nothing was written over it.
        if (lockFolder)
            EXPECT_EQ(fileText(file), R"({"theme": {"string": "liquidGlass"}})");
        else
            EXPECT_EQ(std::filesystem::read_symlink(file), file.filename());

        // Readable again: the held changes join what the file holds.
        if (lockFolder)
            std::filesystem::remove(lock);
        else {
            std::filesystem::remove(file);
            // The replacement file holds "light" for `appearance`. The held remove must still win
            // over it, the held boolean must be added, and `theme` must stay.
            std::ofstream(file) << R"({"theme": {"string": "liquidGlass"}, "appearance": {"string": "light"}})";
        }
        EXPECT_TRUE(defaults.synchronize());
        // A default-constructed `Health` means every problem field is clear.
        EXPECT_EQ(defaults.health(), UserDefaults::Health{});
        UserDefaults fresh("com.kivokit.test");
        // Reads the stored file directly, not through any `UserDefaults` instance.
        auto stored = readState("defaults/com.kivokit.test");
        EXPECT_EQ(stored["theme"], DefaultValue::string("liquidGlass").toJSON());
        EXPECT_EQ(stored["interfaceSoundsEnabled"], DefaultValue::boolean(false).toJSON());
        EXPECT_FALSE(stored.contains("appearance"));
    }
}

TEST(UserDefaults, AFailedWriteIsHeldAndStoredWithTheNextChangeOnceItCan) {
    test::TempMachine machine;
    UserDefaults defaults("com.kivokit.app");
    defaults.set("windowManagementEnabled", DefaultValue::boolean(false));
    // The same sequence runs for a failed write of the temporary file and for a failed rename of
    // it into place.
    for (auto operation : {FileOperation::write, FileOperation::rename}) {
        SCOPED_TRACE(fileOperationName(operation));
        // The fault matches the domain's file name and the operation, and fails it with ENOSPC.
        setFileFault(machine.root(), {"com.kivokit.app.json", operation, ENOSPC, std::nullopt});
        EXPECT_FALSE(defaults.set("windowManagementEnabled", DefaultValue::boolean(true)));
        EXPECT_EQ(defaults.boolean("windowManagementEnabled"), true);
        // The unsaved report carries the system's text for the error, so a user can see why the
        // save failed.
        auto unsaved = defaults.health().unsaved;
        ASSERT_TRUE(unsaved);
        EXPECT_NE(unsaved->find(std::strerror(ENOSPC)), std::string::npos) << *unsaved;
        // The file still holds `false`, even though the readers already see `true`.
        EXPECT_EQ(readState("defaults/com.kivokit.app")["windowManagementEnabled"],
                  DefaultValue::boolean(false).toJSON());

        clearFileFaults(machine.root());
        // The next successful write stores the held change along with its own key.
        EXPECT_TRUE(defaults.set("keyboardAutomationEnabled", DefaultValue::boolean(true)));
        auto stored = readState("defaults/com.kivokit.app");
        EXPECT_EQ(stored["windowManagementEnabled"], DefaultValue::boolean(true).toJSON());
        EXPECT_EQ(stored["keyboardAutomationEnabled"], DefaultValue::boolean(true).toJSON());
        EXPECT_FALSE(defaults.health().unsaved);
        // Sets the key back to false so the next operation starts from the same stored state.
        defaults.set("windowManagementEnabled", DefaultValue::boolean(false));
    }
    // A read fault counts as a file that cannot be read: nothing is written over it.
    setFileFault(machine.root(), {"/Users/*/Library/Preferences/com.kivokit.app.json", FileOperation::read, EIO, {}});
    EXPECT_EQ(defaults.boolean("windowManagementEnabled"), false);
    EXPECT_TRUE(defaults.health().unreadable);
    EXPECT_FALSE(defaults.set("windowManagementEnabled", DefaultValue::boolean(true)));
    EXPECT_EQ(readState("defaults/com.kivokit.app")["windowManagementEnabled"], DefaultValue::boolean(false).toJSON());
    clearFileFaults(machine.root());
    // Once reads work again, `synchronize` stores the change that was held during the read fault.
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(readState("defaults/com.kivokit.app")["windowManagementEnabled"], DefaultValue::boolean(true).toJSON());
}

// A change written back while it waits for a write that failed (kivo took it back) is no change: nothing of it
// waits any more, so nothing is said to wait for a save, while another key's change still does. No list and an
// empty one are the same to the merge.
TEST(UserDefaults, AChangeTakenBackWhileItWaitsLeavesNothingOfItWaiting) {
    test::TempMachine machine;
    UserDefaults defaults("com.kivokit.app");
    // Stores the key once so `before` is a known file to compare against at the end.
    defaults.set("windowManagementEnabled", DefaultValue::boolean(false));
    const auto before = readState("defaults/com.kivokit.app");
    for (auto operation : {FileOperation::write, FileOperation::rename}) {
        SCOPED_TRACE(fileOperationName(operation));
        setFileFault(machine.root(), {"com.kivokit.app.json", operation, ENOSPC, std::nullopt});
        // Two held changes, each refused by the fault.
        EXPECT_FALSE(defaults.set("KIVODisabledDisplayIDs", DefaultValue::array({DefaultValue::integer(1)})));
        EXPECT_FALSE(defaults.set("windowManagementEnabled", DefaultValue::boolean(true)));
        // Setting the list back to empty equals the file's absent key, so that change stops
        // waiting. The boolean change still waits.
        defaults.set("KIVODisabledDisplayIDs", DefaultValue::array({}));
        EXPECT_TRUE(defaults.health().unsaved) << "the other change still waits";
        // Setting the boolean back to the stored value clears the last waiting change, so nothing
        // is unsaved even though the fault is still on.
        defaults.set("windowManagementEnabled", DefaultValue::boolean(false));
        EXPECT_FALSE(defaults.health().unsaved);
        clearFileFaults(machine.root());
        EXPECT_TRUE(defaults.synchronize());
        // The file ends exactly as it began: neither change, nor an empty list, reached it.
        EXPECT_EQ(readState("defaults/com.kivokit.app"), before);
    }
}

// A lock held elsewhere is a write that fails: the change is kept, shown as unsaved, and stored once the
// lock is free; a damaged file waits to be set aside the same way, with the values in use kept.
TEST(UserDefaults, ALockAnotherProcessHoldsFailsTheWriteWhichIsKeptAndStoredOnceItIsFree) {
    test::TempMachine machine;
    const std::string service = "defaults/com.kivokit.app";
    UserDefaults defaults("com.kivokit.app");
    defaults.set("windowManagementEnabled", DefaultValue::boolean(false));
    const auto lock = stateLockFile(machine.root(), service);
    {
        // Holds the domain's lock the way another process would, so the set's write cannot
        // proceed.
        test::HeldStateLock held(lock);
        EXPECT_FALSE(defaults.set("windowManagementEnabled", DefaultValue::boolean(true)));
        EXPECT_EQ(defaults.boolean("windowManagementEnabled"), true);
        // A held lock makes the domain unsaved but not unreadable, because reads take no lock.
        EXPECT_TRUE(defaults.health().unsaved);
        EXPECT_FALSE(defaults.health().unreadable);
        EXPECT_EQ(readState(service)["windowManagementEnabled"], DefaultValue::boolean(false).toJSON());
        // `synchronize` keeps failing while the lock is held and succeeds once it is released.
        EXPECT_FALSE(defaults.synchronize());
        held.release();
        EXPECT_TRUE(defaults.synchronize());
    }
    EXPECT_EQ(readState(service)["windowManagementEnabled"], DefaultValue::boolean(true).toJSON());
    EXPECT_FALSE(defaults.health().unsaved);

    // Damages the file, and `lookAtFile` makes the instance notice the damage now rather than at
    // its next read.
    std::ofstream(stateFile(machine.root(), service)) << "garbage{";
    defaults.lookAtFile();
    {
        test::HeldStateLock held(lock);
        // With the lock held, setting the damaged file aside fails like any write. The value in
        // use stays `true` throughout.
        EXPECT_FALSE(defaults.synchronize());
        EXPECT_EQ(defaults.boolean("windowManagementEnabled"), true);
        held.release();
        // Once the lock is free, the damaged file is kept aside and the values in use are written
        // to a new file.
        EXPECT_TRUE(defaults.synchronize());
    }
    EXPECT_EQ(readState(service)["windowManagementEnabled"], DefaultValue::boolean(true).toJSON());
    EXPECT_TRUE(defaults.health().keptAside);
}

// Each way a value the readers see is held in memory only: what a crash would lose is never said to be in the file,
// for the key that waits (and for every key, where the whole domain waits), until it is stored.
TEST(UserDefaults, TheFileHoldsAKeyOnlyWhenNothingOfItWaitsInMemory) {
    const std::string service = "defaults/com.kivokit.app";
    // Gives each row's `keep` access to the machine, the instance, and an optional lock it may
    // take. The lock lives in the loop's own optional, so `lock.reset()` releases it before
    // `synchronize`.
    struct Scene {
        test::TempMachine& machine;
        UserDefaults& defaults;
        std::optional<test::HeldStateLock>& lock;
    };
    struct Row {
        const char* name;
        void (*keep)(Scene&);
        // `nullopt` when the row removes the key.
        std::optional<std::string> shown; // what the readers see of the key meanwhile
        bool otherKeyInFile;              // whether a key kivo did not change is still the file's
    };
    // Rows that refuse one key's write leave the other key in the file. Rows that empty the
    // domain, make it unreadable or damage it leave no key held by the file.
    const Row rows[] = {
        {"write refused",
         [](Scene& s) {
             setFileFault(s.machine.root(), {"com.kivokit.app.json", FileOperation::write, ENOSPC, std::nullopt});
             EXPECT_FALSE(s.defaults.set("appearance", DefaultValue::string("light")));
         },
         "light", true},
        {"rename refused",
         [](Scene& s) {
             setFileFault(s.machine.root(), {"com.kivokit.app.json", FileOperation::rename, EIO, std::nullopt});
             EXPECT_FALSE(s.defaults.remove("appearance"));
         },
         std::nullopt, true},
        {"emptied while writes are refused",
         [](Scene& s) {
             setFileFault(s.machine.root(), {"com.kivokit.app.json", FileOperation::write, ENOSPC, std::nullopt});
             EXPECT_FALSE(s.defaults.removeAll());
         },
         std::nullopt, false},
        {"lock held by another process",
         [](Scene& s) {
             s.lock.emplace(stateLockFile(s.machine.root(), "defaults/com.kivokit.app"));
             EXPECT_FALSE(s.defaults.set("appearance", DefaultValue::string("light")));
         },
         "light", true},
        {"file unreadable",
         [](Scene& s) {
             setFileFault(s.machine.root(), {"com.kivokit.app.json", FileOperation::read, EIO, std::nullopt});
             EXPECT_FALSE(s.defaults.set("appearance", DefaultValue::string("light")));
         },
         "light", false},
        {"file damaged while in use",
         [](Scene& s) {
             std::ofstream(stateFile(s.machine.root(), "defaults/com.kivokit.app")) << "garbage{";
             s.defaults.lookAtFile();
         },
         "dark", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        test::TempMachine machine;
        UserDefaults defaults("com.kivokit.app");
        std::optional<test::HeldStateLock> lock;
        Scene scene{machine, defaults, lock};
        // Both keys are stored first, so each row starts from a file that holds them.
        ASSERT_TRUE(defaults.set("appearance", DefaultValue::string("dark")));
        ASSERT_TRUE(defaults.set("keepAwakeDuration", DefaultValue::integer(30)));
        EXPECT_TRUE(defaults.fileHolds("appearance"));
        // A key absent both in memory and in the file counts as held, because there is nothing to
        // lose.
        EXPECT_TRUE(defaults.fileHolds("neverWritten")) << "shown absent, absent from the file";

        row.keep(scene);
        EXPECT_EQ(defaults.string("appearance"), row.shown);
        // In every row, `appearance` now differs from the file or may differ, so `fileHolds` is
        // false.
        EXPECT_FALSE(defaults.fileHolds("appearance"));
        EXPECT_EQ(defaults.fileHolds("keepAwakeDuration"), row.otherKeyInFile);

        // Release every block, then store what waits, so both keys are held by the file again.
        lock.reset();
        clearFileFaults(machine.root());
        EXPECT_TRUE(defaults.synchronize());
        EXPECT_TRUE(defaults.fileHolds("appearance"));
        EXPECT_TRUE(defaults.fileHolds("keepAwakeDuration"));
        const auto stored = readState(service);
        // The stored value is what the readers saw while it waited, and a removed key is absent.
        if (row.shown)
            EXPECT_EQ(stored["appearance"], DefaultValue::string(*row.shown).toJSON());
        else
            EXPECT_FALSE(stored.contains("appearance"));
    }
}

TEST(UserDefaults, ANameKivoWroteForItsOwnChoiceGoesWithThatChoiceWhenTheFilesChoiceWins) {
    // Each key that names what another key chose (a device's name beside its key), as the table declares it.
    std::vector<std::pair<std::string, std::string>> named; // name key, chosen key
    // From the declared shape table for the application domain, gathers each key whose shape names
    // another key, as pairs of the name key and the key it names.
    const auto keys = storedShapeKeys();
    for (const auto& key : keys.at(UserDefaults::applicationDomain))
        if (const auto& chosen = storedShapeOf(UserDefaults::applicationDomain, key)->names; !chosen.empty())
            named.emplace_back(key, chosen);
    // With no such pair the loop below would check nothing.
    ASSERT_FALSE(named.empty());
    using Text = std::optional<std::string>;
    struct Case {
        const char* what;
        Text fileChoice, fileName; // what the file holds when it reads again
        bool ownChoice, ownName;   // kivo wrote the choice, the name, by itself (else: a user's change)
        bool when;                 // written while the file cannot be read (else: once it read again)
        bool reads;                // the file reads again
        Text choice, name;         // what kivo shows once it has read (and stored) what it could
    };
    // When kivo's own choice gives way to a different choice in the file, kivo's name for it goes
    // too, and the file's name (or none) shows. A user's choice, a choice equal to the file's, or
    // a file without a choice keeps kivo's name.
    const std::vector<Case> cases{
        {"the file chose another and named none", "theirs", {}, true, true, true, true, "theirs", {}},
        {"the file chose another and named it", "theirs", "Their Name", true, true, true, true, "theirs", "Their Name"},
        {"the file holds neither", {}, {}, true, true, true, true, "mine", "My Name"},
        {"the file chose the same and named none", "mine", {}, true, true, true, true, "mine", "My Name"},
        {"the user's choice", "theirs", {}, false, false, true, true, "mine", "My Name"},
        {"kivo's name of the user's choice", "theirs", {}, false, true, true, true, "mine", "My Name"},
        {"the file still cannot be read", "theirs", {}, true, true, true, false, "mine", "My Name"},
        {"written once the file read again", "theirs", {}, true, true, false, true, "mine", "My Name"},
    };
    for (const auto& [nameKey, choiceKey] : named) {
        for (const auto& c : cases) {
            SCOPED_TRACE(nameKey + ": " + c.what);
            test::TempMachine machine;
            nlohmann::json file = nlohmann::json::object();
            if (c.fileChoice) file[choiceKey] = DefaultValue::string(*c.fileChoice).toJSON();
            if (c.fileName) file[nameKey] = DefaultValue::string(*c.fileName).toJSON();
            writeState("defaults/com.kivokit.app", file);
            // The read fault is set before the instance exists, so it never reads the file.
            setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::read, EIO, {}});
            UserDefaults defaults("com.kivokit.app");
            EXPECT_FALSE(defaults.string(choiceKey));
            // `OwnChoice` is alive around the set only when `own` is true. That is how these cases
            // mark a set as kivo's own choice rather than a user's change.
            auto write = [&](const std::string& key, const char* value, bool own) {
                std::optional<UserDefaults::OwnChoice> choice;
                if (own) choice.emplace();
                defaults.set(key, DefaultValue::string(value));
            };
            // For writes made once the file reads again, the faults are cleared and the file read
            // before anything is written.
            if (!c.when) {
                clearFileFaults(machine.root());
                EXPECT_TRUE(defaults.reread());
            }
            write(choiceKey, "mine", c.ownChoice);
            write(nameKey, "My Name", c.ownName);
            // For writes made while the file is unreadable, the faults are cleared only after both
            // writes, and only when the case has the file read again.
            if (c.when && c.reads) clearFileFaults(machine.root());
            // `synchronize` succeeds exactly when the file could be read and merged.
            EXPECT_EQ(defaults.synchronize(), c.reads);
            EXPECT_EQ(defaults.string(choiceKey), c.choice);
            EXPECT_EQ(defaults.string(nameKey), c.name);
            // With the file still unreadable, nothing was stored to check.
            if (!c.reads) continue;
            const auto stored = readState("defaults/com.kivokit.app");
            // The stored name matches the name shown, and is absent from the file when none is
            // shown.
            EXPECT_EQ(stored.contains(nameKey) ? Text(stored[nameKey]["string"].get<std::string>()) : Text(), c.name);
        }
    }
}

TEST(UserDefaults, WhatTheFileHeldWhenItReadAgainStaysAsItHeldItAfterKivosChangesAreStored) {
    test::TempMachine machine;
    writeState("defaults/com.kivokit.app", {{"appearance", DefaultValue::string("dark").toJSON()}});
    setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::read, EIO, {}});
    UserDefaults defaults("com.kivokit.app");
    // Both sets are refused, because the file could not be read when the instance started.
    EXPECT_FALSE(defaults.set("appearance", DefaultValue::string("light")));
    EXPECT_FALSE(defaults.set("keepAwakeDuration", DefaultValue::integer(30)));
    // Before the file reads again there is nothing to report of its contents.
    EXPECT_FALSE(defaults.objectWhenReadAgain("appearance")) << "not read again yet";

    clearFileFaults(machine.root());
    // After the merge, kivo's change is in use, while `objectWhenReadAgain` still reports the
    // "dark" the file held. A key the file did not hold reports nothing.
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(defaults.string("appearance"), "light");
    EXPECT_EQ(defaults.objectWhenReadAgain("appearance"), DefaultValue::string("dark"));
    EXPECT_FALSE(defaults.objectWhenReadAgain("keepAwakeDuration")) << "the file held none";
}

TEST(UserDefaults, WhatKivoChoseWhileTheFileWasUnreadableNeverReplacesTheFilesValuesWhileTheUsersChangesDo) {
    // The file is read again on purpose, alone or before what waits is stored.
    for (bool rereadFirst : {true, false}) {
        SCOPED_TRACE(rereadFirst ? "read again first" : "synchronized");
        test::TempMachine machine;
        // The file holds four keys that the instance never manages to read.
        writeState("defaults/com.kivokit.app",
                   {{"keyboardAutomationSelectedDevice", DefaultValue::string("serial:1:2:MY-OTHER-KB").toJSON()},
                    {"windowManagementEnabled", DefaultValue::boolean(true).toJSON()},
                    {"keepAwakeDuration", DefaultValue::integer(10).toJSON()},
                    {"appearance", DefaultValue::string("dark").toJSON()}});
        setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::read, EIO, {}});
        UserDefaults defaults("com.kivokit.app");
        std::vector<std::string> readChanges, writes;
        int readBatches = 0;
        // Counts batches and keeps the last one, so the final checks can see that exactly one
        // batch named the keys whose shown values changed.
        auto readObservation = defaults.observeReadChanges([&](const std::vector<std::string>& keys) {
            ++readBatches;
            readChanges = keys;
        });
        auto observation = defaults.observe([&](const std::string& key) { writes.push_back(key); });

        EXPECT_FALSE(defaults.string("keyboardAutomationSelectedDevice"));
        {
            // kivo's own choices, made from its defaults.
            UserDefaults::OwnChoice own;
            // Both sets inside this block count as kivo's own choices.
            EXPECT_FALSE(defaults.set("keyboardAutomationSelectedDevice", DefaultValue::string("serial:1:2:COMPACT")));
            EXPECT_FALSE(defaults.set("migratedMouseAccelerationV2", DefaultValue::boolean(true)));
        }
        EXPECT_FALSE(defaults.set("windowManagementEnabled", DefaultValue::boolean(false)));
        EXPECT_FALSE(defaults.set("keepAwakeDuration", DefaultValue::integer(30)));
        // Two user changes of the same key: the last one, 60, is what must be stored.
        EXPECT_FALSE(defaults.set("keepAwakeDuration", DefaultValue::integer(60)));
        EXPECT_EQ(defaults.string("keyboardAutomationSelectedDevice"), "serial:1:2:COMPACT");
        // Nothing is reported as read while the file stays unreadable.
        EXPECT_TRUE(readChanges.empty());
        writes.clear();

        clearFileFaults(machine.root());
        // Clearing the fault alone changes nothing shown: a plain read does not go back to the
        // file.
        EXPECT_FALSE(defaults.string("keyboardAutomationSelectedDevice") == "serial:1:2:MY-OTHER-KB")
            << "a plain read does not look again";
        if (rereadFirst) {
            // In this branch the file is read back on its own first. The file's device replaces
            // kivo's own choice at once, but nothing is written yet.
            EXPECT_TRUE(defaults.reread());
            EXPECT_EQ(defaults.string("keyboardAutomationSelectedDevice"), "serial:1:2:MY-OTHER-KB");
            // Not written yet: the next write or synchronize stores what waits.
            EXPECT_EQ(readState("defaults/com.kivokit.app")["windowManagementEnabled"],
                      DefaultValue::boolean(true).toJSON());
        }
        EXPECT_TRUE(defaults.synchronize());

        // One batch holds `appearance`, which the instance never had, and the device, where kivo's
        // own choice gave way. The two user changes stay on top, so the shown values of those keys
        // did not change.
        EXPECT_EQ(readBatches, 1);
        std::sort(readChanges.begin(), readChanges.end());
        EXPECT_EQ(readChanges, (std::vector<std::string>{"appearance", "keyboardAutomationSelectedDevice"}));
        std::sort(writes.begin(), writes.end());
        // The per-key observers hear of the same keys.
        EXPECT_EQ(writes, readChanges) << "every observer is told";
        auto stored = readState("defaults/com.kivokit.app");
        EXPECT_EQ(stored["keyboardAutomationSelectedDevice"], DefaultValue::string("serial:1:2:MY-OTHER-KB").toJSON());
        EXPECT_EQ(stored["appearance"], DefaultValue::string("dark").toJSON());
        EXPECT_EQ(stored["windowManagementEnabled"], DefaultValue::boolean(false).toJSON());
        EXPECT_EQ(stored["keepAwakeDuration"], DefaultValue::integer(60).toJSON());
        // Nothing in the file to replace.
        EXPECT_EQ(stored["migratedMouseAccelerationV2"], DefaultValue::boolean(true).toJSON());
        EXPECT_EQ(defaults.health(), UserDefaults::Health{});
    }
}

// Builds a dictionary value whose entries are all integers.
DefaultValue integers(std::map<std::string, std::int64_t> entries) {
    DefaultValue::Dictionary dictionary;
    for (const auto& [name, value] : entries) dictionary[name] = DefaultValue::integer(value);
    return DefaultValue::dictionary(std::move(dictionary));
}

// Builds an array value of integers.
DefaultValue integerList(std::vector<std::int64_t> items) {
    DefaultValue::Array array;
    for (auto item : items) array.push_back(DefaultValue::integer(item));
    return DefaultValue::array(std::move(array));
}

// Builds an array value of strings.
DefaultValue texts(std::vector<const char*> items) {
    DefaultValue::Array array;
    for (const auto* item : items) array.push_back(DefaultValue::string(item));
    return DefaultValue::array(std::move(array));
}

// A data blob that holds a JSON document, as kivo keeps the mice's records and the window shortcuts.
DefaultValue blob(const nlohmann::json& document) {
    // The document's dumped JSON text becomes the blob's bytes.
    const auto text = document.dump();
    return DefaultValue::data(DefaultValue::Bytes(text.begin(), text.end()));
}

// A list of records with an "id" each.
DefaultValue records(std::vector<std::pair<const char*, std::int64_t>> items) {
    // Each record is a dictionary with a string `id` and an integer `value`.
    DefaultValue::Array array;
    for (const auto& [id, value] : items)
        array.push_back(
            DefaultValue::dictionary({{"id", DefaultValue::string(id)}, {"value", DefaultValue::integer(value)}}));
    return DefaultValue::array(std::move(array));
}

TEST(UserDefaults, WhatKivoWroteWhileTheFileCouldNotBeReadMergesWithTheFileByOneRule) {
    // Each case writes one key while the file cannot be read, then the file reads again.
    using Value = std::optional<DefaultValue>;
    struct Case {
        const char* what;
        // When set, this is the base for the merge: what kivo changed relative to it wins.
        Value read;       // what the file held when kivo read it before it became unreadable (nothing: never read)
        Value file;       // what the file holds when it reads again
        Value registered; // the default kivo registered for the key
        std::function<void(UserDefaults&, const std::string& key)> write;
        Value stored;                                    // what the file holds once what waits is saved
        std::optional<nlohmann::json> entryDefault = {}; // what each entry of the key runs on while it has none
    };
    auto text = [](const char* value) { return DefaultValue::string(value); };
    // Returns a writer that sets the value as a user's change.
    auto write = [](DefaultValue value) {
        return [value](UserDefaults& defaults, const std::string& key) { defaults.set(key, value); };
    };
    // Returns a writer that sets the value while an `OwnChoice` is alive, so it counts as kivo's
    // own choice.
    auto own = [](DefaultValue value) {
        return [value](UserDefaults& defaults, const std::string& key) {
            UserDefaults::OwnChoice choice;
            defaults.set(key, value);
        };
    };
    const auto yes = DefaultValue::boolean(true), no = DefaultValue::boolean(false);
    int index = 0;
    // A user's change wins over the file. Kivo's own choice gives way to any value in the file.
    // Storing the registered default, or the value kivo read, counts as no change. Dictionaries,
    // sets, positional lists and lists of records merge entry by entry against what kivo read, or
    // against the registered or entry default when it never read the key. A blob that holds no
    // document, or a type unlike the file's, takes kivo's value whole.
    for (const Case& c : std::vector<Case>{
             {"a user's press", {}, text("older"), {}, write(text("written")), text("written")},
             {"the completion of a user's action on another thread",
              {},
              text("older"),
              {},
              [&](UserDefaults&defaults, const std::string&key) {
                  // A set made on another thread counts as a user's change just like one on this
                  // thread.
                  std::thread([&] { defaults.set(key, text("written")); }).join();
              },
              text("written")},
             {"a choice kivo made by itself", {}, text("older"), {}, own(text("written")), text("older")},
             {"a choice kivo made by itself with nothing in the file", {}, {}, {}, own(yes), yes},
             {"a choice kivo made by itself over the user's change",
              {},
              text("older"),
              {},
              [&](UserDefaults&defaults, const std::string&key) {
                  // Once the user has changed the key, a later own choice of it still wins over
                  // the file, so "written" is stored.
                  defaults.set(key, text("the user's"));
                  own(text("written"))(defaults, key);
              },
              text("written")},
             {"the user chooses what kivo chose by itself",
              {},
              text("older"),
              {},
              [&](UserDefaults&defaults, const std::string&key) {
                  own(text("written"))(defaults, key);
                  // The user choosing the same value as kivo's own choice makes the key the
                  // user's, so it wins over the file.
                  defaults.set(key, text("written"));
              },
              text("written")},
             {"kivo stores the default it runs on", {}, yes, no, write(no), yes},
             {"the user changes a default", {}, no, no, write(yes), yes},
             {"the user changes a default and back",
              {},
              yes,
              no,
              [&](UserDefaults&defaults, const std::string&key) {
                  // Changing the default and then back to it leaves no change, so the file's `yes`
                  // stays.
                  defaults.set(key, yes);
                  defaults.set(key, no);
              },
              yes},
             {"kivo stores the value it read, which another process changed since",
              text("a"),
              text("b"),
              {},
              write(text("a")),
              text("b")},
             {"kivo changes the value it read", text("a"), text("b"), {}, write(text("c")), text("c")},
             {"kivo stores the empty record it started with",
              {},
              integers({{"A", 1}}),
              {},
              write(integers({})),
              integers({{"A", 1}})},
             {"kivo adds an entry to a record it never read",
              {},
              integers({{"A", 1}}),
              {},
              write(integers({{"B", 2}})),
              integers({{"A", 1}, {"B", 2}})},
             {"kivo changes and removes entries it read, another process adds one",
              integers({{"A", 1}, {"B", 2}}),
              integers({{"A", 1}, {"B", 2}, {"C", 3}}),
              {},
              write(integers({{"A", 5}})),
              integers({{"A", 5}, {"C", 3}})},
             {"kivo removes a record it read",
              integers({{"A", 1}}),
              integers({{"A", 1}, {"C", 3}}),
              {},
              [](UserDefaults&defaults, const std::string&key) { defaults.remove(key); },
              integers({{"C", 3}})},
             {"kivo removes the last entries of a record",
              integers({{"A", 1}}),
              integers({{"A", 1}}),
              {},
              [](UserDefaults&defaults, const std::string&key) { defaults.remove(key); },
              {}},
             {"kivo stores the empty set it started with",
              {},
              integerList({1, 2}),
              {},
              write(integerList({})),
              integerList({1, 2})},
             {"kivo adds to a set it never read",
              {},
              integerList({1, 4}),
              {},
              write(integerList({3})),
              integerList({1, 3, 4})},
             {"kivo reorders a list",
              integerList({2, 1}),
              integerList({2, 1}),
              {},
              write(integerList({1, 3, 2})),
              integerList({1, 3, 2})},
             {"a data blob that holds a document merges as that document",
              blob({{"mouse-a", {{"speed", 1}}}, {"mouse-b", {{"speed", 2}}}}),
              blob({{"mouse-a", {{"speed", 1}}}, {"mouse-b", {{"speed", 3}}}, {"mouse-c", {{"speed", 4}}}}),
              {},
              write(blob({{"mouse-a", {{"speed", 5}}}, {"mouse-b", {{"speed", 2}}}})),
              blob({{"mouse-a", {{"speed", 5}}}, {"mouse-b", {{"speed", 3}}}, {"mouse-c", {{"speed", 4}}}})},
             {"a data blob kivo never read, with its registered default as the base",
              {},
              blob({{"left-half", {{"keyCode", 1}}}, {"right-half", {{"keyCode", 9}}}}),
              blob({{"left-half", {{"keyCode", 1}}}, {"right-half", {{"keyCode", 2}}}}),
              write(blob({{"left-half", {{"keyCode", 7}}}, {"right-half", {{"keyCode", 2}}}})),
              blob({{"left-half", {{"keyCode", 7}}}, {"right-half", {{"keyCode", 9}}}})},
             {"an entry of a data blob kivo never read, with the entry default as its base",
              {},
              blob({{"mouse-a", {{"speed", 3}, {"smooth", true}, {"turbo", false}}}, {"mouse-b", {{"speed", 2}}}}),
              {},
              write(blob({{"mouse-a", {{"speed", 1}, {"smooth", false}, {"turbo", true}}}})),
              blob({{"mouse-a", {{"speed", 3}, {"smooth", true}, {"turbo", true}}}, {"mouse-b", {{"speed", 2}}}}),
              nlohmann::json{{"speed", 1}, {"smooth", false}, {"turbo", false}}},
             {"kivo's own choice for one device gives way, a user's change of another stays",
              {},
              blob({{"mouse-a", {{"speed", 3}}}, {"mouse-b", {{"speed", 4}}}}),
              {},
              [&](UserDefaults&defaults, const std::string&key) {
                  // Ownership is tracked per device inside the blob. Mouse-a stays kivo's own and
                  // gives way to the file's 3, while the user's 6 for mouse-b wins over the file's
                  // 4.
                  own(blob({{"mouse-a", {{"speed", 5}}}}))(defaults, key);
                  defaults.set(key, blob({{"mouse-a", {{"speed", 5}}}, {"mouse-b", {{"speed", 6}}}}));
              },
              blob({{"mouse-a", {{"speed", 3}}}, {"mouse-b", {{"speed", 6}}}})},
             {"a user's change of one device, then kivo's own choice for another",
              {},
              blob({{"mouse-a", {{"speed", 3}}}, {"mouse-b", {{"speed", 4}}}}),
              {},
              [&](UserDefaults&defaults, const std::string&key) {
                  // The user's change of mouse-b stays the user's even when kivo's own choice then
                  // sets the whole blob. Mouse-a was added only by kivo, so the file's 3 wins.
                  defaults.set(key, blob({{"mouse-b", {{"speed", 6}}}}));
                  own(blob({{"mouse-a", {{"speed", 5}}}, {"mouse-b", {{"speed", 6}}}}))(defaults, key);
              },
              blob({{"mouse-a", {{"speed", 3}}}, {"mouse-b", {{"speed", 6}}}})},
             {"kivo's own record in a list of records gives way, a user's record stays",
              {},
              blob({{"entries", {{{"id", "pro"}, {"name", "Pro"}}}}}),
              {},
              [&](UserDefaults&defaults, const std::string&key) {
                  // Records in a list merge by `id`. Kivo's own rename of "pro" gives way to the
                  // file's "Pro", and the user's new record "travel" is added after the file's
                  // records.
                  own(blob({{"entries", {{{"id", "pro"}, {"name", "Pro Mouse"}}}}}))(defaults, key);
                  defaults.set(
                      key, blob({{"entries",
                                  {{{"id", "travel"}, {"name", "Travel"}}, {{"id", "pro"}, {"name", "Pro Mouse"}}}}}));
              },
              blob({{"entries", {{{"id", "pro"}, {"name", "Pro"}}, {{"id", "travel"}, {"name", "Travel"}}}}})},
             {"a data blob that holds no document is kivo's",
              {},
              DefaultValue::data({1, 2}),
              DefaultValue::data({0}),
              write(DefaultValue::data({3})),
              DefaultValue::data({3})},
             {"a positional list by position",
              {},
              texts({"maximize", "left-half", "center"}),
              texts({"top-half", "left-half", "center"}),
              write(texts({"top-half", "right-half", "center"})),
              texts({"maximize", "right-half", "center"})},
             {"a list of records by their id",
              records({{"1", 1}, {"2", 2}}),
              records({{"1", 1}, {"2", 3}, {"3", 3}}),
              {},
              write(records({{"1", 5}, {"4", 4}})),
              records({{"1", 5}, {"3", 3}, {"4", 4}})},
             {"a record where the file holds another type",
              {},
              text("older"),
              {},
              write(integers({{"A", 1}})),
              integers({{"A", 1}})},
         }) {
        SCOPED_TRACE(c.what);
        // Each case gets its own key name, key0, key1 and so on, shown with the case in a failure.
        const std::string key = "key" + std::to_string(index++);
        test::TempMachine machine;
        UserDefaults defaults("com.kivokit.app");
        // Where kivo never read the key, the registered default is the base. For the positional
        // list: base top-half, left-half, center and kivo's top-half, right-half, center. Only the
        // second slot changed, so the file's maximize, left-half, center becomes maximize,
        // right-half, center.
        if (c.registered) defaults.registerDefaults({{key, *c.registered}});
        // The entry default is the base for each blob entry kivo never read. In the example, kivo
        // changed only turbo from false, so the file's mouse-a {3, true, false} becomes {3, true,
        // true}, and mouse-b, absent from kivo's blob, stays.
        if (c.entryDefault) defaults.registerEntryDefault(key, *c.entryDefault);
        auto put = [&](const Value& value) {
            nlohmann::json state = nlohmann::json::object();
            if (value) state[key] = value->toJSON();
            writeState("defaults/com.kivokit.app", state);
        };
        // Writes and reads the file first, so what kivo read is the merge base. For the records
        // case: read 1:1, 2:2, kivo 1:5, 4:4. Record 2 counts as removed and 4 as added, so the
        // file's 1:1, 2:3, 3:3 becomes 1:5, 3:3, 4:4.
        if (c.read) {
            put(c.read);
            EXPECT_EQ(defaults.object(key), c.read);
        }
        setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::read, EIO, {}});
        // Under the read fault, reads keep returning what was read before, or nothing.
        EXPECT_EQ(defaults.object(key), c.read);
        ASSERT_TRUE(defaults.health().unreadable);
        // Another process writes the file while kivo cannot read it.
        put(c.file);
        c.write(defaults, key);
        EXPECT_EQ(readState("defaults/com.kivokit.app")[key], c.file ? c.file->toJSON() : nlohmann::json())
            << "nothing is written over a file that cannot be read";

        clearFileFaults(machine.root());
        // `reread` merges at once, so the merged value is in use before `synchronize` stores it.
        EXPECT_TRUE(defaults.reread());
        EXPECT_EQ(defaults.object(key), c.stored) << "in use once the file reads";
        EXPECT_TRUE(defaults.synchronize());
        auto stored = readState("defaults/com.kivokit.app");
        // A key absent from the file compares as `nullopt`, which matches cases whose stored value
        // is none.
        EXPECT_EQ(stored.contains(key) ? std::optional(DefaultValue::fromJSON(stored[key])) : std::nullopt, c.stored);
    }
}

// The keys kivo writes merge as the table declares them, not as their values look: a list by position that
// happens to be ascending is merged by position (as a set, another process's sectors would be lost and
// sorted), while a set still merges by membership, at the top of a key or deep inside a blob. So they do
// whatever kept kivo's change from the file: the file unreadable, or a write that failed while it read
// (a fault, a lock another process held), after which another process wrote the file.
TEST(UserDefaults, EachKeyKivoWritesMergesAsItsDeclaredKindWhateverItsValueLooksLike) {
    struct Case {
        const char* what;
        const char* key;
        DefaultValue read;   // what kivo read before its change could not be stored
        DefaultValue file;   // what another process left in the file meanwhile
        DefaultValue held;   // what kivo wrote meanwhile
        DefaultValue stored; // what the file holds once it reads and what waits is saved
    };
    // A blob holding one record, "pro", whose `keys` list merges by position.
    auto mice = [](std::vector<const char*> keys) {
        return blob({{"entries", {{{"id", "pro"}, {"name", "Pro"}, {"keys", keys}}}}});
    };
    // Sectors merge by position. Kivo changed only the third slot from what it read (right-half to
    // maximize), so the file's first two slots stay, giving left-half, right-half, maximize. The
    // shortcuts merge as a set: the file's maximize joins kivo's added left-half. The mouse's keys
    // take kivo's usb-9 in the third slot over the file's usb-4.
    for (const auto& c : std::vector<Case>{
             {"the sectors: another process changed the first two, kivo the third", "windowThrowSectors",
              texts({"bottom-half", "left-half", "right-half"}), texts({"left-half", "right-half", "top-half"}),
              texts({"bottom-half", "left-half", "maximize"}), texts({"left-half", "right-half", "maximize"})},
             {"the disabled shortcuts, a set", "windowActionDisabledShortcuts", texts({"center"}),
              texts({"center", "maximize"}), texts({"center", "left-half"}),
              texts({"center", "left-half", "maximize"})},
             {"a remembered mouse's keys, by position inside a record of a blob", "mouseMemory",
              mice({"usb-1", "usb-2", "usb-3"}), mice({"usb-2", "usb-3", "usb-4"}), mice({"usb-1", "usb-2", "usb-9"}),
              mice({"usb-2", "usb-3", "usb-9"})},
         }) {
        enum class Spell { unreadable, writeFault, lockHeld };
        for (const auto spell : {Spell::unreadable, Spell::writeFault, Spell::lockHeld}) {
            SCOPED_TRACE(std::string(c.what) + (spell == Spell::unreadable   ? ", the file unreadable"
                                                : spell == Spell::writeFault ? ", a write fault"
                                                                             : ", the lock held"));
            // The key must be in the shape table, so the merge follows its declared kind and not
            // how the value looks.
            ASSERT_TRUE(storedShapeOf("com.kivokit.app", c.key));
            test::TempMachine machine;
            UserDefaults defaults("com.kivokit.app");
            const std::string service = "defaults/com.kivokit.app";
            writeState(service, {{c.key, c.read.toJSON()}});
            ASSERT_EQ(defaults.object(c.key), c.read);
            // Kivo reads the file, the file becomes unreadable, another process writes it, and
            // kivo's set is refused. Kivo never saw the other write.
            if (spell == Spell::unreadable) {
                setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::read, EIO, {}});
                EXPECT_EQ(defaults.object(c.key), c.read);
                writeState(service, {{c.key, c.file.toJSON()}});
                EXPECT_FALSE(defaults.set(c.key, c.held));
                clearFileFaults(machine.root());
            } else if (spell == Spell::writeFault) {
                setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::write, EIO, {}});
                EXPECT_FALSE(defaults.set(c.key, c.held));
                clearFileFaults(machine.root());
                writeState(service, {{c.key, c.file.toJSON()}});
            } else {
                // Kivo's write fails on the held lock, and another process writes once the lock is
                // free.
                test::HeldStateLock held(stateLockFile(machine.root(), service));
                EXPECT_FALSE(defaults.set(c.key, c.held));
                held.release();
                writeState(service, {{c.key, c.file.toJSON()}});
            }
            // Each spell ends the same way: `synchronize` reads the file and merges kivo's held
            // change over it.
            EXPECT_TRUE(defaults.synchronize());
            EXPECT_EQ(defaults.object(c.key), c.stored);
            EXPECT_EQ(readState(service)[c.key], c.stored.toJSON());
        }
    }
}

// A key kivo changes again once the file has read, before what it held is stored, changes what it then had
// in use: the file's value with kivo's earlier change laid over it. Here kivo adds a record it knew nothing
// of, then moves it first, as in a most-recent-first list.
TEST(UserDefaults, AKeyChangedAgainOnceTheFileReadsBuildsOnWhatKivoThenHadInUse) {
    test::TempMachine machine;
    UserDefaults defaults("com.kivokit.app");
    writeState("defaults/com.kivokit.app", nlohmann::json{{"mice", records({{"1", 1}, {"2", 2}}).toJSON()}});
    setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::read, EIO, {}});
    // Set while the file cannot be read: kivo knows only record 3.
    defaults.set("mice", records({{"3", 3}}));
    clearFileFaults(machine.root());
    ASSERT_TRUE(defaults.reread());
    // The read merges record 3 after the file's records 1 and 2.
    ASSERT_EQ(defaults.object("mice"), records({{"1", 1}, {"2", 2}, {"3", 3}}));
    // Kivo moves record 3 first. This new change builds on the merged list it has in use, so the
    // order 3, 1, 2 is what gets stored.
    defaults.set("mice", records({{"3", 3}, {"1", 1}, {"2", 2}}));
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(readState("defaults/com.kivokit.app")["mice"], records({{"3", 3}, {"1", 1}, {"2", 2}}).toJSON());
}

TEST(UserDefaults, AFileDamagedWhileInUseKeepsTheValuesInUseUntilTheyAreSavedToANewFile) {
    test::TempMachine machine;
    UserDefaults defaults("com.kivokit.app");
    std::vector<std::string> faults;
    // A class-wide observer, told the domain name when a domain's file is found faulty.
    auto observation = UserDefaults::observeFaults([&](const std::string& domain) { faults.push_back(domain); });
    defaults.set("interfaceSoundsEnabled", DefaultValue::boolean(false));
    defaults.set("appearance", DefaultValue::string("dark"));
    const auto file = stateFile(machine.root(), "defaults/com.kivokit.app");
    // Truncates and damages the file while the values are in use.
    std::ofstream(file, std::ios::trunc) << "garbage{";

    EXPECT_EQ(defaults.boolean("interfaceSoundsEnabled"), false);
    EXPECT_EQ(defaults.string("appearance"), "dark");
    EXPECT_TRUE(defaults.health().damaged);
    // The fault is told once, although the domain is read twice while damaged.
    EXPECT_EQ(faults, std::vector<std::string>{"com.kivokit.app"}) << "told once";
    EXPECT_EQ(defaults.boolean("interfaceSoundsEnabled"), false);
    EXPECT_EQ(faults.size(), 1u);
    EXPECT_EQ(fileText(file), "garbage{") << "a read moves nothing";

    // Saving with nothing changed sets the file aside and saves the values in use.
    testing::internal::CaptureStderr();
    // With nothing changed, `synchronize` still keeps the damaged file aside and writes the values
    // in use. Standard error is captured so the keep-aside message stays out of the output.
    EXPECT_TRUE(defaults.synchronize());
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(fileText(file.string() + ".damaged"), "garbage{");
    auto stored = readState("defaults/com.kivokit.app");
    EXPECT_EQ(stored["interfaceSoundsEnabled"], DefaultValue::boolean(false).toJSON());
    EXPECT_EQ(stored["appearance"], DefaultValue::string("dark").toJSON());
    auto health = defaults.health();
    EXPECT_FALSE(health.damaged);
    // Health records that the saved values came from memory, along with where the damaged file
    // went.
    EXPECT_TRUE(health.keptValuesInMemory);
    EXPECT_EQ(health.keptAside, std::filesystem::path(file.string() + ".damaged"));
}

// Returns a sorted copy so comparisons ignore the order in which keys were told.
std::vector<std::string> sorted(std::vector<std::string> keys) {
    std::sort(keys.begin(), keys.end());
    return keys;
}

TEST(UserDefaults, WhatAnotherProcessWritesIsToldOnceToThoseWhoHoldWhatTheyReadWithKivosUnstoredChangesOnTop) {
    test::TempMachine machine;
    const std::string service = "defaults/com.kivokit.app";
    writeState(service, {{"appearance", DefaultValue::string("dark").toJSON()},
                         {"keepAwakeDuration", DefaultValue::integer(10).toJSON()}});
    UserDefaults defaults("com.kivokit.app");
    std::vector<std::vector<std::string>> told;
    std::vector<std::string> written;
    auto readObservation = defaults.observeReadChanges([&](const auto& keys) { told.push_back(sorted(keys)); });
    auto observation = defaults.observe([&](const std::string& key) { written.push_back(key); });
    EXPECT_EQ(defaults.string("appearance"), "dark");

    EXPECT_TRUE(defaults.set("windowManagementEnabled", DefaultValue::boolean(true)));
    // A look right after kivo's own write finds no change from outside.
    defaults.lookAtFile();
    EXPECT_TRUE(told.empty()) << "kivo's own write is no news";

    // Another process changes one value and adds a record: a read has them at once, the next look tells them.
    updateState(service, [](nlohmann::json& state) {
        state["appearance"] = DefaultValue::string("light").toJSON();
        state["KIVODisabledExternalDisplays"] =
            DefaultValue::dictionary({{"7789-23305-16843009", DefaultValue::integer(2)}}).toJSON();
    });
    EXPECT_EQ(defaults.string("appearance"), "light");
    EXPECT_TRUE(told.empty()) << "a plain read tells nobody";
    written.clear();
    // The look reports both outside changes in one batch, and per-key observers hear the same
    // keys.
    defaults.lookAtFile();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], (std::vector<std::string>{"KIVODisabledExternalDisplays", "appearance"}));
    EXPECT_EQ(sorted(written), told[0]) << "observers of every change hear of them too";
    // A second look with nothing new tells nobody.
    defaults.lookAtFile();
    EXPECT_EQ(told.size(), 1u) << "told once";

    // A write that takes in another process's change (it reads the file first) has it told too.
    updateState(service,
                [](nlohmann::json& state) { state["keepAwakeDuration"] = DefaultValue::integer(30).toJSON(); });
    // The write reads the file first, picks up the new `keepAwakeDuration`, and reports it in its
    // own batch.
    EXPECT_TRUE(defaults.set("appearance", DefaultValue::string("dark")));
    EXPECT_TRUE(defaults.synchronize());
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1], std::vector<std::string>{"keepAwakeDuration"});

    // A change kivo could not store stays on top of what another process writes, and is stored over it.
    setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::write, EIO, {}});
    EXPECT_FALSE(defaults.set("appearance", DefaultValue::string("light")));
    updateState(service, [](nlohmann::json& state) {
        state["appearance"] = DefaultValue::string("graphite").toJSON();
        state["windowManagementEnabled"] = DefaultValue::boolean(false).toJSON();
    });
    // The look reports only `windowManagementEnabled`, because kivo's held "light" stays on top of
    // the file's "graphite".
    defaults.lookAtFile();
    ASSERT_EQ(told.size(), 3u);
    EXPECT_EQ(told[2], std::vector<std::string>{"windowManagementEnabled"});
    EXPECT_EQ(defaults.string("appearance"), "light");
    EXPECT_EQ(defaults.boolean("windowManagementEnabled"), false);
    clearFileFaults(machine.root());
    // Storing the held change reports nothing new. The file then has kivo's change plus both
    // outside values.
    EXPECT_TRUE(defaults.synchronize());
    EXPECT_EQ(told.size(), 3u) << "storing what kivo held is no news";
    auto stored = readState(service);
    EXPECT_EQ(stored["appearance"], DefaultValue::string("light").toJSON());
    EXPECT_EQ(stored["windowManagementEnabled"], DefaultValue::boolean(false).toJSON());
    EXPECT_EQ(stored["keepAwakeDuration"], DefaultValue::integer(30).toJSON());
}

TEST(UserDefaults, AFileSetAsideAsDamagedAndPutBackIsTakenUpAndTold) {
    // Damaged before kivo read it and set aside by its first write, or damaged while in use and put back
    // before kivo wrote.
    for (bool atLaunch : {true, false}) {
        SCOPED_TRACE(atLaunch ? "damaged at launch" : "damaged while in use");
        test::TempMachine machine;
        const auto file = stateFile(machine.root(), "defaults/com.kivokit.app");
        UserDefaults defaults("com.kivokit.app");
        std::vector<std::vector<std::string>> told;
        auto readObservation = defaults.observeReadChanges([&](const auto& keys) { told.push_back(sorted(keys)); });
        // In the in-use case kivo writes a sound file first, so the damage happens after a read.
        if (!atLaunch) {
            EXPECT_TRUE(defaults.set("keepAwakeDuration", DefaultValue::integer(30)));
        }
        std::filesystem::create_directories(file.parent_path());
        std::ofstream(file, std::ios::trunc) << "garbage{";
        // At launch the damaged file reads as empty. In use, the value read before stays.
        EXPECT_EQ(defaults.integer("keepAwakeDuration"), atLaunch ? std::nullopt : std::optional<std::int64_t>(30));
        if (atLaunch) {
            testing::internal::CaptureStderr();
            // At launch, the first write keeps the damaged file aside, so health names a kept
            // path.
            EXPECT_TRUE(defaults.set("keepAwakeDuration", DefaultValue::integer(30)));
            testing::internal::GetCapturedStderr();
            EXPECT_TRUE(defaults.health().keptAside);
        } else {
            EXPECT_TRUE(defaults.health().damaged);
        }
        // A look at a damaged or missing file tells nobody.
        defaults.lookAtFile();
        EXPECT_TRUE(told.empty());

        const std::string good = R"({"appearance": {"string": "dark"}, "keepAwakeDuration": {"int": 10}})";
        // The sound file is written under another name and renamed into place, so the look sees
        // the whole file at once.
        const auto temporary = file.string() + ".copy";
        std::ofstream(temporary) << good;
        std::filesystem::rename(temporary, file);
        // One batch names both keys, and the file's values replace kivo's 30 with 10.
        defaults.lookAtFile();
        ASSERT_EQ(told.size(), 1u);
        EXPECT_EQ(told[0], (std::vector<std::string>{"appearance", "keepAwakeDuration"}));
        EXPECT_EQ(defaults.string("appearance"), "dark");
        EXPECT_EQ(defaults.integer("keepAwakeDuration"), 10);
        EXPECT_FALSE(defaults.health().damaged);
        // Nothing of kivo's waits, so `synchronize` leaves the file's bytes exactly as they were
        // put back.
        EXPECT_TRUE(defaults.synchronize());
        EXPECT_EQ(fileText(file), good) << "nothing of kivo's waits to go over it";
        EXPECT_EQ(told.size(), 1u);
    }
}

TEST(UserDefaults, EveryDomainWhoseReadFailedIsReadAgainAndItsObserversTold) {
    test::TempMachine machine;
    writeState("defaults/com.apple.dock", {{"autohide", DefaultValue::boolean(false).toJSON()}});
    writeState("defaults/NSGlobalDomain", {{"AppleInterfaceStyle", DefaultValue::string("Light").toJSON()}});
    // Read faults on both domains' files before either is read.
    setFileFault(machine.root(), {"com.apple.dock.json", FileOperation::read, EIO, {}});
    setFileFault(machine.root(), {"NSGlobalDomain.json", FileOperation::read, EIO, {}});
    UserDefaults dock("com.apple.dock"), global("NSGlobalDomain");
    std::vector<std::string> faults, changed;
    auto faultObservation = UserDefaults::observeFaults([&](const std::string& domain) { faults.push_back(domain); });
    auto dockObservation =
        dock.observeReadChanges([&](const auto& keys) { changed.insert(changed.end(), keys.begin(), keys.end()); });
    auto globalObservation =
        global.observeReadChanges([&](const auto& keys) { changed.insert(changed.end(), keys.begin(), keys.end()); });
    EXPECT_FALSE(dock.boolean("autohide"));
    EXPECT_FALSE(global.string("AppleInterfaceStyle"));
    // Each domain's fault is told once, in the order the domains were first read.
    EXPECT_EQ(faults, (std::vector<std::string>{"com.apple.dock", "NSGlobalDomain"}));
    // Reading the failed domains again fails while the faults last.
    EXPECT_FALSE(UserDefaults::synchronizeFailedDomains()) << "still failing";

    clearFileFaults(machine.root());
    // The dock's file changes before the retry, so the retry must return the new value.
    writeState("defaults/com.apple.dock", {{"autohide", DefaultValue::boolean(true).toJSON()}});
    // With the faults cleared, every failed domain is read again and its read observers are told
    // the keys that appeared.
    EXPECT_TRUE(UserDefaults::synchronizeFailedDomains());
    EXPECT_EQ(dock.boolean("autohide"), true);
    EXPECT_EQ(global.string("AppleInterfaceStyle"), "Light");
    std::sort(changed.begin(), changed.end());
    EXPECT_EQ(changed, (std::vector<std::string>{"AppleInterfaceStyle", "autohide"}));
}

TEST(UserDefaults, HealthNamesWhereADamagedDomainWasKept) {
    test::TempMachine machine;
    UserDefaults defaults("com.kivokit.test");
    const auto file = stateFile(machine.root(), "defaults/com.kivokit.test");
    std::filesystem::create_directories(file.parent_path());
    // An object nested 600 deep counts as damaged.
    std::ofstream(file) << test::nestedJSONObject(600);
    EXPECT_FALSE(defaults.health().keptAside);
    testing::internal::CaptureStderr();
    auto kept = defaults.keepAsideIfDamaged();
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(kept, std::filesystem::path(file.string() + ".damaged"));
    // A new instance of the domain reports the same kept path, so the report belongs to the domain
    // and not to the instance that moved the file.
    EXPECT_EQ(UserDefaults("com.kivokit.test").health().keptAside, kept);
}

// The application's domain is its bundle's identifier, so each build keeps settings of its own (the sleep
// record beside them included); a bundle that names none, or a name that cannot name a file, keeps the main
// build's. The kinds of the keys follow the domain.
TEST(UserDefaultsApplicationDomain, IsTheBundleIdentifierAndItsKeysKeepTheirKinds) {
    test::TempMachine machine;
    // An identifier that holds a path, starts with a dot, or is missing falls back to
    // `com.kivokit.app`.
    const std::vector<std::pair<std::string, std::string>> cases{
        {R"({"CFBundleIdentifier": "com.kivokit.app.next"})", "com.kivokit.app.next"},
        {R"({"CFBundleIdentifier": "com.kivokit.app"})", "com.kivokit.app"},
        {"{}", "com.kivokit.app"},
        {R"({"CFBundleIdentifier": "../../elsewhere"})", "com.kivokit.app"},
        {R"({"CFBundleIdentifier": ".hidden"})", "com.kivokit.app"},
    };
    for (const auto& [info, domain] : cases) {
        SCOPED_TRACE(info);
        // The bundle is the main bundle while it exists, so `standard()` picks its identifier.
        test::TempBundle bundle(info);
        EXPECT_EQ(UserDefaults::standard().domain(), domain);
        const auto* sectors = storedShapeOf(domain, "windowThrowSectors");
        ASSERT_NE(sectors, nullptr);
        // Every domain shares the same shape table entry for a key, shown by the pointers being
        // equal, so a build's own domain merges its keys the same way.
        EXPECT_EQ(sectors, storedShapeOf("com.kivokit.app", "windowThrowSectors"));
        // The `.sleep` domain beside the chosen one also has shapes declared.
        EXPECT_NE(storedShapeOf(domain + ".sleep", "KIVOOwnsClosedDisplaySleepOverride"), nullptr);
    }
}

} // namespace
} // namespace kivo::platform

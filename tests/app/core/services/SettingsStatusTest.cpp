/*
 * Checks SettingsStatus, which follows the defaults domains kivo writes and reports on them
 * through two texts. warning lasts while a write or read fails; notice covers what the user should
 * see until they act, such as unsaved changes from the last quit or a damaged file set aside. A
 * failed write is tried again every retryDelay until it is stored; saveNow at quit stores what
 * still waits, or leaves a note that the next launch shows. A damaged file is found by a read, a
 * retry or the look every watchInterval, renamed with .damaged, and the settings in use are
 * written to a new file. The tests inject faults into the state files and read those files
 * directly to see what reached disk.
 */
#include "core/services/SettingsStatus.h"

#include "platform/control/FileFaults.h"
#include "platform/core/StateStore.h"
#include "support/app/ControllerTest.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

namespace kivo {
namespace {

using platform::DefaultValue;

class SettingsStatusTest : public test::ControllerTest {
  protected:
    // Each call acts as a new launch; changes counts the signal from every status made.
    std::unique_ptr<SettingsStatus> make() {
        auto status = std::make_unique<SettingsStatus>(SettingsStatusEnvironment{time.main(), defaults});
        QObject::connect(status.get(), &SettingsStatus::changed, [this] { ++changes; });
        return status;
    }
    // Reads the file on disk, not the values in memory, so a test can tell whether a value was
    // stored.
    nlohmann::json stored() const { return platform::readState("defaults/com.kivokit.app"); }
    // Lets tests damage, replace or link the file behind the defaults' back.
    std::filesystem::path file() const { return platform::stateFile(machine.root(), "defaults/com.kivokit.app"); }

    platform::UserDefaults defaults{"com.kivokit.app"};
    int changes = 0;
};

TEST_F(SettingsStatusTest, AFailedWriteWarnsAndIsRetriedAfterTheDelayUntilItIsStored) {
    auto status = make();
    EXPECT_EQ(status->warning(), "");
    // ENOSPC maps to "the disk is full"; with no count, the fault stays until it is cleared.
    platform::setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::write, ENOSPC, std::nullopt});
    defaults.set("windowManagementEnabled", DefaultValue::boolean(true));
    // Running the queue lets the write fail and the warning be set, which gives one signal.
    time.runUntilIdle();
    EXPECT_EQ(status->warning(),
              "kivo's settings could not be saved: the disk is full. Your changes are kept and saved when possible.");
    EXPECT_EQ(changes, 1);

    // Still failing: the next try waits for the delay again, and the warning stays.
    time.advance(SettingsStatus::retryDelay);
    EXPECT_NE(status->warning(), "");
    EXPECT_FALSE(stored().contains("windowManagementEnabled"));

    platform::clearFileFaults(machine.root());
    // The next try comes a full retryDelay after the previous one, so 0.1 s short of it nothing is
    // stored. At the delay the value is stored and the warning clears, which is the second signal.
    time.advance(SettingsStatus::retryDelay - Seconds(0.1));
    EXPECT_FALSE(stored().contains("windowManagementEnabled"));
    time.advance(Seconds(0.1));
    EXPECT_EQ(stored()["windowManagementEnabled"], DefaultValue::boolean(true).toJSON());
    EXPECT_EQ(status->warning(), "");
    EXPECT_EQ(changes, 2);
}

// What failed is said in words, as the profile stores say it, and never with the file's path or the
// system's own text: in the warning while kivo runs, and in the note the next launch shows.
TEST_F(SettingsStatusTest, AFailedWriteSaysWhatFailedInWordsNowAndAtTheNextLaunch) {
    struct Case {
        std::string name;
        std::function<void()> fail;
        std::string words;
    };
    // The lock lives outside its lambda so it stays held until the case releases it.
    std::optional<test::HeldStateLock> held;
    const std::vector<Case> cases{
        {"disk full",
         [&] {
             platform::setFileFault(machine.root(),
                                    {"com.kivokit.app.json", FileOperation::write, ENOSPC, std::nullopt});
         },
         "the disk is full"},
        {"not allowed",
         [&] {
             platform::setFileFault(machine.root(),
                                    {"com.kivokit.app.json", FileOperation::rename, EACCES, std::nullopt});
         },
         "kivo is not allowed to write its file"},
        {"lock held", [&] { held.emplace(platform::stateLockFile(machine.root(), "defaults/com.kivokit.app")); },
         "another program is using it"},
    };
    // Each case writes a new value, so a change is always waiting to be saved.
    int value = 0;
    for (const auto& [name, fail, words] : cases) {
        SCOPED_TRACE(name);
        auto status = make();
        fail();
        defaults.set("glassOpacity", DefaultValue::real(++value));
        time.runUntilIdle();
        EXPECT_EQ(status->warning(),
                  "kivo's settings could not be saved: " + words + ". Your changes are kept and saved when possible.");
        // The fault is still in place at quit, so saveNow cannot store the change, and a note is
        // left for the next launch.
        status->saveNow();
        // The status is destroyed and the lock and faults are released before the next launch, so
        // only the note from the quit shows.
        status.reset();
        held.reset();
        platform::clearFileFaults(machine.root());
        auto next = make();
        EXPECT_EQ(next->notice(),
                  "Settings changed just before kivo last quit could not be saved (" + words + "). Please check them.");
        // Said until the user has seen it.
        AsideNotice::userActed();
        EXPECT_EQ(next->notice(), "");
        // Now that nothing fails, the waiting value is stored, so the next case starts with
        // nothing pending.
        ASSERT_TRUE(defaults.synchronize());
    }
}

TEST_F(SettingsStatusTest, AFileThatCannotBeReadWarnsForAsLongAsItHoldsAndIsLeftAlone) {
    // At launch: nothing of the file was read before.
    platform::writeState("defaults/com.kivokit.app", {{"appearance", DefaultValue::string("dark").toJSON()}});
    std::filesystem::remove(file());
    std::filesystem::create_symlink(file().filename(), file());
    // The read comes before the status exists, as at launch, and finds none of the file's values.
    EXPECT_FALSE(defaults.string("theme")); // kivo's controllers read their settings first
    auto status = make();
    EXPECT_EQ(status->warning(), "kivo's settings file could not be read. kivo uses its default settings for now "
                                 "and leaves the file as it is.");
    defaults.set("theme", DefaultValue::string("liquidGlass"));
    // Three retries later, the warning still shows and the link is untouched; nothing is written
    // over a file that could not be read.
    time.advance(SettingsStatus::retryDelay * 3);
    EXPECT_NE(status->warning(), "");
    EXPECT_EQ(std::filesystem::read_symlink(file()), file().filename());

    // A readable file holds appearance "light" and the file's value is kept; theme, set in memory
    // while the file was unreadable, is added beside it.
    std::filesystem::remove(file());
    std::ofstream(file()) << R"({"appearance": {"string": "light"}})";
    time.advance(SettingsStatus::retryDelay);
    EXPECT_EQ(status->warning(), "");
    EXPECT_EQ(stored()["appearance"], DefaultValue::string("light").toJSON());
    EXPECT_EQ(stored()["theme"], DefaultValue::string("liquidGlass").toJSON());
}

TEST_F(SettingsStatusTest, WhatWaitsIsStoredAtQuit) {
    auto status = make();
    // The count of 1 makes only the first rename fail; saveNow tries again at once and succeeds,
    // which clears the warning.
    platform::setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::rename, EIO, 1});
    defaults.set("keyboardAutomationEnabled", DefaultValue::boolean(true));
    time.runUntilIdle();
    ASSERT_NE(status->warning(), "");
    status->saveNow();
    EXPECT_EQ(stored()["keyboardAutomationEnabled"], DefaultValue::boolean(true).toJSON());
    EXPECT_EQ(status->warning(), "");
}

// Another domain kivo writes (the Dock's) whose write fails is tried again as kivo's own is, and what still
// waits at the quit is stored then, or said by the next launch.
TEST_F(SettingsStatusTest, AFailedWriteOfAnotherDomainIsRetriedAndStoredOrSaidByTheQuit) {
    enum class Then { retried, storedByTheQuit, saidAtTheNextLaunch };
    platform::UserDefaults dock("com.apple.dock");
    auto dockStored = [] { return platform::readState("defaults/com.apple.dock"); };
    // A count of 1 makes only the first write fail; nullopt keeps it failing until cleared.
    const auto fault = [&](std::optional<int> remaining) {
        platform::setFileFault(machine.root(), {"com.apple.dock.json", FileOperation::write, EIO, remaining});
    };
    // Each case stores a larger delay, so a value from an earlier case cannot pass for this one.
    double delay = 0;
    for (const auto then : {Then::retried, Then::storedByTheQuit, Then::saidAtTheNextLaunch}) {
        SCOPED_TRACE(static_cast<int>(then));
        auto status = make();
        delay += 1;
        then == Then::retried ? fault(1) : fault(std::nullopt);
        // set returns false when the write fails.
        EXPECT_FALSE(dock.set("autohide-delay", DefaultValue::real(delay)));
        time.advance(SettingsStatus::retryDelay);
        if (then == Then::retried) {
            EXPECT_EQ(dockStored()["autohide-delay"], DefaultValue::real(delay).toJSON());
            continue;
        }
        // value() gives null when the key is absent, so a missing key also counts as not stored.
        EXPECT_NE(dockStored().value("autohide-delay", nlohmann::json()), DefaultValue::real(delay).toJSON());
        // Only the storedByTheQuit case clears the fault before saveNow; the other case quits with
        // the write still failing.
        if (then == Then::storedByTheQuit) platform::clearFileFaults(machine.root());
        status->saveNow();
        status.reset();
        platform::clearFileFaults(machine.root());
        if (then == Then::storedByTheQuit) {
            EXPECT_EQ(dockStored()["autohide-delay"], DefaultValue::real(delay).toJSON());
            EXPECT_EQ(make()->notice(), "");
        } else {
            EXPECT_NE(dockStored().value("autohide-delay", nlohmann::json()), DefaultValue::real(delay).toJSON());
            EXPECT_NE(make()->notice().find("could not be saved"), std::string::npos);
        }
    }
}

// Where the damaged file went is said by its name, for as long as it is there and the user has not acted: once
// it is gone (the user deleted it) or the user acts, the notice goes too.
TEST_F(SettingsStatusTest, ADamagedFileSetAsideIsNoticedByItsNameUntilItIsGoneOrTheUserActs) {
    // One case deletes the set-aside file and the other has the user act; either way the notice
    // clears within one watchInterval, with exactly one signal.
    for (const bool deleted : {true, false}) {
        SCOPED_TRACE(deleted ? "deleted" : "the user acts");
        changes = 0;
        std::filesystem::create_directories(file().parent_path());
        // Truncated JSON, which keepAsideIfDamaged then moves aside as .damaged.
        std::ofstream(file()) << R"({"windowManagementEnabled": {"bool": tr)";
        // Whatever setting the file aside writes to standard error is captured and dropped.
        testing::internal::CaptureStderr();
        defaults.keepAsideIfDamaged();
        testing::internal::GetCapturedStderr();
        auto status = make();
        EXPECT_EQ(status->notice(), "kivo's settings file was damaged and has been set aside as com.kivokit.app.json"
                                    ".damaged. kivo started with its default settings.");
        EXPECT_EQ(status->warning(), "");
        defaults.set("windowManagementEnabled", DefaultValue::boolean(true));
        // Two looks and a setting later, there is still no signal: the notice is said once, not
        // again on each look.
        time.advance(SettingsStatus::watchInterval * 2);
        EXPECT_EQ(changes, 0) << "said once";

        if (deleted)
            std::filesystem::remove(file().string() + ".damaged");
        else
            AsideNotice::userActed();
        time.advance(SettingsStatus::watchInterval);
        EXPECT_EQ(status->notice(), "");
        EXPECT_EQ(changes, 1);
        platform::UserDefaults::forgetMachineDomains();
    }
}

// A record domain beside the settings (the sleep record's) is followed and said as the settings are: a write
// that fails is said in words and stored by the retry once it can be; a file damaged while in use is set aside,
// said by its name, and the record in use saved to a new one.
TEST_F(SettingsStatusTest, ARecordDomainIsRetriedWatchedAndSaidAsTheSettingsAre) {
    const std::string domain = "com.kivokit.app.sleep";
    platform::UserDefaults record(domain);
    auto status = std::make_unique<SettingsStatus>(
        SettingsStatusEnvironment{time.main(), defaults, {{domain, "kivo's Keep Awake + record"}}});
    platform::setFileFault(machine.root(), {domain + ".json", FileOperation::write, ENOSPC, std::nullopt});
    // The write fails at once, so set returns false, and the retry stores the value once the fault
    // is cleared.
    EXPECT_FALSE(record.set("KIVOOwnsClosedDisplaySleepOverride", DefaultValue::boolean(true)));
    time.runUntilIdle();
    EXPECT_EQ(status->warning(), "kivo's Keep Awake + record could not be saved: the disk is full. Your changes are "
                                 "kept and saved when possible.");
    platform::clearFileFaults(machine.root());
    time.advance(SettingsStatus::retryDelay);
    const auto owns = [&] { return platform::readState("defaults/" + domain)["KIVOOwnsClosedDisplaySleepOverride"]; };
    EXPECT_EQ(owns(), DefaultValue::boolean(true).toJSON());
    EXPECT_EQ(status->warning(), "");

    // Damaged while in use: the next look sets it aside, and the value still reads from disk
    // because the settings in use were saved to a new file.
    std::ofstream(platform::stateFile(machine.root(), "defaults/" + domain), std::ios::trunc) << "garbage{";
    testing::internal::CaptureStderr();
    time.advance(SettingsStatus::watchInterval);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(status->notice(), "kivo's Keep Awake + record file was damaged and has been set aside as " + domain +
                                    ".json.damaged. kivo keeps the settings it was using and has saved them to a new "
                                    "file.");
    EXPECT_EQ(owns(), DefaultValue::boolean(true).toJSON());
}

TEST_F(SettingsStatusTest, AFileDamagedWhileKivoRunsIsSetAsideAndTheSettingsInUseAreSavedToANewOne) {
    defaults.set("appearance", DefaultValue::string("dark"));
    defaults.set("windowManagementEnabled", DefaultValue::boolean(true));
    auto status = make();
    // Opening with ofstream's default mode empties the file, leaving an unfinished array.
    std::ofstream(file()) << "[";
    testing::internal::CaptureStderr();
    // Setting a value makes the defaults touch the file, and that is where the damage is found.
    defaults.set("theme", DefaultValue::string("liquidGlass"));
    testing::internal::GetCapturedStderr();
    time.runUntilIdle();
    EXPECT_EQ(status->notice(), "kivo's settings file was damaged and has been set aside as com.kivokit.app.json"
                                ".damaged. kivo keeps the settings it was using and has saved them to a new "
                                "file.");
    EXPECT_EQ(stored()["appearance"], DefaultValue::string("dark").toJSON());
    EXPECT_EQ(stored()["windowManagementEnabled"], DefaultValue::boolean(true).toJSON());
    EXPECT_EQ(stored()["theme"], DefaultValue::string("liquidGlass").toJSON());
}

TEST_F(SettingsStatusTest, AFileThatTurnsUnreadableWhileKivoRunsSaysTheSettingsInUseAreKept) {
    defaults.set("appearance", DefaultValue::string("dark"));
    auto status = make();
    platform::setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::read, EIO, std::nullopt});
    defaults.set("theme", DefaultValue::string("liquidGlass"));
    time.runUntilIdle();
    EXPECT_EQ(status->warning(), "kivo's settings file could not be read. kivo keeps the settings in use for now "
                                 "and leaves the file as it is.");
    EXPECT_EQ(defaults.string("appearance"), "dark");
}

// A read of a damaged file keeps the values in use and shows no warning; the set-aside comes with
// the next retry, though no setting changed.
TEST_F(SettingsStatusTest, AFileDamagedWhileKivoRunsIsSetAsideByTheRetryThoughNothingChanged) {
    defaults.set("appearance", DefaultValue::string("dark"));
    auto status = make();
    std::ofstream(file(), std::ios::trunc) << "garbage{";
    EXPECT_EQ(defaults.string("appearance"), "dark") << "a read keeps the values in use";
    time.runUntilIdle();
    EXPECT_EQ(status->warning(), "");
    testing::internal::CaptureStderr();
    time.advance(SettingsStatus::retryDelay);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(status->notice(), "kivo's settings file was damaged and has been set aside as com.kivokit.app.json"
                                ".damaged. kivo keeps the settings it was using and has saved them to a new "
                                "file.");
    EXPECT_EQ(stored()["appearance"], DefaultValue::string("dark").toJSON());
}

// A value another process writes is taken up when it lands, not at the next look: damaged right after, the
// file kivo writes in its place keeps it.
TEST_F(SettingsStatusTest, AValueAnotherProcessWritesIsTakenUpWhenItLandsSoADamageRightAfterCostsNothing) {
    defaults.set("theme", DefaultValue::string("liquidGlass"));
    auto status = make();
    ASSERT_EQ(defaults.string("theme"), "liquidGlass"); // what kivo runs on, as its controllers read it
    std::vector<std::string> told;
    // The callback receives the keys whose values changed on disk.
    auto observation = defaults.observeReadChanges(
        [&](const std::vector<std::string>& keys) { told.insert(told.end(), keys.begin(), keys.end()); });
    auto theirs = stored();
    theirs["appearance"] = DefaultValue::string("dark").toJSON();
    platform::writeState("defaults/com.kivokit.app", theirs);
    // The change notification reaches kivo through the main queue; virtual time stands still, short of the look.
    ASSERT_TRUE(test::waitUntil([&] {
        time.runUntilIdle();
        return !told.empty();
    }));
    // Only the key the other process added is reported, not theme, which did not change.
    EXPECT_EQ(told, std::vector<std::string>{"appearance"});
    std::ofstream(file(), std::ios::trunc) << "garbage{";
    time.advance(SettingsStatus::watchInterval);
    // The new file written after the damage holds the other process's value, because it had been
    // taken up before the damage.
    EXPECT_EQ(stored(), theirs);
}

TEST_F(SettingsStatusTest, AFileDamagedWhileNothingReadsItIsSetAsideAndTheSettingsInUseSavedWithinSeconds) {
    defaults.set("appearance", DefaultValue::string("dark"));
    auto status = make();
    // One second passes before the damage, and nothing reads or writes afterwards; within the five
    // seconds that follow, the look alone finds and sets aside the damaged file.
    time.advance(Seconds(1));
    std::ofstream(file(), std::ios::trunc) << "garbage{";
    // Nothing of kivo reads or writes a setting from here on.
    testing::internal::CaptureStderr();
    time.advance(Seconds(5));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(status->notice(), "kivo's settings file was damaged and has been set aside as com.kivokit.app.json"
                                ".damaged. kivo keeps the settings it was using and has saved them to a new "
                                "file.");
    EXPECT_EQ(stored()["appearance"], DefaultValue::string("dark").toJSON());
}

} // namespace
} // namespace kivo

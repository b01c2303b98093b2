/*
 * Drives UpdateController end to end against a feed and an archive on the local file system. The
 * fixture installs a version "1" bundle whose Info.json names a file: feed and the public half of
 * the test key. publish() writes a signed tar.gz archive and its JSON feed into a server folder.
 * makeController() builds the controller on the virtual main and background queues, with a fetch
 * hook that counts feed reads. RecordingDriver turns the updater's windows into strings in the
 * shared events list, alongside the "will install" and "relaunch" callbacks, so each test compares
 * one ordered list of what the user would see.
 */
#include "core/services/UpdateController.h"
#include "core/services/SettingsStatus.h"

#include "UpdateFixtures.h"
#include "platform/control/FileFaults.h"
#include "platform/core/Paths.h"
#include "platform/core/StateStore.h"
#include "support/app/ControllerTest.h"

#include <QCoreApplication>
#include <gtest/gtest.h>

#include <cerrno>
#include <set>
#include <thread>

namespace kivo {
namespace {

using test::ArchiveEntry;

// The identifier shared by the installed bundle and, by default, every published release; the
// "another application" case replaces it to be refused.
const std::string ourIdentifier = "com.kivokit.app";

// The updater's windows, as the events they show.
class RecordingDriver : public UpdateUserDriver {
  public:
    // Keeps a reference, so the events vector must outlive the driver; the fixture declares events
    // before driver for that reason.
    explicit RecordingDriver(std::vector<std::string>& events) : events_(events) {}
    // With an answer set the reply runs at once; with none the reply is kept so the test can
    // answer later, leaving the window open meanwhile.
    void showUpdateFound(const UpdateItem& item, std::function<void(bool)> reply) override {
        events_.push_back("found " + item.displayVersion);
        if (answer)
            reply(*answer);
        else
            pendingReply = std::move(reply);
    }
    void showUpdateNotFound() override { events_.push_back("up to date"); }
    void showUpdaterError(const std::string& message) override { events_.push_back(message); }

    // True by default, so each found release is accepted and installed unless a test says
    // otherwise.
    std::optional<bool> answer = true; // nothing: the window stays open
    std::function<void(bool)> pendingReply;

  private:
    std::vector<std::string>& events_;
};

// A release as the feed and the archive describe it.
struct Release {
    std::string version = "2";
    std::string displayVersion = "2.1";
    std::string identifier = ourIdentifier;
    // Lets the archive's bundle claim a version other than the feed's, as in the case of an older
    // bundle under a newer feed.
    std::optional<std::string> archiveVersion; // the unpacked bundle's own version; the feed's by default
    std::vector<ArchiveEntry> extraEntries;

    // The setters return *this so a case can be written in one expression, for example
    // Release().versions("0.9", "0.9").
    Release& versions(std::string feedVersion, std::string shown) {
        version = std::move(feedVersion);
        displayVersion = std::move(shown);
        return *this;
    }
    Release& bundleVersion(std::string value) {
        archiveVersion = std::move(value);
        return *this;
    }
    Release& bundleIdentifier(std::string value) {
        identifier = std::move(value);
        return *this;
    }
    Release& entries(std::vector<ArchiveEntry> value) {
        extraEntries = std::move(value);
        return *this;
    }
};

// Changes to the published feed and archive after the archive was signed.
using Tamper = std::function<void(nlohmann::json& feed, std::string& archive)>;

class UpdateControllerTest : public test::ControllerTest {
  protected:
    // Created once for the whole suite and never deleted; argc and argv are static because
    // QCoreApplication keeps references to them for its lifetime.
    static void SetUpTestSuite() {
        // Qt Network runs its transfers on a QCoreApplication's event loop.
        if (!QCoreApplication::instance()) {
            static int argc = 1;
            static char name[] = "kivo-core-tests";
            static char* argv[] = {name, nullptr};
            new QCoreApplication(argc, argv);
        }
    }

    // The installed executable holds the text "kivo 1.0", so installedFile() tells the old bundle
    // from the new "kivo 2.1"; the execute bit is set so the test can check that the new
    // executable carries one too.
    UpdateControllerTest() {
        test::writeFile(installed.path() / "Contents" / "Info.json", installedInfo(key.publicKeyBase64()));
        std::filesystem::create_directories(installed.path() / "Contents" / "MacOS");
        test::writeFile(installed.path() / "Contents" / "MacOS" / "kivo", "kivo 1.0");
        std::filesystem::permissions(installed.path() / "Contents" / "MacOS" / "kivo",
                                     std::filesystem::perms::owner_exec, std::filesystem::perm_options::add);
    }

    std::string feedURL() const { return test::fileURL(server.path() / "feed.json"); }

    // The feed defaults to the file: URL of the server's feed.json; configuration cases pass other
    // feeds or blank values.
    std::string installedInfo(const std::string& publicKey, const std::optional<std::string>& feed = std::nullopt) {
        return test::infoJSON(ourIdentifier, "1", "1.0",
                              {{updateFeedURLKey, feed.value_or(feedURL())}, {updatePublicKeyKey, publicKey}});
    }

    void makeController() { makeController(installed.path()); }

    // The Bundle lives in the fixture because the environment is given *bundle. Running until idle
    // lets the controller's start-up work finish before a test looks at its state.
    void makeController(const std::filesystem::path& bundlePath) {
        bundle = std::make_unique<platform::Bundle>(bundlePath);
        controller = std::make_unique<UpdateController>(UpdateEnvironment{
            .main = time.main(),
            .background = time.background(),
            .defaults = platform::UserDefaults::standard(),
            .bundle = *bundle,
            .userDriver = &driver,
            .willInstallUpdate = [this] { events.push_back("will install"); },
            .relaunch = [this] { events.push_back("relaunch"); },
            .fetch =
                [this](const std::string& url, std::uint64_t maxBytes) {
                    // Only reads of the feed URL are counted, so archive downloads do not change
                    // feedReads.
                    if (url == feedURL()) ++feedReads;
                    return fetchWithQtNetwork(url, maxBytes);
                },
        });
        QObject::connect(controller.get(), &UpdateController::changed, [this] { ++changes; });
        time.runUntilIdle();
    }

    // The archive is signed before tamper runs, so a change to the archive or to the feed's
    // signature or size breaks exactly what the case means to break. The feed's size is the
    // archive's byte length.
    void publish(const Release& release, const Tamper& tamper = {}) {
        auto archive =
            test::makeArchive(test::releaseEntries(release.identifier, release.archiveVersion.value_or(release.version),
                                                   release.displayVersion, release.extraEntries));
        auto archivePath = server.path() / "kivo.tar.gz";
        nlohmann::json feed = {{"version", release.version},
                               {"displayVersion", release.displayVersion},
                               {"bundleIdentifier", release.identifier},
                               {"url", test::fileURL(archivePath)},
                               {"size", archive.size()},
                               {"signature", key.signBase64(archive)}};
        if (tamper) tamper(feed, archive);
        test::writeFile(archivePath, archive);
        test::writeFile(server.path() / "feed.json", feed.dump());
    }

    std::string installedFile() const { return test::readFile(installed.path() / "Contents" / "MacOS" / "kivo"); }

    // A copy of the installed bundle in the machine's Applications folder, where the machine's file faults
    // reach its swap.
    std::filesystem::path installedInMachine() const {
        // The copy goes under the machine root, where the file faults set with setFileFault apply
        // to the swap's renames.
        auto target = platform::resolvePlatformPath("/Applications/kivo.app");
        std::filesystem::create_directories(target.parent_path());
        std::filesystem::copy(installed.path(), target, std::filesystem::copy_options::recursive);
        return target;
    }

    static std::set<std::string> namesIn(const std::filesystem::path& folder) {
        std::set<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) names.insert(entry.path().filename());
        return names;
    }

    test::SigningKey key;
    test::TempFolder server;
    test::TempBundle installed{"{}"};
    std::unique_ptr<platform::Bundle> bundle;
    std::vector<std::string> events;
    RecordingDriver driver{events};
    int feedReads = 0;
    int changes = 0;
    std::unique_ptr<UpdateController> controller;
};

TEST_F(UpdateControllerTest, ANewerSignedReleaseIsFoundShownAndInstalledIntoTheCopyThenKivoRestarts) {
    makeController();
    ASSERT_NE(controller->controller(), nullptr);
    EXPECT_TRUE(controller->canCheckForUpdates());
    publish(Release{});

    controller->checkForUpdates();
    // While the session runs, at least one of the two reports that no new check can start.
    EXPECT_FALSE(controller->canCheckForUpdates() && controller->controller()->canCheckForUpdates());
    time.runUntilIdle();

    EXPECT_EQ(controller->availableVersion(), std::optional<std::string>("2.1"));
    EXPECT_EQ(events, (std::vector<std::string>{"found 2.1", "will install", "relaunch"}));
    EXPECT_EQ(installedFile(), "kivo 2.1");
    // The version now read from the installed Info.json is the release's "2", not the old "1".
    EXPECT_EQ(platform::Bundle(installed.path()).infoString("CFBundleVersion"), std::optional<std::string>("2"));
    auto executable = std::filesystem::status(installed.path() / "Contents" / "MacOS" / "kivo").permissions();
    EXPECT_NE(executable & std::filesystem::perms::owner_exec, std::filesystem::perms::none);
    // The old bundle and the staging folder are gone; only the new bundle stands where the old one stood.
    std::vector<std::string> beside;
    for (const auto& entry : std::filesystem::directory_iterator(installed.path().parent_path()))
        beside.push_back(entry.path().filename().string());
    // Only kivo.app is left in the parent folder, so neither the old bundle nor a staging folder
    // stayed behind.
    EXPECT_EQ(beside, std::vector<std::string>{"kivo.app"});
    // kivo is restarting: no further check starts.
    EXPECT_FALSE(controller->canCheckForUpdates());
}

// Each case publishes one refused release and expects its windows in order. A version is only
// reported where the feed itself was accepted ("found 2.1"); feeds refused outright (http:,
// another identifier, too large) show no find and leave availableVersion empty. Both the bundle's
// folder and the server folder must be byte-identical afterwards.
TEST_F(UpdateControllerTest, EveryRefusedReleaseLeavesTheCopyByteIdenticalWithItsError) {
    test::SigningKey otherKey;
    struct Case {
        std::string name;
        Release release;
        Tamper tamper;
        std::vector<std::string> windows;
        std::optional<std::string> availableVersion;
    };
    const std::string escaped = (server.path() / "escaped").string();
    std::vector<Case> cases{
        {"a flipped byte",
         {},
         [](auto&, std::string& archive) { archive[archive.size() / 2] ^= 0x01; },
         {"found 2.1", updateErrors::badSignature},
         "2.1"},
        {"a wrong key",
         {},
         [&](nlohmann::json& feed, std::string& archive) { feed["signature"] = otherKey.signBase64(archive); },
         {"found 2.1", updateErrors::badSignature},
         "2.1"},
        {"an older version", Release().versions("0.9", "0.9"), {}, {"up to date"}, std::nullopt},
        {"the same version", Release().versions("1", "1.0"), {}, {"up to date"}, std::nullopt},
        {"an older bundle under a newer feed",
         Release().bundleVersion("0.5"),
         {},
         {"found 2.1", updateErrors::notNewer},
         "2.1"},
        {"an http: address",
         {},
         [](nlohmann::json& feed, std::string&) { feed["url"] = "http://updates.example/kivo.tar.gz"; },
         {updateErrors::insecureAddress},
         std::nullopt},
        {"another application",
         Release().bundleIdentifier("com.example.other"),
         {},
         {updateErrors::wrongApplication},
         std::nullopt},
        {"a size beyond the bound",
         {},
         [](nlohmann::json& feed, std::string&) { feed["size"] = maxUpdateSize + 1; },
         {updateErrors::tooLarge},
         std::nullopt},
        {"a size the archive does not have",
         {},
         [](nlohmann::json& feed, std::string&) { feed["size"] = feed["size"].get<std::uint64_t>() - 1; },
         {"found 2.1", updateErrors::downloadFailed},
         "2.1"},
        {"a \"../\" entry",
         Release().entries({{"../../escaped", "outside"}}),
         {},
         {"found 2.1", updateErrors::badArchive},
         "2.1"},
        {"an absolute path",
         Release().entries({{escaped, "outside"}}),
         {},
         {"found 2.1", updateErrors::badArchive},
         "2.1"},
        {"a path through a symbolic link",
         Release().entries({{"kivo.app/Contents/link", server.path().string(), ArchiveEntry::Type::symlink},
                            {"kivo.app/Contents/link/escaped", "outside"}}),
         {},
         {"found 2.1", updateErrors::badArchive},
         "2.1"},
        {"two bundles",
         Release().entries({{"other.app", "", ArchiveEntry::Type::folder}}),
         {},
         {"found 2.1", updateErrors::badArchive},
         "2.1"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        events.clear();
        // A fresh controller per case, so no state from an earlier case carries over.
        makeController();
        publish(c.release, c.tamper);
        auto bundleBefore = test::snapshot(installed.path().parent_path());
        auto serverBefore = test::snapshot(server.path());

        controller->checkForUpdates();
        time.runUntilIdle();

        EXPECT_EQ(events, c.windows);
        EXPECT_EQ(controller->availableVersion(), c.availableVersion);
        EXPECT_EQ(test::snapshot(installed.path().parent_path()), bundleBefore);
        EXPECT_EQ(test::snapshot(server.path()), serverBefore);
        // Each refusal ends its session, so the next check can start.
        EXPECT_TRUE(controller->canCheckForUpdates()) << "the session ended";
    }
}

TEST_F(UpdateControllerTest, ASwapThatFailsShowsItsErrorAndLeavesKivoAsItWasNotMarkedForARestart) {
    auto target = installedInMachine();
    makeController(target);
    publish(Release{});
    // Only the first rename touching kivo.app fails, with EIO; the retry below finds the fault
    // used up.
    platform::setFileFault(machine.root(), {"kivo.app", FileOperation::rename, EIO, 1});
    auto before = test::snapshot(target.parent_path());

    controller->checkForUpdates();
    time.runUntilIdle();

    // No "will install": the application's quitting mark would outlive the failure.
    EXPECT_EQ(events, (std::vector<std::string>{"found 2.1", updateErrors::installFailed}));
    EXPECT_EQ(test::snapshot(target.parent_path()), before);
    EXPECT_TRUE(controller->canCheckForUpdates()) << "the session ended";

    // With the fault used up the same release goes in, and only then is kivo marked for its restart.
    events.clear();
    controller->checkForUpdates();
    time.runUntilIdle();
    EXPECT_EQ(events, (std::vector<std::string>{"found 2.1", "will install", "relaunch"}));
    EXPECT_EQ(test::readFile(target / "Contents" / "MacOS" / "kivo"), "kivo 2.1");
}

TEST_F(UpdateControllerTest, AFileSystemWithoutTheExchangeGetsTheNewBundleByTwoRenames) {
    auto target = installedInMachine();
    makeController(target);
    publish(Release{});
    auto beside = namesIn(target.parent_path());
    // EINVAL on the first rename stands for a file system without the exchange; the install must
    // still succeed by two plain renames.
    platform::setFileFault(machine.root(), {"kivo.app", FileOperation::rename, EINVAL, 1});

    controller->checkForUpdates();
    time.runUntilIdle();

    EXPECT_EQ(events, (std::vector<std::string>{"found 2.1", "will install", "relaunch"}));
    EXPECT_EQ(test::readFile(target / "Contents" / "MacOS" / "kivo"), "kivo 2.1");
    // The names beside the bundle are unchanged, so neither the old bundle nor the staging folder
    // is left behind.
    EXPECT_EQ(namesIn(target.parent_path()), beside) << "the old bundle went with the staging folder";
}

// Only ".kivo.app.update-" followed by exactly six letters or digits, as a real folder, is
// removed. Five or seven characters, a missing dot, a hyphen in the suffix, "updates", another
// bundle's prefix, a symbolic link and a plain file all stay.
TEST_F(UpdateControllerTest, AnInstallRemovesOnlyTheStagingFoldersThatKilledInstallsLeftBesideTheBundle) {
    const auto folder = installed.path().parent_path();
    test::TempFolder outside;
    outside.write("keep/file", "outside");
    auto makeFolder = [&](const std::string& name) {
        std::filesystem::create_directories(folder / name / "new" / "kivo.app" / "Contents");
        test::writeFile(folder / name / "new" / "kivo.app" / "Contents" / "Info.json", "{}");
    };
    // Everything but our own staging folders stays: near names, another bundle's, a link and a file of our name.
    for (const auto& name : {".kivo.app.update-abcde", ".kivo.app.update-abcdefg", "kivo.app.update-abcdef",
                             ".kivo.app.update-abc-ef", ".kivo.app.updates-abcdef", ".other.app.update-abcdef"})
        makeFolder(name);
    std::filesystem::create_directory_symlink(outside.path() / "keep", folder / ".kivo.app.update-LINK01");
    test::writeFile(folder / ".kivo.app.update-FILE01", "a file");
    const auto kept = namesIn(folder);
    // Left by killed installs: the old bundle in one, with a link out of it that must not be followed.
    makeFolder(".kivo.app.update-a1B2c3");
    // The link inside a removed staging folder points outside; the file it reaches must survive,
    // so removal must not follow it.
    std::filesystem::create_directory_symlink(outside.path() / "keep", folder / ".kivo.app.update-a1B2c3" / "link");
    std::filesystem::create_directory(folder / ".kivo.app.update-Zz9Yy8");
    makeController();
    publish(Release{});

    controller->checkForUpdates();
    time.runUntilIdle();

    ASSERT_EQ(events, (std::vector<std::string>{"found 2.1", "will install", "relaunch"}));
    EXPECT_EQ(namesIn(folder), kept);
    EXPECT_TRUE(std::filesystem::is_symlink(folder / ".kivo.app.update-LINK01"));
    EXPECT_EQ(test::readFile(outside.path() / "keep" / "file"), "outside");
}

TEST_F(UpdateControllerTest, DecliningAFoundReleaseChangesNothingAndEndsTheSession) {
    makeController();
    publish(Release{});
    auto before = test::snapshot(installed.path().parent_path());
    // With no answer the found-release window stays open and its reply waits in the driver.
    driver.answer.reset();
    controller->checkForUpdates();
    time.runUntilIdle();
    ASSERT_EQ(events, std::vector<std::string>{"found 2.1"});
    EXPECT_FALSE(controller->canCheckForUpdates()) << "the window is still open";
    // While the window is open, neither another check nor a background look starts.
    controller->checkForUpdates();
    controller->probeForUpdateInformation();
    time.runUntilIdle();
    // Still one feed read: neither the second check nor the probe started while the window was
    // open.
    EXPECT_EQ(feedReads, 1);
    EXPECT_EQ(controller->lastLook(), std::nullopt);

    driver.pendingReply(false);
    // Only the first reply counts; the later true must not start an install.
    driver.pendingReply(true); // a second answer is ignored
    time.runUntilIdle();
    EXPECT_EQ(events, std::vector<std::string>{"found 2.1"});
    EXPECT_EQ(test::snapshot(installed.path().parent_path()), before);
    EXPECT_TRUE(controller->canCheckForUpdates());
    // Declining changes no files but keeps the found version published.
    EXPECT_EQ(controller->availableVersion(), std::optional<std::string>("2.1"));
}

// Updates turn on only with a non-blank base64 key that decodes to exactly 32 bytes and a feed
// that is file: or https: with a host. Relative feeds, http:, other schemes, blank values and a
// key stored as a number all turn them off.
TEST_F(UpdateControllerTest, UpdatesAreOnOnlyWithAnAbsoluteHttpsOrFileFeedAndA32ByteKey) {
    const std::string goodKey = key.publicKeyBase64();
    struct Case {
        std::string name;
        std::string info;
        bool on;
    };
    std::vector<Case> cases{
        {"a file: feed", installedInfo(goodKey), true},
        {"an https: feed", installedInfo(goodKey, "https://updates.example/kivo/feed.json"), true},
        {"no key", test::infoJSON(ourIdentifier, "1", "1.0", {{updateFeedURLKey, feedURL()}}), false},
        {"no feed", test::infoJSON(ourIdentifier, "1", "1.0", {{updatePublicKeyKey, goodKey}}), false},
        {"a blank key", installedInfo("  "), false},
        {"a blank feed", installedInfo(goodKey, " "), false},
        {"a key that is not text",
         test::infoJSON(ourIdentifier, "1", "1.0", {{updateFeedURLKey, feedURL()}, {updatePublicKeyKey, 32}}), false},
        {"a key that is not base64", installedInfo("not a key!"), false},
        {"a key of 31 bytes", installedInfo(test::base64(std::string(31, 'k'))), false},
        {"a key of 33 bytes", installedInfo(test::base64(std::string(33, 'k'))), false},
        {"an http: feed", installedInfo(goodKey, "http://updates.example/feed.json"), false},
        {"a relative feed", installedInfo(goodKey, "feed.json"), false},
        {"an https: feed without a host", installedInfo(goodKey, "https:///feed.json"), false},
        {"another scheme", installedInfo(goodKey, "ftp://updates.example/feed.json"), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(installed.path() / "Contents" / "Info.json", c.info);
        changes = 0;
        makeController();
        // An off configuration has neither the updater controller nor its delegate, and it cannot
        // check.
        EXPECT_EQ(controller->controller() != nullptr, c.on);
        EXPECT_EQ(controller->updaterDelegate() != nullptr, c.on);
        EXPECT_EQ(controller->canCheckForUpdates(), c.on);
        if (c.on) continue;
        // Off for the whole run: checks do nothing and the published values keep their start.
        controller->checkForUpdates();
        controller->probeForUpdateInformation();
        time.runUntilIdle();
        EXPECT_EQ(feedReads, 0);
        EXPECT_EQ(changes, 0);
        EXPECT_EQ(controller->lastLook(), std::nullopt);
    }
}

// A background look reads the feed and publishes the version without showing a window or
// installing.
TEST_F(UpdateControllerTest, BackgroundLooksRunOncePer600SecondsAndMirrorTheLastResultSilently) {
    makeController();
    publish(Release{});
    controller->probeForUpdateInformation();
    time.runUntilIdle();
    EXPECT_EQ(feedReads, 1);
    EXPECT_EQ(controller->availableVersion(), std::optional<std::string>("2.1"));
    EXPECT_TRUE(events.empty()) << "a background look shows no window";
    EXPECT_EQ(installedFile(), "kivo 1.0");

    // Only 599 s after the first look, so this probe reads nothing; one more second reaches 600 s
    // and the next probe reads again.
    time.advance(Seconds(599));
    controller->probeForUpdateInformation();
    time.runUntilIdle();
    EXPECT_EQ(feedReads, 1);

    // A failed look leaves the last result.
    test::writeFile(server.path() / "feed.json", "{ not json");
    time.advance(Seconds(1));
    controller->probeForUpdateInformation();
    time.runUntilIdle();
    EXPECT_EQ(feedReads, 2);
    EXPECT_EQ(controller->availableVersion(), std::optional<std::string>("2.1"));

    // A look that finds nothing newer clears it.
    publish(Release().versions("1", "1.0"));
    time.advance(Seconds(600));
    controller->probeForUpdateInformation();
    time.runUntilIdle();
    EXPECT_EQ(feedReads, 3);
    EXPECT_EQ(controller->availableVersion(), std::nullopt);
    EXPECT_TRUE(events.empty());
}

TEST_F(UpdateControllerTest, TheAutomaticCheckSettingIsStoredMirroredAndRunsScheduledChecks) {
    makeController();
    EXPECT_FALSE(controller->automaticallyChecksForUpdates());
    publish(Release{});
    time.advance(Updater::automaticCheckInterval);
    EXPECT_EQ(feedReads, 0) << "off by default";

    // Declining found releases keeps scheduled checks from installing, so feed reads can be
    // counted across intervals.
    driver.answer = false;
    controller->controller()->setAutomaticallyChecksForUpdates(true);
    // The setter's effect is posted to the main queue and only shows after the queue runs.
    EXPECT_FALSE(controller->automaticallyChecksForUpdates()) << "the published value follows on the main queue";
    time.runUntilIdle();
    EXPECT_TRUE(controller->automaticallyChecksForUpdates());
    EXPECT_EQ(platform::UserDefaults::standard().boolean(Updater::automaticallyChecksKey), std::optional<bool>(true));

    // The first scheduled check waits firstAutomaticCheckDelay, and each later one waits
    // automaticCheckInterval.
    time.advance(Updater::firstAutomaticCheckDelay);
    EXPECT_EQ(feedReads, 1);
    EXPECT_EQ(events, std::vector<std::string>{"found 2.1"}) << "a scheduled check offers what it finds";
    time.advance(Updater::automaticCheckInterval);
    EXPECT_EQ(feedReads, 2);

    // The setting outlives the run; switching it off stops the checks.
    makeController();
    EXPECT_TRUE(controller->automaticallyChecksForUpdates());
    controller->controller()->setAutomaticallyChecksForUpdates(false);
    // Two intervals pass without a read after the setting is switched off.
    time.advance(Updater::automaticCheckInterval * 2);
    EXPECT_EQ(feedReads, 2);
    EXPECT_FALSE(controller->automaticallyChecksForUpdates());
}

TEST_F(UpdateControllerTest, TheAutomaticCheckSwitchWithTheSettingsFileFailingWarnsAndIsStoredLater) {
    makeController();
    SettingsStatus status({time.main(), platform::UserDefaults::standard()});
    // Every write of the defaults file fails with ENOSPC until the faults are cleared.
    platform::setFileFault(machine.root(), {"com.kivokit.app.json", FileOperation::write, ENOSPC, std::nullopt});
    controller->controller()->setAutomaticallyChecksForUpdates(true);
    time.runUntilIdle();
    EXPECT_TRUE(controller->automaticallyChecksForUpdates());
    // The switch takes effect in memory at once, while the failed write shows as a settings
    // warning.
    EXPECT_NE(status.warning(), "");
    EXPECT_FALSE(platform::readState("defaults/com.kivokit.app").contains(Updater::automaticallyChecksKey));
    platform::clearFileFaults(machine.root());
    // After retryDelay the deferred write stores the value and the warning clears.
    time.advance(SettingsStatus::retryDelay);
    EXPECT_EQ(platform::readState("defaults/com.kivokit.app")[Updater::automaticallyChecksKey],
              platform::DefaultValue::boolean(true).toJSON());
    EXPECT_EQ(status.warning(), "");
}

TEST_F(UpdateControllerTest, AFailedUserCheckShowsItsErrorAndKeepsTheLastResult) {
    makeController();
    publish(Release{});
    controller->checkForUpdates();
    // The answer is set before the queue runs, so the found window is declined and nothing is
    // installed.
    driver.answer = false;
    time.runUntilIdle();
    ASSERT_EQ(controller->availableVersion(), std::optional<std::string>("2.1"));

    std::filesystem::remove(server.path() / "feed.json");
    events.clear();
    controller->checkForUpdates();
    time.runUntilIdle();
    // With the feed gone a user check shows only feedUnavailable, and the version from the earlier
    // check stays.
    EXPECT_EQ(events, std::vector<std::string>{updateErrors::feedUnavailable});
    EXPECT_EQ(controller->availableVersion(), std::optional<std::string>("2.1"));
}

// Callbacks made on a worker thread are posted to the main queue. They run there in their order of
// arrival and only once the test drains it. onUpdateInformation receives the display version, or
// nothing when no update was found, and willInstallUpdate calls the install closure.
TEST(UpdaterDelegate, CallbacksFromAnotherThreadReachTheMainThreadInTheirOrder) {
    VirtualTimeEnvironment time;
    int installs = 0;
    auto delegate = std::make_shared<UpdaterDelegate>(time.main(), [&] { ++installs; });
    std::vector<std::optional<std::string>> seen;
    std::vector<std::thread::id> threads;
    delegate->onUpdateInformation = [&](const std::optional<std::string>& version) {
        seen.push_back(version);
        threads.push_back(std::this_thread::get_id());
    };
    UpdateItem item;
    item.displayVersion = "2.1";
    std::thread worker([&] {
        delegate->didFindValidUpdate(item);
        delegate->didNotFindUpdate();
        item.displayVersion = "2.2";
        delegate->didFindValidUpdate(item);
        delegate->willInstallUpdate(item);
    });
    worker.join();
    EXPECT_TRUE(seen.empty()) << "nothing runs on the worker";
    EXPECT_EQ(installs, 0);
    time.runUntilIdle();
    EXPECT_EQ(seen, (std::vector<std::optional<std::string>>{"2.1", std::nullopt, "2.2"}));
    EXPECT_EQ(threads, std::vector<std::thread::id>(3, std::this_thread::get_id()));
    EXPECT_EQ(installs, 1);

    // Once the delegate is gone its waiting callbacks do nothing.
    std::thread([&] { delegate->didNotFindUpdate(); }).join();
    delegate.reset();
    time.runUntilIdle();
    EXPECT_EQ(seen.size(), 3u);
}

} // namespace
} // namespace kivo

/*
 * Tests the mouse profile code on four fronts: the JSON codec (a full round trip, normalising on
 * read, and rejecting malformed documents); the merge that puts a user's changes on top of a
 * record carried by a move; the range checks on speeds, buttons and key codes; and the on-disk
 * store. The store tests drive loading and saving on a temporary machine, with file faults
 * injected per operation. They check what each outcome leaves on disk and what the load reports:
 * its message, and whether the store is writable and whether a later load may retry.
 */
#include "mouse/MouseProfiles.h"
#include "mouse/MouseProfileStore.h"

#include "core/base/AppSupport.h"
#include "core/base/FileReadError.h"
#include "platform/control/FileFaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <fstream>
#include <functional>
#include <sstream>
#include <sys/stat.h>

namespace kivo {
namespace {
using nlohmann::json;

// A profile with something in every kind of field.
MouseProfile fullProfile() {
    MouseProfile profile;
    auto& tuning = profile.defaultConfiguration.tuning;
    tuning.disableSystemAcceleration = true;
    tuning.verticalScrollSpeed = 3.0;
    tuning.horizontalScrollSpeed = 0.25;
    tuning.invertHorizontalScroll = true;
    // This binding changes every optional and non-default field, so a codec that drops or renames
    // any of them fails the round trip.
    ButtonBinding binding = ButtonBinding::make();
    binding.button = 4;
    binding.chordButton = 31;
    binding.action = ButtonAction::keyboardShortcut;
    // The first field is the key code; this one lies within the 0–65535 range that the validation
    // test accepts.
    binding.shortcut = Shortcut{0x7B, 0x40000, "left"};
    // The second binding keeps the make() defaults, which the codec test reads back as action
    // "back", button 3 and no optional keys.
    profile.defaultConfiguration.bindings = {binding, ButtonBinding::make()};
    MouseConfiguration app;
    app.tuning.pointerAcceleration = -2.5;
    app.bindings = {ButtonBinding::make()};
    app.bindings[0].action = ButtonAction::missionControl;
    profile.applications = {{"com.example.editor", "Editor", app}};
    return profile;
}

// A file's bytes and permission bits.
std::pair<std::string, unsigned> snapshot(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::stringstream bytes;
    bytes << in.rdbuf();
    // stat's result is unchecked; a missing file leaves the zeroed mode, so it shows up as mode 0.
    struct stat info {};
    ::stat(file.c_str(), &info);
    // Masking with 07777 keeps the permission bits and drops the file-type bits, so the result
    // compares directly with 0600 or 0640.
    return {bytes.str(), info.st_mode & 07777};
}

std::vector<std::string> folderNames(const std::filesystem::path& folder) {
    std::vector<std::string> names;
    // directory_iterator yields entries in no set order, so the names are sorted before they are
    // compared.
    for (const auto& entry : std::filesystem::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(MouseProfileCodec, RoundTripsEveryField) {
    // One full profile and one default profile under a second key, so both a rich entry and an
    // empty one have to survive encoding.
    MouseProfileFile file{1, {{"serial:1:2:A", fullProfile()}, {"__all_connected_mice__", MouseProfile()}}};
    auto json = encodeMouseProfileFile(file);
    EXPECT_EQ(decodeMouseProfileFile(json), file);
    auto binding = json["profiles"]["serial:1:2:A"]["defaultConfiguration"]["bindings"][1];
    EXPECT_FALSE(binding.contains("chordButton")); // absent options are left out
    EXPECT_FALSE(binding.contains("shortcut"));
    EXPECT_EQ(binding["action"], "back");
    EXPECT_EQ(binding["button"], 3);
    EXPECT_EQ(MouseProfileFile(), (MouseProfileFile{1, {}}));

    // Ids read in either case and are kept in upper case; unknown keys are ignored.
    auto lower = json;
    auto& id = lower["profiles"]["serial:1:2:A"]["defaultConfiguration"]["bindings"][0]["id"];
    auto text = id.get<std::string>();
    std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
    id = text;
    // An unknown key inside a profile must be ignored on decode, not rejected.
    lower["profiles"]["serial:1:2:A"]["extra"] = 1;
    EXPECT_EQ(decodeMouseProfileFile(lower), file);

    // The marks of records changed before the settings read carry both halves; one of the profile alone, as
    // written before the enhancements were marked, takes the defaults for them.
    const auto profile = fullProfile();
    MouseRecord base{profile, {}};
    base.enhancements.smoothScrollEnabled = true;
    auto changed = base.enhancements;
    changed.turboToggleShortcut = Shortcut{0x7B, 0x40000, "left"};
    // Key A gets a mark with both enhancement halves and its flag set; key B gets a default mark.
    // The encoding must still tell the two apart.
    file.madeWithoutSettings = {{"serial:1:2:A", {base, changed, true}}, {"serial:1:2:B", {}}};
    json = encodeMouseProfileFile(file);
    EXPECT_EQ(decodeMouseProfileFile(json), file);
    // Only A is listed under heldWithoutSettings, the one mark whose flag is set; B's default mark
    // does not appear there.
    EXPECT_EQ(json["heldWithoutSettings"], json::array({"serial:1:2:A"}));
    json["madeWithoutSettings"]["serial:1:2:A"].erase("enhancements");
    json["madeWithoutSettings"]["serial:1:2:A"].erase("changedEnhancements");
    // With both enhancement keys gone, the mark decodes with default enhancements in both halves,
    // but it keeps its profile and its flag.
    EXPECT_EQ(decodeMouseProfileFile(json).madeWithoutSettings.at("serial:1:2:A"),
              (MouseRecordMark{{profile, {}}, {}, true}));
    // A mark that cannot be decoded marks nothing, and costs no other mark.
    for (const char* damaged : {"enhancements", "defaultConfiguration"}) {
        // Corrupting B in two different places shows that the decoder drops only that one mark,
        // while A's mark and all the profiles come through unchanged.
        SCOPED_TRACE(damaged);
        auto one = encodeMouseProfileFile(file);
        one["madeWithoutSettings"]["serial:1:2:B"][damaged] = "garbage";
        const auto decoded = decodeMouseProfileFile(one);
        EXPECT_EQ(decoded.madeWithoutSettings.count("serial:1:2:B"), 0u);
        EXPECT_EQ(decoded.madeWithoutSettings.at("serial:1:2:A"), file.madeWithoutSettings.at("serial:1:2:A"));
        EXPECT_EQ(decoded.profiles, file.profiles);
    }
}

TEST(MouseProfileCodec, RejectsEveryMalformedForm) {
    // The good document is built from fullProfile under key "k", so every pointer below names a
    // member that exists.
    const auto good = encodeMouseProfileFile({1, {{"k", fullProfile()}}});
    // p, d and b are pointer prefixes for the profile, its default configuration and its first
    // binding.
    const std::string p = "/profiles/k", d = p + "/defaultConfiguration", b = d + "/bindings/0";
    struct Case {
        const char* what;
        std::string pointer;
        std::optional<json> value; // nothing: remove the key
    };
    const std::vector<Case> cases = {
        {"no version", "/version", std::nullopt},
        {"a version that is text", "/version", "1"},
        {"profiles as a list", "/profiles", json::array()},
        {"no default configuration", d, std::nullopt},
        {"no applications", p + "/applications", std::nullopt},
        {"a tuning key missing", d + "/tuning/invertVerticalScroll", std::nullopt},
        {"a speed that is text", d + "/tuning/verticalScrollSpeed", "1"},
        {"a Bool that is a number", d + "/tuning/disableSystemAcceleration", 1},
        {"bindings not a list", d + "/bindings", json::object()},
        {"an unknown action", b + "/action", "launchRocket"},
        {"an action of another case", b + "/action", "Back"},
        {"an id that is no UUID", b + "/id", "binding-1"},
        {"a button with a fraction", b + "/button", 3.5},
        {"a chord button that is text", b + "/chordButton", "4"},
        {"a shortcut without a label", b + "/shortcut/label", std::nullopt},
        {"an application without a name", p + "/applications/0/name", std::nullopt},
    };
    for (const auto& c : cases) {
        auto broken = good;
        auto pointer = json::json_pointer(c.pointer);
        // A case with a value replaces what is at the pointer. A case without one erases the
        // pointer's last token from its parent; for "/version" that parent is the root.
        if (c.value)
            broken[pointer] = *c.value;
        else
            broken[pointer.parent_pointer()].erase(pointer.back());
        // Every malformed form must raise MouseProfileDecodeError in particular, and c.what names
        // the case that did not.
        EXPECT_THROW(decodeMouseProfileFile(broken), MouseProfileDecodeError) << c.what;
    }
}

// A mouse's record merged as one: the user's changes in either half go on top of what a move carries, and a
// value switched away and back stays the user's last.
TEST(MouseRecordMerge, TheUsersChangesInEitherHalfGoOnTopOfTheCarriedRecord) {
    using Edit = std::function<void(MouseRecord&)>;
    MouseRecord carried;
    // The carried record differs from the defaults in its profile, in smooth scrolling and in
    // pointer speed, so the tests can see whether a carried value was overridden or kept.
    carried.profile = fullProfile();
    carried.enhancements.smoothScrollEnabled = true;
    carried.enhancements.pointerSpeed = 2.0;
    const auto smooth = [](bool on) { return Edit([on](MouseRecord& r) { r.enhancements.smoothScrollEnabled = on; }); };
    const auto vertical = [](double speed) {
        return Edit([speed](MouseRecord& r) { r.profile.defaultConfiguration.tuning.verticalScrollSpeed = speed; });
    };
    // Setting the shortcut also clears the button, so the toggle changes kind rather than gaining
    // a second trigger.
    const Edit shortcut = [](MouseRecord& r) {
        r.enhancements.turboToggleShortcut = Shortcut{0x7B, 0x40000, "left"};
        r.enhancements.turboToggleButton.reset();
    };
    struct Case {
        const char* name;
        Edit ranOn;              // what kivo ran the mouse on before the user's first change
        std::vector<Edit> steps; // the user's changes, in order
        Edit expected;           // on the carried record
    };
    const Edit none = [](MouseRecord&) {};
    const std::vector<Case> cases = {
        {"nothing changed", none, {}, none},
        {"a tuning value and a glide",
         none,
         {vertical(1.05), [](MouseRecord& r) { r.enhancements.scrollDuration = 0.5; }},
         [](MouseRecord& r) {
             r.profile.defaultConfiguration.tuning.verticalScrollSpeed = 1.05;
             r.enhancements.scrollDuration = 0.5;
         }},
        {"smooth scrolling switched on and off again", none, {smooth(true), smooth(false)}, smooth(false)},
        {"a speed set and set back", none, {vertical(2.0), vertical(1.0)}, vertical(1.0)},
        {"a toggle shortcut in place of a button",
         [](MouseRecord& r) { r.enhancements.turboToggleButton = 4; },
         {shortcut},
         shortcut},
        {"the bindings cleared",
         [](MouseRecord& r) { r.profile = fullProfile(); },
         {[](MouseRecord& r) { r.profile.defaultConfiguration.bindings.clear(); }},
         [](MouseRecord& r) { r.profile.defaultConfiguration.bindings.clear(); }},
    };
    // Each case starts "now" from what kivo ran the mouse on and keeps its base mark in step with
    // every edit, then merges onto the carried record.
    for (const auto& [name, ranOn, steps, expect] : cases) {
        SCOPED_TRACE(name);
        MouseRecord now;
        ranOn(now);
        // Each change goes through the mark as the controller's do.
        auto base = now;
        for (const auto& step : steps) {
            auto after = now;
            step(after);
            // baseKeepingChange receives the mark so far, the record before the edit and the
            // record after it, which lets a value set away and then back still count as changed.
            // In "a speed set and set back" the vertical speed goes to 2.0 and then 1.0, and the
            // carried 3.0 must end up at 1.0.
            base = baseKeepingChange(base, now, after);
            now = after;
        }
        auto expected = carried;
        expect(expected);
        // When nothing changed, the merge must return the carried record untouched. When smooth
        // scrolling is switched on and off, the carried "on" must become "off".
        EXPECT_EQ(withChangesOnTop(carried, base, now), expected);
    }
}

TEST(MouseProfileValidation, SpeedsButtonsAndShortcutsInRange) {
    struct Case {
        const char* what;
        std::function<void(MouseConfiguration&)> change;
        bool valid;
    };
    // Each call appends a fresh default binding and returns a reference to it, so "buttons 0 and
    // 31" ends up with two extra bindings.
    auto binding = [](MouseConfiguration& c) -> ButtonBinding& {
        c.bindings.push_back(ButtonBinding::make());
        return c.bindings.back();
    };
    const std::vector<Case> cases = {
        {"defaults", [](MouseConfiguration&) {}, true},
        {"scroll speeds at both ends",
         [](MouseConfiguration& c) {
             // 0.25 and 3 are the inclusive ends of the scroll-speed range; the next cases show
             // that 0.2 and 3.01, just outside it, fail.
             c.tuning.verticalScrollSpeed = 0.25;
             c.tuning.horizontalScrollSpeed = 3;
         },
         true},
        {"vertical 0.2", [](MouseConfiguration& c) { c.tuning.verticalScrollSpeed = 0.2; }, false},
        {"horizontal 3.01", [](MouseConfiguration& c) { c.tuning.horizontalScrollSpeed = 3.01; }, false},
        {"scroll speed NaN", [](MouseConfiguration& c) { c.tuning.verticalScrollSpeed = std::nan(""); }, false},
        {"pointer speed infinite", [](MouseConfiguration& c) { c.tuning.pointerSpeed = INFINITY; }, false},
        {"pointer acceleration NaN", [](MouseConfiguration& c) { c.tuning.pointerAcceleration = std::nan(""); }, false},
        {"buttons 0 and 31",
         [&](MouseConfiguration& c) {
             binding(c).button = 0;
             binding(c).button = 31;
         },
         true},
        {"button 32", [&](MouseConfiguration& c) { binding(c).button = 32; }, false},
        {"button -1", [&](MouseConfiguration& c) { binding(c).button = -1; }, false},
        {"chord button -1", [&](MouseConfiguration& c) { binding(c).chordButton = -1; }, false},
        {"key code 65535",
         [&](MouseConfiguration& c) {
             binding(c).shortcut = Shortcut{65535, 0, "x"};
         },
         true},
        {"key code 70000",
         [&](MouseConfiguration& c) {
             binding(c).shortcut = Shortcut{70000, 0, "x"};
         },
         false},
    };
    for (const auto& c : cases) {
        // Each case runs against both the default configuration and an application's
        // configuration, so the range checks must cover both places.
        for (bool inApplication : {false, true}) {
            MouseProfile profile;
            auto& configuration =
                inApplication ? profile.applications.emplace_back().configuration : profile.defaultConfiguration;
            c.change(configuration);
            if (c.valid) {
                EXPECT_NO_THROW(validateMouseProfileFile({{"k", profile}})) << c.what;
            } else {
                try {
                    // A valid profile comes first, so the whole document must fail on the invalid
                    // one that follows it.
                    validateMouseProfileFile({{"ok", MouseProfile()}, {"k", profile}});
                    ADD_FAILURE() << c.what << " passed";
                } catch (const MouseProfileFileError& error) {
                    EXPECT_EQ(error.kind(), MouseProfileFileError::Kind::invalid);
                    // The error carries the fixed invalidMouseProfileMessage, not text that
                    // depends on the field at fault.
                    EXPECT_STREQ(error.what(), invalidMouseProfileMessage);
                }
            }
        }
    }
}

class MouseProfileStoreTest : public ::testing::Test {
  protected:
    std::filesystem::path file() const { return appSupportDirectory() / mouseProfilesFileName; }
    void write(const std::string& content) const {
        std::ofstream(file(), std::ios::binary) << content;
        // 0640 differs from the 0600 that saves produce, so a snapshot shows whether the store
        // rewrote a file or only moved it.
        std::filesystem::permissions(file(), std::filesystem::perms(0640));
    }
    void fault(FileOperation operation, int error) const {
        // The fault applies to the profiles file under this machine's root, for the one operation
        // given, until clearFileFaults is called.
        platform::setFileFault(machine.root(), {mouseProfilesFileName, operation, error, std::nullopt});
    }

    test::TempMachine machine;
};

TEST_F(MouseProfileStoreTest, NoFileIsAnEmptyWritableStoreAndASaveCreatesItPrivateAndSorted) {
    // A missing file is not an error: the load returns the default document, no message, and
    // storage that is writable and needs no retry.
    auto load = loadMouseProfiles(file());
    EXPECT_EQ(load.document, MouseProfileFile());
    EXPECT_FALSE(load.message);
    EXPECT_TRUE(load.writable);
    EXPECT_FALSE(load.retryable);

    std::map<std::string, MouseProfile> profiles = {{"serial:1:2:A", fullProfile()}};
    saveMouseProfiles(1, profiles, file());
    auto [content, mode] = snapshot(file());
    EXPECT_EQ(mode, 0600u);
    // The key order checks that the keys are written sorted.
    EXPECT_LT(content.find("\"applications\""), content.find("\"defaultConfiguration\""));
    EXPECT_LT(content.find("\"bindings\""), content.find("\"tuning\""));
    EXPECT_NE(content.find("\n  "), std::string::npos); // pretty-printed
    EXPECT_EQ(loadMouseProfiles(file()).document, (MouseProfileFile{1, profiles}));

    // The permission step may fail: the file is private from the start, so the save stands.
    fault(FileOperation::permissions, EPERM);
    profiles["serial:1:2:A"].defaultConfiguration.tuning.verticalScrollSpeed = 2;
    saveMouseProfiles(1, profiles, file());
    EXPECT_EQ(snapshot(file()).second, 0600u);
    EXPECT_EQ(loadMouseProfiles(file()).document, (MouseProfileFile{1, profiles}));
    platform::clearFileFaults(machine.root());
    // The bytes are captured here so that the refused save below can be shown to leave them
    // untouched.
    content = snapshot(file()).first;

    // An invalid document is not written at all.
    profiles["serial:1:2:A"].defaultConfiguration.tuning.verticalScrollSpeed = 9;
    EXPECT_THROW(saveMouseProfiles(1, profiles, file()), MouseProfileFileError);
    EXPECT_EQ(snapshot(file()).first, content);
    // An export is written as it is; reading it back is refused.
    auto exported = file().parent_path() / mouseProfilesExportName;
    writeMouseProfilesExport(1, profiles, exported);
    // The exported document still holds the out-of-range speed, and reading it goes through the
    // same checks that refuse it.
    EXPECT_THROW(readMouseProfileFile(exported), MouseProfileFileError);
}

TEST_F(MouseProfileStoreTest, AFileThatCannotBeUsedIsPreservedByteForByteUnderANewName) {
    const std::string good = mouseProfilesText(1, {{"k", MouseProfile()}});
    std::string version2 = good;
    version2.replace(version2.find("\"version\": 1"), 12, "\"version\": 2");
    const std::vector<std::string> unusable = {
        version2,
        "{ not json",
        good.substr(0, good.size() / 2),
        mouseProfilesText(1, {{"k", fullProfile()}}).replace(good.find("\"profiles\""), 10, "\"profilez\""),
    };
    for (const auto& content : unusable) {
        // Each content gets its own TempMachine, so the folder listing below sees only the files
        // from this run.
        test::TempMachine fresh;
        write(content);
        auto load = loadMouseProfiles(file());
        EXPECT_EQ(load.document, MouseProfileFile());
        EXPECT_TRUE(load.writable);
        EXPECT_FALSE(load.retryable);
        auto names = folderNames(file().parent_path());
        // Exactly one entry means the original file was moved under the new name and the load
        // wrote no fresh file in its place.
        ASSERT_EQ(names.size(), 1u);
        EXPECT_TRUE(names[0].starts_with("mouse-profiles-unreadable-") && names[0].ends_with(".json")) << names[0];
        // The preserved name is the fixed prefix and ".json" with 36 characters between them.
        EXPECT_EQ(names[0].size(), std::string("mouse-profiles-unreadable-.json").size() + 36);
        EXPECT_EQ(load.message, "Unreadable mouse profiles were preserved as " + names[0] + ".");
        // The same bytes and the same 0640 mode show the file was renamed, not rewritten.
        EXPECT_EQ(snapshot(file().parent_path() / names[0]), std::pair(content, 0640u));
    }
}

TEST_F(MouseProfileStoreTest, AFileThatCannotBeReadNowStaysAsItIsUntilALaterLoad) {
    const auto profile = fullProfile();
    const std::string content = mouseProfilesText(1, {{"k", profile}});
    write(content);
    // For each of these read errors the file stays untouched and the store stays read-only but
    // retryable. readMouseProfileFile raises FileReadError rather than MouseProfileFileError,
    // which separates "cannot read now" from "cannot use".
    for (int error : {EIO, EACCES, EISDIR}) {
        fault(FileOperation::read, error);
        auto load = loadMouseProfiles(file());
        EXPECT_EQ(load.message, mouseProfileMessage::notReadYet);
        EXPECT_FALSE(load.writable);
        EXPECT_TRUE(load.retryable);
        EXPECT_EQ(load.document, MouseProfileFile());
        EXPECT_EQ(snapshot(file()), std::pair(content, 0640u));
        EXPECT_EQ(folderNames(file().parent_path()), std::vector<std::string>{mouseProfilesFileName});
        EXPECT_THROW(readMouseProfileFile(file()), FileReadError);
    }
    platform::clearFileFaults(machine.root());
    // Once the fault is cleared, the same unchanged file loads in full.
    auto later = loadMouseProfiles(file());
    EXPECT_TRUE(later.writable);
    EXPECT_EQ(later.document.profiles.at("k"), profile);
}

TEST_F(MouseProfileStoreTest, AnUnusableFileThatCannotBeMovedIsLeftAloneAndStorageIsReadOnly) {
    // "[]" parses as JSON but is no profile document, so it is unusable. The rename fault then
    // keeps it from being preserved, which leaves storage read-only and not retryable, with the
    // file and folder exactly as they were.
    write("[]");
    fault(FileOperation::rename, EACCES);
    auto load = loadMouseProfiles(file());
    EXPECT_EQ(load.message, mouseProfileMessage::notBackedUp);
    EXPECT_FALSE(load.writable);
    EXPECT_FALSE(load.retryable);
    EXPECT_EQ(snapshot(file()), std::pair(std::string("[]"), 0640u));
    EXPECT_EQ(folderNames(file().parent_path()), std::vector<std::string>{mouseProfilesFileName});
}

} // namespace
} // namespace kivo

/*
 * Tests the display-profile store. The checks cover the JSON codec, the merge of last-known
 * settings held in memory with those in the file, and loading and saving the file in the
 * application-support folder. Loading is also tested against undecodable files and injected file
 * faults. printedByTheLibrary rebuilds the expected text with nlohmann::json, so the encoder's
 * output is checked byte for byte against that library's pretty printer.
 */
#include "displays/DisplayProfiles.h"

#include "common/AtomicFile.h"
#include "core/base/AppSupport.h"
#include "platform/control/FileFaults.h"
#include "platform/services/UserFiles.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cmath>
#include <limits>
#include <sys/stat.h>

namespace kivo {
namespace {

// An upper-case preset id; decoding a lower-case one must yield this form.
const char* presetID = "0A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3";

DisplayProfileDocument sample() {
    DisplayProfileDocument document;
    // Positional fields: brightness 0.4, mode 22, mirror source, origin -1920, 0, and not main.
    document.lastKnown["external-7789-23306-77"] = {0.4, 22, "built-in-1552-41234", -1920, 0, false};
    document.lastKnown["built-in-1552-41234"] = {.brightness = 0.8};
    document.presets.push_back({presetID, "Desk", {{"built-in-1552-41234", {.originX = 0, .originY = 0}}}});
    return document;
}

TEST(DisplayProfilesCodec, WritesSortedKeysAndOnlySetFieldsAndReadsThemBack) {
    auto text = encodeDisplayProfiles(sample());
    // Top-level keys appear in sorted order: lastKnown, presets, version.
    EXPECT_LT(text.find("\"lastKnown\""), text.find("\"presets\""));
    EXPECT_LT(text.find("\"presets\""), text.find("\"version\""));
    // Unset optional fields are left out rather than written as null.
    EXPECT_EQ(text.find("null"), std::string::npos);
    EXPECT_NE(text.find("\n  "), std::string::npos) << "pretty-printed";
    EXPECT_EQ(decodeDisplayProfiles(text), sample());
}

// The document as a tree of library values, printed by the library: the form the encoder must match.
std::string printedByTheLibrary(const DisplayProfileDocument& document) {
    // Each field is added only when set. nlohmann::json's default object type keeps keys sorted,
    // which gives the expected key order.
    auto settingsMap = [](const std::map<std::string, DisplaySettings>& map) {
        auto object = nlohmann::json::object();
        for (const auto& [key, settings] : map) {
            auto entry = nlohmann::json::object();
            if (settings.brightness) entry["brightness"] = *settings.brightness;
            if (settings.modeID) entry["modeID"] = *settings.modeID;
            if (settings.mirrorSourceKey) entry["mirrorSourceKey"] = *settings.mirrorSourceKey;
            if (settings.originX) entry["originX"] = *settings.originX;
            if (settings.originY) entry["originY"] = *settings.originY;
            if (settings.isMain) entry["isMain"] = *settings.isMain;
            if (settings.brightnessBackEnd)
                entry["brightnessBackEnd"] =
                    *settings.brightnessBackEnd == BrightnessBackEnd::software ? "software" : "hardware";
            object[key] = entry;
        }
        return object;
    };
    auto presets = nlohmann::json::array();
    for (const auto& preset : document.presets)
        presets.push_back({{"displays", settingsMap(preset.displays)}, {"id", preset.id}, {"name", preset.name}});
    nlohmann::json root = {
        {"lastKnown", settingsMap(document.lastKnown)}, {"presets", presets}, {"version", document.version}};
    // Two-space indentation, with a trailing newline the encoder must also write.
    return root.dump(2) + "\n";
}

TEST(DisplayProfilesCodec, PrintsExactlyTheBytesOfTheLibrarysPrettyPrinter) {
    constexpr auto int64Min = std::numeric_limits<std::int64_t>::min();
    constexpr auto int64Max = std::numeric_limits<std::int64_t>::max();
    DisplayProfileDocument varied;
    varied.version = 7;
    varied.lastKnown["external-7789-23306-77"] = {0.4, 22, "built-in-1552-41234", -1920, 0, false};
    varied.lastKnown["built-in-1552-41234"] = {.brightness = 1.0};
    // Quotes, backslashes, tabs and control bytes test the printer's escaping; the next key tests
    // non-ASCII bytes and DEL.
    varied.lastKnown["a \"quoted\" back\\slash\ttab\x01"] = {.brightness = 1e-7, .isMain = true};
    varied.lastKnown["Bildschirm \xc3\xbc \xe2\x80\x94 \x7f"] = {.brightness = -0.0,
                                                                 .mirrorSourceKey = "\xe6\x97\xa5\n"};
    // Extremes of double, int32 and int64, plus NaN, -0.0 and 1/3, test number printing.
    varied.lastKnown["extremes"] = {.brightness = 1.7976931348623157e308,
                                    .modeID = std::numeric_limits<std::int32_t>::min(),
                                    .originX = int64Min,
                                    .originY = int64Max};
    varied.lastKnown["not a number"] = {.brightness = std::nan(""), .modeID = 0};
    varied.lastKnown["thirds"] = {.brightness = 1.0 / 3, .originX = 3840};
    varied.lastKnown["on the overlay"] = {.brightness = 0.3, .brightnessBackEnd = BrightnessBackEnd::software};
    varied.lastKnown["on the hardware"] = {
        .brightness = 0.7, .isMain = true, .brightnessBackEnd = BrightnessBackEnd::hardware};
    varied.lastKnown["nothing recorded"] = {};
    varied.presets.push_back({presetID, "Desk \"A\"", {}});
    // A repeated preset id and an empty name are encoded as they are.
    varied.presets.push_back({presetID, "", {{"x", {.isMain = false}}, {"y", {}}}});

    const std::vector<std::pair<const char*, DisplayProfileDocument>> cases = {
        {"an empty document", {}},
        {"the sample", sample()},
        {"a varied document", varied},
    };
    for (const auto& [name, document] : cases) {
        SCOPED_TRACE(name);
        EXPECT_EQ(encodeDisplayProfiles(document), printedByTheLibrary(document));
    }
}

// Text that is not UTF-8 is refused, as the library's printer refuses it, rather than written.
TEST(DisplayProfilesCodec, RefusesAKeyThatIsNotUTF8) {
    DisplayProfileDocument document;
    document.lastKnown["bad \xff key"] = {.brightness = 0.5};
    EXPECT_THROW(encodeDisplayProfiles(document), nlohmann::json::type_error);
}

TEST(DisplayProfilesCodec, ReadsWhatTheFormatAllowsAndRefusesTheRestAsAWhole) {
    struct Case {
        const char* name;
        std::string text;
        bool decodes;
    };
    // Decoding ignores unknown keys and reads a null mode as no mode. It refuses the whole
    // document for a missing presets key, a missing or malformed id, a mode above the int32
    // maximum, or a wrongly typed boolean. An unknown or wrongly typed back-end drops only the
    // back-end.
    const std::vector<Case> cases = {
        {"a null mode is no mode",
         R"({"version":1,"presets":[],"lastKnown":{"k":{"modeID":null,"brightness":0.5,"extra":1}},"other":2})", true},
        {"a lower-case preset id",
         R"({"version":1,"lastKnown":{},"presets":[{"id":"0a1b2c3d-4e5f-4a6b-8c7d-8e9fa0b1c2d3","name":"A","displays":{}}]})",
         true},
        {"no presets key", R"({"version":1,"lastKnown":{}})", false},
        {"a preset without an id", R"({"version":1,"lastKnown":{},"presets":[{"name":"A","displays":{}}]})", false},
        {"an id that is no UUID", R"({"version":1,"lastKnown":{},"presets":[{"id":"x","name":"A","displays":{}}]})",
         false},
        {"a mode out of range", R"({"version":1,"presets":[],"lastKnown":{"k":{"modeID":2147483648}}})", false},
        {"a boolean of the wrong type", R"({"version":1,"presets":[],"lastKnown":{"k":{"isMain":1}}})", false},
        {"not JSON", "{", false},
        {"a back-end this version does not know leaves the level without one",
         R"({"version":1,"presets":[],"lastKnown":{"k":{"brightness":0.5,"brightnessBackEnd":"laser"}}})", true},
        {"so does a back-end of another type",
         R"({"version":1,"presets":[],"lastKnown":{"k":{"brightness":0.5,"brightnessBackEnd":1}}})", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (!c.decodes) {
            EXPECT_THROW(decodeDisplayProfiles(c.text), DisplayProfilesError);
            continue;
        }
        auto document = decodeDisplayProfiles(c.text);
        // Every decoded preset id, lower-case input included, must equal the upper-case presetID.
        for (const auto& preset : document.presets) EXPECT_EQ(preset.id, presetID);
        if (document.lastKnown.count("k")) {
            // The "k" entry must hold brightness 0.5 alone: the null mode, the extra key and any
            // unknown back-end are gone.
            EXPECT_EQ(document.lastKnown["k"], DisplaySettings{.brightness = 0.5});
        }
    }
}

TEST(DisplaySettingsMerge, MemoryWinsFieldByFieldAndTheFileFillsTheRest) {
    std::map<std::string, DisplaySettings> file = {{"a", {.brightness = 0.3, .modeID = 5, .originX = 1, .originY = 2}},
                                                   {"b", {.brightness = 0.9}}};
    std::map<std::string, DisplaySettings> memory = {{"a", {.modeID = 7, .originX = 10, .originY = 20, .isMain = true}},
                                                     {"c", {.modeID = 1}}};
    // For "a", memory's mode 7, origins and isMain win and the file supplies brightness 0.3. "b"
    // exists only in the file and "c" only in memory, and both are kept as they are.
    EXPECT_EQ(mergeLastKnown(file, memory),
              (std::map<std::string, DisplaySettings>{
                  {"a", {.brightness = 0.3, .modeID = 7, .originX = 10, .originY = 20, .isMain = true}},
                  {"b", {.brightness = 0.9}},
                  {"c", {.modeID = 1}}}));

    // A level comes with the back-end it was set on: one without a back-end in memory never takes the file's.
    file = {{"a", {.brightness = 0.3, .brightnessBackEnd = BrightnessBackEnd::software}},
            {"b", {.brightness = 0.9, .brightnessBackEnd = BrightnessBackEnd::hardware}}};
    memory = {{"a", {.brightness = 0.6}}, {"b", {.modeID = 4}}};
    // Memory's "a" has brightness 0.6 with no back-end, so the file's software back-end is not
    // attached to it. Memory's "b" has no brightness, so the file's level arrives together with
    // its hardware back-end.
    EXPECT_EQ(mergeLastKnown(file, memory),
              (std::map<std::string, DisplaySettings>{
                  {"a", {.brightness = 0.6}},
                  {"b", {.brightness = 0.9, .modeID = 4, .brightnessBackEnd = BrightnessBackEnd::hardware}}}));
}

// The profile file in the application-support folder of a fresh machine.
class DisplayProfilesFile : public ::testing::Test {
  protected:
    std::vector<std::string> folderEntries() const {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
            names.push_back(entry.path().filename().string());
        // Sorted so that comparisons do not depend on the order the directory is listed in.
        std::sort(names.begin(), names.end());
        return names;
    }

    test::TempMachine machine;
    std::filesystem::path path = appSupportDirectory() / displayProfilesFileName;
};

TEST_F(DisplayProfilesFile, NoFileIsAnEmptyWritableStoreAndTheFirstSaveCreatesItPrivate) {
    // A missing file loads as an empty document with no message, writable and not retryable, and
    // loading does not create the file.
    auto load = loadDisplayProfilesRecovering(path);
    EXPECT_EQ(load.document, DisplayProfileDocument{});
    EXPECT_FALSE(load.message);
    EXPECT_TRUE(load.storageWritable);
    EXPECT_FALSE(load.retryable);
    EXPECT_FALSE(std::filesystem::exists(path));
    saveDisplayProfiles(sample(), path);
    struct stat info {};
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    // The new file is readable and writable by its owner only.
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    EXPECT_EQ(loadDisplayProfiles(path), sample());
}

TEST_F(DisplayProfilesFile, AFileChangedOutsideKivoKeepsThePresetsAndDisplaysKivoDidNotTouch) {
    auto load = loadDisplayProfilesRecovering(path);
    // What was read at load (nothing here) is passed to each save as the base for telling kivo's
    // changes from the other writer's.
    auto known = load.file;
    auto ours = load.document;
    // Another process writes the file kivo found missing, then changes it again after kivo's save.
    auto outside = sample();
    platform::writeUserFileAtomically(path, encodeDisplayProfiles(outside));
    ours.lastKnown["external-1-2-3"] = {.brightness = 0.5};
    saveDisplayProfiles(ours, path, &known);
    outside.lastKnown["external-1-2-3"] = {.brightness = 0.5};
    // The save adds only kivo's changed entry; the presets and entries the other process wrote
    // stay.
    EXPECT_EQ(loadDisplayProfiles(path), outside) << "with nothing read, kivo's document joins the file's";

    outside.presets.push_back({"1A1B2C3D-4E5F-4A6B-8C7D-8E9FA0B1C2D3", "Sofa", {}});
    outside.lastKnown["built-in-1552-41234"].brightness = 0.2;
    platform::writeUserFileAtomically(path, encodeDisplayProfiles(outside));
    ours.lastKnown["external-1-2-3"].brightness = 0.6;
    // The other writer's new preset and built-in brightness survive; only the entry kivo changed
    // takes kivo's value.
    saveDisplayProfiles(ours, path, &known);
    outside.lastKnown["external-1-2-3"].brightness = 0.6;
    EXPECT_EQ(loadDisplayProfiles(path), outside);
}

TEST_F(DisplayProfilesFile, AnUndecodableFileIsKeptAsideUnderAFreeNameAndTheStoreStartsAfresh) {
    // Well-formed JSON that the decoder still refuses, alongside plain garbage.
    const std::string garbage = "{\"version\": 2, \"lastKnown\": {}, \"presets\": []}";
    for (const auto& content : {std::string("not json\x01"), garbage}) {
        writeFileAtomically(path, content);
        // The first name the store picks is taken already: it is never replaced.
        writeFileAtomically(path.parent_path() / "display-profiles-unreadable-TAKEN.json", "earlier");
        std::vector<std::string> names = {"TAKEN", "FRESH"};
        // Hands out names in order, so the store first gets TAKEN, finds it in use, and asks
        // again.
        auto load = loadDisplayProfilesRecovering(path, [&] {
            auto name = names.front();
            names.erase(names.begin());
            return name;
        });
        EXPECT_EQ(load.message,
                  "Unreadable display settings were preserved as display-profiles-unreadable-FRESH.json.");
        EXPECT_TRUE(load.storageWritable);
        EXPECT_FALSE(load.retryable);
        EXPECT_EQ(readFileIfExists(path.parent_path() / "display-profiles-unreadable-FRESH.json"), content);
        EXPECT_EQ(readFileIfExists(path.parent_path() / "display-profiles-unreadable-TAKEN.json"), "earlier");
        // The unreadable file is moved away, so the store starts with no file.
        EXPECT_FALSE(std::filesystem::exists(path));
        // Freed so the next content can be kept aside under the same name.
        std::filesystem::remove(path.parent_path() / "display-profiles-unreadable-FRESH.json");
    }
}

TEST_F(DisplayProfilesFile, AReadErrorOtherThanAMissingFileLeavesTheFileWhereItIs) {
    saveDisplayProfiles(sample(), path);
    auto before = folderEntries();
    for (int error : {EIO, EACCES, EPERM}) {
        SCOPED_TRACE(error);
        // Each injected read error leaves the store read-only but retryable, with no message and
        // with the folder unchanged.
        platform::setFileFault(machine.root(), {displayProfilesFileName, FileOperation::read, error, 1});
        auto load = loadDisplayProfilesRecovering(path);
        EXPECT_FALSE(load.storageWritable);
        EXPECT_TRUE(load.retryable);
        EXPECT_FALSE(load.message);
        EXPECT_EQ(folderEntries(), before);
        EXPECT_EQ(loadDisplayProfiles(path), sample()) << "the fault has healed";
    }
    platform::setFileFault(machine.root(), {displayProfilesFileName, FileOperation::read, ENOENT, 1});
    // ENOENT is taken as a missing file, so the store stays writable.
    EXPECT_TRUE(loadDisplayProfilesRecovering(path).storageWritable) << "ENOENT alone means no file";
}

TEST_F(DisplayProfilesFile, AFileThatCannotBeMovedAsideMakesTheStoreReadOnly) {
    writeFileAtomically(path, "garbage");
    platform::setFileFault(machine.root(), {displayProfilesFileName, FileOperation::rename, EACCES, 1});
    // The content is undecodable and cannot be renamed aside, so the store reports this, turns
    // read-only without retry, and leaves the file in place.
    auto load = loadDisplayProfilesRecovering(path);
    EXPECT_EQ(load.message, "Display settings could not be read or backed up. Changes will not be saved.");
    EXPECT_FALSE(load.storageWritable);
    EXPECT_FALSE(load.retryable);
    EXPECT_EQ(readFileIfExists(path), "garbage");
}

} // namespace
} // namespace kivo

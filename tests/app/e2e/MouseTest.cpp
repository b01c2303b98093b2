#include "RunningKivo.h"

#include "platform/core/Paths.h"
#include "platform/services/Hid.h"
#include "platform/services/UserDefaults.h"
#include "platform/services/UserFiles.h"
#include "support/JournalReader.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <sys/stat.h>

namespace kivo {
namespace {

using nlohmann::json;

// The default machine's external mouse and built-in trackpad.
const std::string mouseKey = "location:9176:8210:USB:338690048";
const std::string mouseSender = "4294968303";
const std::string trackpadSender = "4294968350";
constexpr std::int64_t ownMarker = 0x4B49564F;
const std::string cannotRecord =
    "kivo's settings could not be saved, so this change cannot be recorded now and was not made.";

json tuning(double vertical, double horizontal, bool invertVertical) {
    return {{"disableSystemAcceleration", false},  {"pointerSpeed", 1.0},
            {"pointerAcceleration", 0.0},          {"verticalScrollSpeed", vertical},
            {"horizontalScrollSpeed", horizontal}, {"invertVerticalScroll", invertVertical},
            {"invertHorizontalScroll", false}};
}

json binding(const std::string& id, int button, std::optional<int> chord, const std::string& action) {
    json entry = {{"id", id}, {"button", button}, {"action", action}};
    if (chord) entry["chordButton"] = *chord;
    return entry;
}

// kivo on the default machine with its mouse chosen, driven with wheel steps and clicks from kivo-sim;
// what its taps did comes back through the journal.
class Mouse : public ::testing::Test {
  protected:
    static std::filesystem::path profilesFile() {
        return platform::resolvePlatformPath(platform::applicationSupportPlatformPath()) / "kivo" /
               "mouse-profiles.json";
    }
    static platform::UserDefaults defaults() { return platform::UserDefaults("com.kivokit.app"); }

    // The mouse chosen, with this profile and enhancement record, before kivo starts.
    void prepare(const json& profileTuning, const json& bindings, const json& enhancements) {
        json document = {{"version", 1},
                         {"profiles",
                          {{mouseKey,
                            {{"applications", json::array()},
                             {"defaultConfiguration", {{"tuning", profileTuning}, {"bindings", bindings}}}}}}}};
        std::filesystem::create_directories(profilesFile().parent_path());
        platform::writeUserFileAtomically(profilesFile(), document.dump(2));
        defaults().set("selectedMouseDeviceID", platform::DefaultValue::string(mouseKey));
        auto text = json{{mouseKey, enhancements}}.dump();
        defaults().set("mouseEnhancementsByDevice",
                       platform::DefaultValue::data(platform::DefaultValue::Bytes(text.begin(), text.end())));
    }

    void sim(const std::vector<std::string>& arguments) {
        auto result = test::runSim(arguments);
        ASSERT_EQ(result.status, 0) << arguments[0] << ": " << result.err;
    }

    // Sends the input until kivo's tap has handled it (its outcome record appears): kivo installs the
    // tap a moment after launch, and input before that passes untouched and changes nothing.
    std::optional<json> sendUntilHandled(const std::vector<std::string>& arguments, const std::string& outcome) {
        for (int attempt = 0; attempt < 40; ++attempt) {
            journal.skipToEnd();
            sim(arguments);
            auto event = journal.waitFor(
                outcome, [&](const platform::JournalEvent& entry) { return entry.data["pid"] == kivo->pid(); },
                std::chrono::milliseconds(1500));
            if (event) return event->data;
        }
        return std::nullopt;
    }
    void launch() {
        kivo.emplace();
        ASSERT_TRUE(kivo->waitUntilLaunched());
    }
    // The tap is installed: a horizontal wheel step (which the profiles below double) comes back changed.
    void waitForTap() {
        ASSERT_TRUE(sendUntilHandled({"input", "scroll", "0", "1", "--sender", mouseSender}, "tap.delivered"));
    }

    // Events kivo posted since the last skip, of one journal type.
    std::vector<json> posted(const std::string& type) const {
        std::vector<json> events;
        for (const auto& event : journal.events(type))
            if (event.data.value("posted", false) && event.pid == kivo->pid()) events.push_back(event.data);
        return events;
    }
    static std::int64_t field(const json& event, int number) {
        auto fields = event["fields"];
        auto it = fields.find(std::to_string(number));
        return it == fields.end() ? 0 : it->get<std::int64_t>();
    }

    test::TempMachine machine;
    test::JournalReader journal;
    std::optional<RunningKivo> kivo;
};

TEST_F(Mouse, AFreshMachineChoosesTheMouseByItsKeyAndWritesAPrivateSortedProfileFile) {
    launch();
    ASSERT_TRUE(test::waitUntil([] {
        return defaults().string("selectedMouseDeviceID") == mouseKey &&
               defaults().string("selectedMouseDeviceName") == "Travel Mouse";
    }));
    ASSERT_TRUE(test::waitUntil([] {
        auto text = platform::readUserFile(profilesFile());
        return text && text->find(mouseKey) != std::string::npos;
    }));
    auto text = *platform::readUserFile(profilesFile());
    auto document = json::parse(text);
    EXPECT_EQ(text, document.dump(2) + "\n") << "pretty-printed with sorted keys";
    EXPECT_EQ(document["version"], 1);
    EXPECT_EQ(document["profiles"][mouseKey]["defaultConfiguration"]["tuning"], tuning(1.0, 1.0, false));
    struct stat info {};
    ASSERT_EQ(stat(profilesFile().c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    // The acceleration migration is recorded; with no earlier setting it changes nothing else.
    ASSERT_TRUE(test::waitUntil([] {
        return defaults().boolean("migratedMouseAccelerationV2") == true &&
               defaults().boolean("mouseAccelerationDisabled") == false;
    }));
}

TEST_F(Mouse, AWheelStepOfTheMouseIsDoubledAndInvertedInEveryFieldWhileTheTrackpadsPasses) {
    prepare(tuning(2.0, 2.0, true), json::array(), json::object());
    launch();
    waitForTap();
    journal.skipToEnd();
    sim({"input", "scroll", "1", "--sender", trackpadSender});
    auto delivered = sendUntilHandled({"input", "scroll", "1", "--sender", mouseSender}, "tap.delivered");
    ASSERT_TRUE(delivered);
    const auto& event = (*delivered)["event"];
    EXPECT_EQ(field(event, 11), -2);
    EXPECT_EQ(field(event, 178), -2);
    EXPECT_EQ(field(event, 176), -20);
    EXPECT_EQ(field(event, 96), -20);
    EXPECT_EQ(event["doubleFields"]["93"], -2.0);
    EXPECT_EQ(event["doubleFields"][std::to_string(0x60001)], -2.0);
    EXPECT_EQ(field(event, 12), 0);
    // The trackpad's step, sent first, went through as it was: no record of a change or a swallow.
    for (const auto& type : {"tap.delivered", "tap.swallowed"})
        for (const auto& record : journal.events(type))
            EXPECT_NE(record.data["original"]["sender"].get<std::uint64_t>(), std::stoull(trackpadSender));
}

TEST_F(Mouse, ABackButtonPostsTheKeyStrokeAndAThirdButtonDuringAChordLeavesNoLoneRelease) {
    prepare(tuning(1.0, 2.0, false),
            json::array({binding("0E6C1C1E-6B1A-4C2C-9C57-3A9F2C3E4B11", 3, std::nullopt, "back"),
                         binding("1E6C1C1E-6B1A-4C2C-9C57-3A9F2C3E4B11", 4, 5, "middleClick")}),
            json::object());
    launch();
    waitForTap();

    journal.skipToEnd();
    sim({"input", "click", "3", "--sender", mouseSender});
    ASSERT_TRUE(journal.waitFor("input.key", [](const auto& event) { return event.data["type"] == 11; }));
    auto keys = posted("input.key");
    ASSERT_EQ(keys.size(), 2u);
    EXPECT_EQ(keys[0]["type"], 10);
    EXPECT_EQ(field(keys[0], 9), 33);
    EXPECT_EQ(keys[0]["flags"], 0x100000);
    EXPECT_EQ(keys[1]["type"], 11);
    EXPECT_EQ(field(keys[1], 9), 33);
    EXPECT_EQ(keys[1]["flags"], 0);
    EXPECT_EQ(field(keys[0], 42), ownMarker);
    ASSERT_TRUE(test::waitUntil([&] { return journal.events("tap.swallowed").size() == 2; }));

    journal.skipToEnd();
    for (const auto& step :
         {std::pair{"4", "--down"}, {"5", "--down"}, {"6", "--down"}, {"6", "--up"}, {"5", "--up"}, {"4", "--up"}})
        sim({"input", "click", step.first, step.second, "--sender", mouseSender});
    // Every one of the six was swallowed, the third button's release included.
    ASSERT_TRUE(test::waitUntil([&] { return journal.events("tap.swallowed").size() == 6; }));
    bool thirdReleaseSwallowed = false;
    for (const auto& record : journal.events("tap.swallowed"))
        thirdReleaseSwallowed =
            thirdReleaseSwallowed || (record.data["original"]["type"] == 26 && field(record.data["original"], 3) == 6);
    EXPECT_TRUE(thirdReleaseSwallowed);
    EXPECT_TRUE(journal.events("tap.delivered").empty());
    // The chord fired on the second button and again on the third: two middle clicks.
    auto clicks = posted("input.mouse");
    ASSERT_EQ(clicks.size(), 4u);
    for (std::size_t i = 0; i < clicks.size(); ++i) {
        EXPECT_EQ(clicks[i]["type"], i % 2 == 0 ? 25 : 26);
        EXPECT_EQ(field(clicks[i], 3), 2);
    }
}

TEST_F(Mouse, OneSmoothedWheelStepGlidesTheExactDistanceInMarkedPhasedPixelEvents) {
    prepare(tuning(1.0, 1.0, false), json::array(), json{{"smoothScrollEnabled", true}});
    launch();
    ASSERT_TRUE(sendUntilHandled({"input", "scroll", "1", "--sender", mouseSender}, "tap.swallowed"));
    // The glide ends with its closing event.
    ASSERT_TRUE(journal.waitFor("input.scroll", [&](const auto& event) {
        return event.data.value("posted", false) && field(event.data, 99) == 4;
    }));
    auto events = posted("input.scroll");
    ASSERT_GE(events.size(), 3u);
    std::int64_t total = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& event = events[i];
        EXPECT_EQ(field(event, 42), ownMarker);
        EXPECT_EQ(field(event, 88), 1);
        std::int64_t expectedPhase = i == 0 ? 1 : i + 1 == events.size() ? 4 : 2;
        EXPECT_EQ(field(event, 99), expectedPhase) << "event " << i;
        total += field(event, 11);
    }
    EXPECT_EQ(total, 40);
    EXPECT_EQ(field(events.back(), 11), 0);
}

TEST_F(Mouse, HoldingTheLeftButtonRepeatsClicksAtTheTurboRateAndEndsWithTheButtonUp) {
    prepare(tuning(1.0, 2.0, false), json::array(), json{{"turboLeftClick", true}});
    launch();
    waitForTap();
    journal.skipToEnd();
    sim({"input", "click", "0", "--down", "--sender", mouseSender});
    auto marked = [&](int type) {
        std::vector<platform::JournalEvent> found;
        for (const auto& event : journal.events("input.mouse"))
            if (event.data.value("posted", false) && event.data["type"] == type) found.push_back(event);
        return found;
    };
    ASSERT_TRUE(test::waitUntil([&] { return marked(1).size() >= 6; }));
    sim({"input", "click", "0", "--up", "--sender", mouseSender});
    // Once kivo has quit it posts nothing more: what it posted is all there is. The rate is the clicker's
    // own test, on virtual time; a busy machine stretches real intervals as it likes.
    ASSERT_TRUE(kivo->quit());
    auto events = journal.events("input.mouse");
    auto downs = marked(1);
    ASSERT_GE(downs.size(), 6u);
    for (const auto& down : downs) EXPECT_EQ(down.data["fields"]["1"], 1);
    // The press, then clicks that each end before the next begins, and the release closes the last: exactly
    // one up after the last down kivo posted.
    EXPECT_EQ(events.front().data["type"], 1);
    EXPECT_FALSE(events.front().data.value("posted", false));
    int pressed = 1;
    for (std::size_t i = 1; i < events.size(); ++i) {
        const int type = events[i].data["type"];
        if (type != 1 && type != 2) continue;
        pressed += type == 1 ? 1 : -1;
        EXPECT_TRUE(pressed == 0 || pressed == 1) << "event " << i << ": " << events[i].data.dump();
    }
    auto lastDown = std::find_if(events.rbegin(), events.rend(), [](const auto& event) {
        return event.data.value("posted", false) && event.data["type"] == 1;
    });
    EXPECT_EQ(std::count_if(events.rbegin(), lastDown, [](const auto& event) { return event.data["type"] == 2; }), 1);
}

// The default machine's mouse unplugged and the same model plugged at another port: the new key.
class MouseReplug : public Mouse {
  protected:
    static constexpr const char* movedKey = "location:9176:8210:USB:338755584";
    static constexpr const char* firstPort = "338690048";
    static constexpr const char* secondPort = "338755584";

    // Another mouse of the default mouse's model plugged in at the port of that location: its id.
    std::string plugAt(const std::string& location) {
        auto result = test::runSim({"hid", "plug", "mouse", "--name", "Travel Mouse", "--vendor", "9176", "--product",
                                    "8210", "--location", location, "--transport", "USB", "--acceleration", "45056",
                                    "--resolution", "26214400"});
        EXPECT_EQ(result.status, 0) << result.err;
        return std::string(trimmed(result.out));
    }
    // The mouse of that registry id unplugged and plugged in at the port of that location: its new id.
    std::string replug(const std::string& sender = mouseSender, const std::string& location = secondPort) {
        sim({"hid", "unplug", sender});
        return plugAt(location);
    }
    static json storedEnhancements(const std::string& key) {
        auto data = defaults().data("mouseEnhancementsByDevice");
        if (!data) return json::object();
        auto all = json::parse(std::string(data->begin(), data->end()), nullptr, false);
        return all.is_object() && all.contains(key) ? all[key] : json::object();
    }
    static bool selected(const std::string& key) { return defaults().string("selectedMouseDeviceID") == key; }
    static std::optional<json> storedTuning(const std::string& key) {
        try {
            auto text = platform::readUserFile(profilesFile());
            auto document = text ? json::parse(*text) : json();
            return document.at("profiles").at(key).at("defaultConfiguration").at("tuning");
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    static void storeEnhancements(const json& byKey) {
        auto text = byKey.dump();
        defaults().set("mouseEnhancementsByDevice",
                       platform::DefaultValue::data(platform::DefaultValue::Bytes(text.begin(), text.end())));
    }
    static void addProfile(const std::string& key, const json& profileTuning) {
        auto document = json::parse(*platform::readUserFile(profilesFile()));
        document["profiles"][key] = {
            {"applications", json::array()},
            {"defaultConfiguration", {{"tuning", profileTuning}, {"bindings", json::array()}}}};
        platform::writeUserFileAtomically(profilesFile(), document.dump(2));
    }
    static std::string storedMemory() {
        auto memory = defaults().data("mouseMemory");
        return memory ? std::string(memory->begin(), memory->end()) : "";
    }
    static json pointer(const std::string& registryID) {
        auto device = platform::hidRegistryDevice(std::stoull(registryID));
        return device ? device->properties.value("HIDPointerResolution", json()) : json();
    }
    // The Travel Mouse remembered with the keys of both ports as its own.
    static void rememberAtBothPorts() {
        auto text =
            json{{"entries",
                  json::array(
                      {{{"id", mouseKey}, {"name", "Travel Mouse"}, {"keys", json::array({mouseKey, movedKey})}}})}}
                .dump();
        defaults().set("mouseMemory",
                       platform::DefaultValue::data(platform::DefaultValue::Bytes(text.begin(), text.end())));
    }
    static void remember(const std::string& key) {
        auto text = json{{"entries", json::array({{{"id", key}, {"name", "Travel Mouse"}}})}}.dump();
        defaults().set("mouseMemory",
                       platform::DefaultValue::data(platform::DefaultValue::Bytes(text.begin(), text.end())));
    }
};

TEST_F(MouseReplug, TheMousePluggedInAgainAtAnotherPortIsStillManaged) {
    prepare(tuning(2.0, 2.0, false), json::array(), json::object());
    launch();
    waitForTap();
    auto sender = replug();
    ASSERT_TRUE(test::waitUntil([] { return selected(movedKey); }));
    auto delivered = sendUntilHandled({"input", "scroll", "1", "--sender", sender}, "tap.delivered");
    ASSERT_TRUE(delivered) << "the new connection's wheel steps are rescaled";
    EXPECT_EQ(field((*delivered)["event"], 11), 2);
    EXPECT_EQ((*delivered)["original"]["sender"].get<std::uint64_t>(), std::stoull(sender));
    ASSERT_TRUE(test::waitUntil([] { return storedTuning(movedKey) == tuning(2.0, 2.0, false); }));
}

TEST_F(MouseReplug, AMouseBackAtAnotherPortWhileTheProfileFileIsUnreadableKeepsItsProfile) {
    prepare(tuning(1.0, 1.0, true), json::array(), json::object());
    sim({"file-fault", "set", "mouse-profiles.json", "read", "EIO"});
    launch();
    replug();
    ASSERT_TRUE(test::waitUntil([] { return selected(movedKey); }));
    sim({"file-fault", "clear"});
    sim({"activate-app", "com.example.notes"});
    sim({"activate-app", std::to_string(kivo->pid())});
    EXPECT_TRUE(test::waitUntil([] { return storedTuning(movedKey) == tuning(1.0, 1.0, true); }))
        << storedTuning(movedKey).value_or(json()).dump();
    EXPECT_EQ(storedTuning(mouseKey), tuning(1.0, 1.0, true)) << "the old key's entry stays";
}

TEST_F(MouseReplug, StartUpNeverCopiesARememberedMouseOverTheConnectedOnesOwnProfile) {
    // The connected mouse was chosen as the only one and so never remembered; a remembered one of the
    // same model is away.
    const std::string away = "location:9176:8210:USB:338755584";
    prepare(tuning(2.0, 1.0, false), json::array(), json::object());
    auto document = json::parse(*platform::readUserFile(profilesFile()));
    document["profiles"][away] = document["profiles"][mouseKey];
    document["profiles"][away]["defaultConfiguration"]["tuning"] = tuning(3.0, 1.0, false);
    platform::writeUserFileAtomically(profilesFile(), document.dump(2));
    remember(away);
    launch();
    auto delivered = sendUntilHandled({"input", "scroll", "1", "--sender", mouseSender}, "tap.delivered");
    ASSERT_TRUE(delivered);
    EXPECT_EQ(field((*delivered)["event"], 11), 2) << "the connected mouse's own speed";
    EXPECT_EQ(storedTuning(mouseKey), tuning(2.0, 1.0, false));
    // A mouse with settings of its own is not the remembered one's continuation: the memory stays with
    // the records it names.
    EXPECT_EQ(storedMemory().find(mouseKey), std::string::npos) << storedMemory();
}

TEST_F(MouseReplug, AMouseBackAtAPortItUsedBeforeKeepsWhatWasSetAtTheOtherPort) {
    prepare(tuning(1.0, 2.0, false), json::array(), json{{"turboLeftClick", true}, {"turboToggleButton", 4}});
    remember(mouseKey);
    launch();
    waitForTap();
    auto atB = replug(mouseSender, secondPort);
    ASSERT_TRUE(test::waitUntil([] { return selected(movedKey); }));
    // Turbo paused with the toggle button of the mouse at the second port.
    ASSERT_TRUE(sendUntilHandled({"input", "click", "4", "--sender", atB}, "tap.swallowed"));
    ASSERT_TRUE(test::waitUntil([] { return storedEnhancements(movedKey).value("turboPaused", false); }));
    ASSERT_TRUE(kivo->quit());
    // A speed kept for the mouse at the second port, through a restart.
    auto document = json::parse(*platform::readUserFile(profilesFile()));
    document["profiles"][movedKey]["defaultConfiguration"]["tuning"] = tuning(3.0, 2.0, false);
    platform::writeUserFileAtomically(profilesFile(), document.dump(2));
    launch();
    auto delivered = sendUntilHandled({"input", "scroll", "1", "--sender", atB}, "tap.delivered");
    ASSERT_TRUE(delivered);
    ASSERT_EQ(field((*delivered)["event"], 11), 3);

    // Back at the first port, whose key still holds what the mouse had when it left.
    auto atA = replug(atB, firstPort);
    ASSERT_TRUE(test::waitUntil([] { return selected(mouseKey); }));
    EXPECT_TRUE(test::waitUntil([] { return storedTuning(mouseKey) == tuning(3.0, 2.0, false); }))
        << storedTuning(mouseKey).value_or(json()).dump();
    EXPECT_EQ(storedEnhancements(mouseKey).value("turboPaused", false), true) << storedEnhancements(mouseKey).dump();
    delivered = sendUntilHandled({"input", "scroll", "1", "--sender", atA}, "tap.delivered");
    ASSERT_TRUE(delivered);
    EXPECT_EQ(field((*delivered)["event"], 11), 3);
    // Paused: a held left button is not repeated.
    journal.skipToEnd();
    sim({"input", "click", "0", "--down", "--sender", atA});
    EXPECT_FALSE(test::waitUntil([&] { return !posted("input.mouse").empty(); }, std::chrono::milliseconds(600)));
    sim({"input", "click", "0", "--up", "--sender", atA});
}

TEST_F(MouseReplug, AMoveWhileTheProfileFileIsUnreadableOutlivesAQuit) {
    prepare(tuning(2.0, 2.0, false), json::array(), json::object());
    remember(mouseKey);
    sim({"file-fault", "set", "mouse-profiles.json", "read", "EIO"});
    launch();
    auto sender = replug();
    ASSERT_TRUE(test::waitUntil([] { return selected(movedKey); }));
    ASSERT_TRUE(kivo->quit());
    sim({"file-fault", "clear"});
    launch();
    EXPECT_TRUE(test::waitUntil([] { return storedTuning(movedKey) == tuning(2.0, 2.0, false); }))
        << storedTuning(movedKey).value_or(json()).dump();
    auto delivered = sendUntilHandled({"input", "scroll", "1", "--sender", sender}, "tap.delivered");
    ASSERT_TRUE(delivered) << "the wheel is tuned";
    EXPECT_EQ(field((*delivered)["event"], 11), 2);
}

TEST_F(MouseReplug, AProfileWriteThatFailsAtAMoveReachesTheFileOnceTheFaultClears) {
    prepare(tuning(2.0, 2.0, false), json::array(), json::object());
    remember(mouseKey);
    launch();
    waitForTap();
    sim({"file-fault", "set", "mouse-profiles.json", "write", "ENOSPC"});
    auto sender = replug();
    ASSERT_TRUE(test::waitUntil([] { return selected(movedKey); }));
    EXPECT_EQ(storedTuning(movedKey), std::nullopt) << "the write at the move failed";
    auto delivered = sendUntilHandled({"input", "scroll", "1", "--sender", sender}, "tap.delivered");
    ASSERT_TRUE(delivered) << "the mouse runs on its profile meanwhile";
    EXPECT_EQ(field((*delivered)["event"], 11), 2);
    sim({"file-fault", "clear"});
    // The write at quit, at the latest.
    ASSERT_TRUE(kivo->quit());
    EXPECT_EQ(storedTuning(movedKey), tuning(2.0, 2.0, false));
    launch();
    delivered = sendUntilHandled({"input", "scroll", "1", "--sender", sender}, "tap.delivered");
    ASSERT_TRUE(delivered);
    EXPECT_EQ(field((*delivered)["event"], 11), 2);
}

// Two mice of one model, each with its own settings: A at the first port, chosen and remembered, and B
// at the second, chosen by kivo itself once.
class TwoMice : public MouseReplug {
  protected:
    void SetUp() override {
        prepare(tuning(1.0, 2.0, false), json::array(), json::object());
        addProfile(movedKey, tuning(3.0, 1.0, false));
        storeEnhancements(
            {{mouseKey, {{"turboLeftClick", true}, {"turboPaused", true}}}, {movedKey, {{"scrollBrake", 0.2}}}});
        remember(mouseKey);
    }
    // B, chosen, runs on its own settings.
    void expectBOnItsOwn(const std::string& atB) {
        auto delivered = sendUntilHandled({"input", "scroll", "1", "--sender", atB}, "tap.delivered");
        ASSERT_TRUE(delivered);
        EXPECT_EQ(field((*delivered)["event"], 11), 3) << "B's own vertical speed";
    }
    // Both stores still hold each mouse's own.
    static void expectEachMouseKeepsItsOwn() {
        EXPECT_EQ(storedTuning(movedKey), tuning(3.0, 1.0, false));
        EXPECT_EQ(storedTuning(mouseKey), tuning(1.0, 2.0, false));
        const auto b = storedEnhancements(movedKey), a = storedEnhancements(mouseKey);
        EXPECT_TRUE(b.value("scrollBrake", 0.5) == 0.2 && !b.value("turboLeftClick", false)) << b.dump();
        EXPECT_TRUE(a.value("scrollBrake", 0.5) == 0.5 && a.value("turboPaused", false)) << a.dump();
    }
};

TEST_F(TwoMice, UnpluggingTheChosenMouseNeverGivesItsSettingsToTheMouseConnectedBesideIt) {
    auto atB = plugAt(secondPort);
    launch();
    // kivo has listed both mice together.
    ASSERT_TRUE(test::waitUntil([] { return defaults().string("selectedMouseDeviceName") == "Travel Mouse"; }));
    sim({"hid", "unplug", mouseSender});
    ASSERT_TRUE(test::waitUntil([] { return selected(movedKey); })) << "B, the only mouse left, is chosen";
    expectBOnItsOwn(atB);
    expectEachMouseKeepsItsOwn();
    EXPECT_NE(storedMemory().find(mouseKey), std::string::npos) << storedMemory();

    // A back at its port is A again, with what it had.
    auto atA = plugAt(firstPort);
    ASSERT_TRUE(test::waitUntil([] { return selected(mouseKey); }));
    auto delivered = sendUntilHandled({"input", "scroll", "0", "1", "--sender", atA}, "tap.delivered");
    ASSERT_TRUE(delivered);
    EXPECT_EQ(field((*delivered)["event"], 12), 2) << "A's own horizontal speed";
    expectEachMouseKeepsItsOwn();
}

TEST_F(TwoMice, ALaunchWithTheRememberedMouseAwayLeavesTheConnectedMouseItsOwnSettings) {
    sim({"hid", "unplug", mouseSender});
    auto atB = plugAt(secondPort);
    launch();
    ASSERT_TRUE(test::waitUntil([] { return selected(movedKey); }));
    expectBOnItsOwn(atB);
    expectEachMouseKeepsItsOwn();
    EXPECT_EQ(json::parse(storedMemory())["entries"][0]["id"], mouseKey) << "A is still remembered as A";

    // A back at its own port is A again.
    auto atA = plugAt(firstPort);
    ASSERT_TRUE(test::waitUntil([] { return selected(mouseKey); }));
    auto delivered = sendUntilHandled({"input", "scroll", "0", "1", "--sender", atA}, "tap.delivered");
    ASSERT_TRUE(delivered);
    EXPECT_EQ(field((*delivered)["event"], 12), 2) << "A's own horizontal speed";
    expectEachMouseKeepsItsOwn();
}

// A, chosen, with its pointer speed doubled, and B of the same model beside it with nothing of its own.
class MouseBeside : public MouseReplug {
  protected:
    void SetUp() override {
        prepare(tuning(1.0, 1.0, false), json::array(), json{{"pointerEnabled", true}, {"pointerSpeed", 2.0}});
        atB = plugAt(secondPort);
    }
    // Launched: A runs at its own speed, B at its native resolution; then A is unplugged, and B, the only
    // mouse left, runs on its own defaults.
    void launchAndUnplugA() {
        launch();
        ASSERT_TRUE(test::waitUntil([] { return pointer(mouseSender) == 13107200; })) << pointer(mouseSender).dump();
        EXPECT_EQ(pointer(atB), 26214400);
        sim({"hid", "unplug", mouseSender});
        ASSERT_TRUE(test::waitUntil([] { return selected(movedKey); }));
    }
    // A plugged in again at its own port is chosen and gets its own speed; B keeps its native one.
    void expectAItselfAgain() {
        auto atA = plugAt(firstPort);
        EXPECT_TRUE(test::waitUntil([] { return selected(mouseKey); }));
        EXPECT_TRUE(test::waitUntil([&] { return pointer(atA) == 13107200; })) << pointer(atA).dump();
        EXPECT_EQ(pointer(atB), 26214400);
        EXPECT_FALSE(storedEnhancements(movedKey).value("pointerEnabled", false))
            << storedEnhancements(movedKey).dump();
        EXPECT_EQ(json::parse(storedMemory())["entries"][0]["id"], mouseKey) << storedMemory();
    }
    std::string atB;
};

TEST_F(MouseBeside, AMouseChosenWhileTheRememberedOneWasAwayNeverContinuesItAfterARelaunch) {
    remember(mouseKey);
    launchAndUnplugA();
    ASSERT_TRUE(kivo->quit());
    launch();
    // A relaunch with A still away: B stays B.
    ASSERT_TRUE(test::waitUntil([] { return selected(movedKey); }));
    EXPECT_FALSE(test::waitUntil([&] { return pointer(atB) != 26214400; }, std::chrono::milliseconds(1500)))
        << pointer(atB).dump();
    EXPECT_FALSE(storedEnhancements(movedKey).value("pointerEnabled", false)) << storedEnhancements(movedKey).dump();
    expectAItselfAgain();
}

TEST_F(MouseBeside, KivosOwnChoiceWhileTheUsersMouseIsAwayIsNeverRememberedAheadOfIt) {
    // Nothing remembered yet (an upgrade, or a damaged value): the chosen mouse is the one remembered.
    launchAndUnplugA();
    EXPECT_EQ(storedMemory().find(movedKey), std::string::npos) << storedMemory();
    expectAItselfAgain();
}

TEST_F(MouseReplug, AnUnpluggedMouseKeepsItsPointerSpeedAndGetsItBackWhenItReturns) {
    auto accelerationOff = tuning(1.0, 1.0, false);
    accelerationOff["disableSystemAcceleration"] = true;
    prepare(accelerationOff, json::array(), json{{"pointerEnabled", true}, {"pointerSpeed", 2.0}});
    launch();
    ASSERT_TRUE(test::waitUntil([] { return pointer(mouseSender) == 13107200; })) << pointer(mouseSender).dump();
    sim({"hid", "unplug", mouseSender});
    // Gone, not refusing: the switch stays on.
    EXPECT_FALSE(test::waitUntil([] { return !storedEnhancements(mouseKey).value("pointerEnabled", true); },
                                 std::chrono::milliseconds(1500)))
        << storedEnhancements(mouseKey).dump();
    auto back = plugAt(firstPort);
    EXPECT_TRUE(test::waitUntil([&] { return pointer(back) == 13107200; })) << pointer(back).dump();
    EXPECT_TRUE(test::waitUntil([&] {
        auto device = platform::hidRegistryDevice(std::stoull(back));
        return device && device->properties.value("HIDMouseAcceleration", json()) == -65536;
    })) << "acceleration is off again too";
    EXPECT_EQ(storedEnhancements(mouseKey).value("pointerEnabled", false), true);
}

TEST_F(MouseReplug, TheMouseKivoChoseByItselfTakesItsSettingsToAnotherPortInTheFirstRunAsInLaterOnes) {
    // Nothing chosen or remembered yet: kivo chooses the only mouse itself.
    prepare(tuning(1.0, 2.0, false), json::array(), json{{"scrollBrake", 0.2}});
    defaults().remove("selectedMouseDeviceID");
    launch();
    ASSERT_TRUE(test::waitUntil([] { return selected(mouseKey); }));
    auto sender = replug();
    ASSERT_TRUE(test::waitUntil([] { return selected(movedKey); }));
    EXPECT_TRUE(test::waitUntil([] { return storedTuning(movedKey) == tuning(1.0, 2.0, false); }))
        << storedTuning(movedKey).value_or(json()).dump();
    EXPECT_EQ(storedEnhancements(movedKey).value("scrollBrake", 0.0), 0.2) << storedEnhancements(movedKey).dump();

    // The same move after a relaunch gives the same.
    ASSERT_TRUE(kivo->quit());
    launch();
    const std::string thirdKey = "location:9176:8210:USB:338821120";
    replug(sender, "338821120");
    ASSERT_TRUE(test::waitUntil([&] { return selected(thirdKey); }));
    EXPECT_TRUE(test::waitUntil([&] { return storedTuning(thirdKey) == tuning(1.0, 2.0, false); }))
        << storedTuning(thirdKey).value_or(json()).dump();
    EXPECT_EQ(storedEnhancements(thirdKey).value("scrollBrake", 0.0), 0.2) << storedEnhancements(thirdKey).dump();
}

TEST_F(MouseReplug, AMoveWhileTheProfileFileIsUnusableWaitsForTheFileThroughEveryLaunch) {
    prepare(tuning(1.0, 2.0, false), json::array(), json::object());
    remember(mouseKey);
    const auto good = *platform::readUserFile(profilesFile());
    // Cannot be decoded, and cannot be set aside.
    platform::writeUserFileAtomically(profilesFile(), "{ not json");
    sim({"file-fault", "set", "mouse-profiles.json", "rename", "EACCES"});
    launch();
    auto sender = replug();
    ASSERT_TRUE(test::waitUntil([] { return selected(movedKey); }));
    ASSERT_TRUE(kivo->quit());
    ASSERT_TRUE(defaults().data("mouseProfileMigrations")) << "the move is recorded";

    // Launched again with the file as it was: the record waits, also once the start-up work is done.
    launch();
    ASSERT_TRUE(kivo->waitUntilSettled());
    ASSERT_TRUE(kivo->quit());
    ASSERT_TRUE(defaults().data("mouseProfileMigrations")) << "kept while the file is unusable";

    // The user repairs the file.
    sim({"file-fault", "clear"});
    platform::writeUserFileAtomically(profilesFile(), good);
    launch();
    EXPECT_TRUE(test::waitUntil([] { return storedTuning(movedKey) == tuning(1.0, 2.0, false); }))
        << storedTuning(movedKey).value_or(json()).dump();
    auto delivered = sendUntilHandled({"input", "scroll", "0", "1", "--sender", sender}, "tap.delivered");
    ASSERT_TRUE(delivered);
    EXPECT_EQ(field((*delivered)["event"], 12), 2);
}

TEST_F(MouseReplug, AProfileTheFileHeldIsNeverOverwrittenByTheSettingsFromBeforeProfiles) {
    // The chosen mouse's profile doubles horizontal steps; the settings of an older version turned
    // acceleration off and inverted scrolling. Neither file can be read at launch.
    prepare(tuning(1.0, 2.0, false), json::array(), json::object());
    addProfile("__all_connected_mice__", tuning(1.0, 1.0, false));
    for (const char* key : {"mouseAccelerationDisabled", "invertMouseScroll", "migratedMouseAccelerationV2"})
        defaults().set(key, platform::DefaultValue::boolean(true));
    sim({"file-fault", "set", "com.kivokit.app.json", "read", "EIO"});
    sim({"file-fault", "set", "mouse-profiles.json", "read", "EIO"});
    launch();
    sim({"file-fault", "clear", "mouse-profiles.json"});
    sim({"session", "unlock"});
    // The profile file is read: its horizontal speed is in force.
    waitForTap();
    journal.skipToEnd();
    sim({"file-fault", "clear"});
    ASSERT_TRUE(
        journal.waitFor("ui.mainWindow", [](const auto& event) { return !event.data.contains("settingsMessage"); }));
    // A step on both axes: the horizontal one makes the tap handle it, the vertical one is not inverted.
    auto delivered = sendUntilHandled({"input", "scroll", "1", "1", "--sender", mouseSender}, "tap.delivered");
    ASSERT_TRUE(delivered);
    EXPECT_EQ(field((*delivered)["event"], 11), 1) << "not inverted";
    EXPECT_EQ(storedTuning(mouseKey), tuning(1.0, 2.0, false));
    EXPECT_EQ(storedTuning("__all_connected_mice__"), tuning(1.0, 1.0, false));
    ASSERT_TRUE(kivo->quit());
    EXPECT_EQ(platform::hidRegistryDevice(std::stoull(mouseSender))->properties.value("HIDMouseAcceleration", json()),
              45056);
}

TEST_F(MouseReplug, AMouseMovedWhileKivoWasAwayContinuesItselfThoughTheSettingsCouldNotBeReadAtLaunch) {
    prepare(tuning(1.0, 2.0, false), json::array(), json{{"pointerEnabled", true}, {"pointerSpeed", 2.0}});
    remember(mouseKey);
    auto sender = replug();
    // The settings file fails its first reads, as before the first unlock after a restart.
    sim({"file-fault", "set", "com.kivokit.app.json", "read", "EIO", "5"});
    launch();
    EXPECT_TRUE(test::waitUntil([&] { return pointer(sender) == 13107200; })) << pointer(sender).dump();
    EXPECT_TRUE(test::waitUntil([] { return selected(movedKey); }));
    EXPECT_TRUE(test::waitUntil([] { return storedTuning(movedKey) == tuning(1.0, 2.0, false); }))
        << storedTuning(movedKey).value_or(json()).dump();
    EXPECT_EQ(storedEnhancements(movedKey).value("pointerSpeed", 0.0), 2.0) << storedEnhancements(movedKey).dump();
}

TEST_F(MouseReplug, AMouseMovedWhileKivoWasAwayAndChangedBeforeTheSettingsReadKeepsItsSettingsWithTheChangeOnTop) {
    // The Travel Mouse scrolls inverted and smoothly; it moves to another port while kivo is away.
    prepare(tuning(1.0, 1.0, true), json::array(), json{{"smoothScrollEnabled", true}});
    remember(mouseKey);
    replug();
    sim({"file-fault", "set", "mouse-profiles.json", "read", "EIO"});
    sim({"file-fault", "set", "com.kivokit.app.json", "read", "EIO"});
    launch();
    sim({"file-fault", "clear", "mouse-profiles.json"});
    // As the user does: the Mouse page, and the vertical speed from 1.00 to 1.05.
    ASSERT_TRUE(test::waitUntil([&] {
        return test::runSim({"control", "choose", "com.kivokit.app", "Sidebar", "Mouse"}).status == 0 &&
               test::runSim({"control", "set", "com.kivokit.app", "Vertical speed", "1.05"}).status == 0;
    }));
    auto changed = tuning(1.05, 1.0, false);
    ASSERT_TRUE(test::waitUntil([&] { return storedTuning(movedKey) == changed; }))
        << storedTuning(movedKey).value_or(json()).dump();
    ASSERT_TRUE(kivo->quit());
    sim({"file-fault", "clear"});
    for (int run = 0; run < 2; ++run) {
        launch();
        ASSERT_TRUE(kivo->waitUntilSettled());
        ASSERT_TRUE(kivo->quit());
    }
    EXPECT_EQ(storedTuning(movedKey), tuning(1.05, 1.0, true)) << "the continuation, with the change on top";
    EXPECT_TRUE(storedEnhancements(movedKey).value("smoothScrollEnabled", false))
        << storedEnhancements(movedKey).dump();
    EXPECT_NE(storedMemory().find(movedKey), std::string::npos) << storedMemory();
    EXPECT_TRUE(selected(movedKey));
}

TEST_F(MouseReplug, AMouseFirstSeenWhileTheSettingsCannotBeReadGetsWhatWasSetBeforeAnyChoiceOnlyIfNoneWasMade) {
    // Before any mouse was chosen: scrolling inverted, acceleration off, smooth scrolling on. The Travel
    // Mouse, chosen since, inherited them and has smooth scrolling off.
    auto beforeAnyChoice = tuning(1.0, 1.0, true);
    beforeAnyChoice["disableSystemAcceleration"] = true;
    prepare(beforeAnyChoice, json::array(), json{{"smoothScrollEnabled", false}});
    addProfile("__all_connected_mice__", beforeAnyChoice);
    storeEnhancements(
        {{"__all_connected_mice__", {{"smoothScrollEnabled", true}}}, {mouseKey, {{"smoothScrollEnabled", false}}}});
    remember(mouseKey);
    // The Travel Mouse is away; a Pro Mouse, never seen, is the only mouse.
    sim({"hid", "unplug", mouseSender});
    auto result = test::runSim({"hid", "plug", "mouse", "--name", "Pro Mouse", "--vendor", "1133", "--product", "16500",
                                "--location", secondPort, "--transport", "USB", "--acceleration", "45056"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string pro = std::string(trimmed(result.out));
    const std::string proKey = std::string("location:1133:16500:USB:") + secondPort;

    sim({"file-fault", "set", "com.kivokit.app.json", "read", "EIO"});
    launch();
    // kivo took the Pro Mouse for the first mouse ever chosen, as far as it could tell.
    ASSERT_TRUE(sendUntilHandled({"input", "scroll", "1", "--sender", pro}, "tap.delivered"));
    sim({"file-fault", "clear"});
    // Once the settings read, the Pro Mouse is decided again and stored.
    ASSERT_TRUE(test::waitUntil([&] { return selected(proKey) && storedTuning(proKey); }, std::chrono::seconds(60)))
        << storedTuning(proKey).value_or(json()).dump();
    ASSERT_TRUE(kivo->quit());
    // A mouse was chosen before: the Pro Mouse starts from the defaults, as with readable settings.
    EXPECT_EQ(storedTuning(proKey), tuning(1.0, 1.0, false));
    EXPECT_FALSE(storedEnhancements(proKey).value("smoothScrollEnabled", false)) << storedEnhancements(proKey).dump();
    EXPECT_EQ(platform::hidRegistryDevice(std::stoull(pro))->properties.value("HIDMouseAcceleration", json()), 45056);
    // What was set before any choice, and the Travel Mouse's own, stay.
    EXPECT_EQ(storedTuning("__all_connected_mice__"), beforeAnyChoice);
    EXPECT_EQ(storedTuning(mouseKey), beforeAnyChoice);
    EXPECT_FALSE(storedEnhancements(mouseKey).value("smoothScrollEnabled", true));
}

TEST_F(MouseReplug, ACopyForAMoveIsCarriedOutOnceThoughItsRecordCouldNotBeClearedThen) {
    // A has used both ports; its profile at the second is an older copy of its own.
    prepare(tuning(1.0, 2.0, false), json::array(), json::object());
    addProfile(movedKey, tuning(1.0, 1.0, false));
    rememberAtBothPorts();
    // A moved while kivo was away; kivo starts with the profile file unreadable and records the copy.
    replug();
    sim({"file-fault", "set", "mouse-profiles.json", "read", "EIO"});
    launch();
    ASSERT_TRUE(test::waitUntil([] { return selected(movedKey) && defaults().data("mouseProfileMigrations"); }));
    // The settings turn unusable, then the profile file reads: the copy is carried out.
    sim({"file-fault", "set", "com.kivokit.app.json", "read", "EIO"});
    sim({"file-fault", "clear", "mouse-profiles.json"});
    sim({"session", "unlock"});
    ASSERT_TRUE(test::waitUntil([] { return storedTuning(movedKey) == tuning(1.0, 2.0, false); }))
        << storedTuning(movedKey).value_or(json()).dump();
    // A's profile at its new port changed since (by the user, with another copy of kivo's file).
    addProfile(movedKey, tuning(3.0, 2.0, false));
    ASSERT_TRUE(kivo->quit());
    sim({"file-fault", "clear"});
    ASSERT_TRUE(defaults().data("mouseProfileMigrations")) << "the record outlived the copy";

    launch();
    ASSERT_TRUE(kivo->waitUntilSettled());
    ASSERT_TRUE(kivo->quit());
    EXPECT_EQ(storedTuning(movedKey), tuning(3.0, 2.0, false)) << "the copy is not carried out again";
    EXPECT_EQ(storedTuning(mouseKey), tuning(1.0, 2.0, false));
}

// Sets a control of the Mouse page as the user does, once kivo shows it.
bool setOnMousePage(const std::string& control, const std::string& value) {
    return test::waitUntil([&] {
        return test::runSim({"control", "choose", "com.kivokit.app", "Sidebar", "Mouse"}).status == 0 &&
               test::runSim({"control", "set", "com.kivokit.app", control, value}).status == 0;
    });
}

TEST_F(MouseReplug, AMovedMouseChangedBeforeTheSettingsReadAndAwayWhenTheyReadGetsItsWholeRecordAfterARelaunch) {
    // The Travel Mouse runs at half its resolution and glides; it moves to another port while kivo is away.
    prepare(tuning(1.0, 2.0, false), json::array(),
            json{{"pointerEnabled", true}, {"pointerSpeed", 2.0}, {"smoothScrollEnabled", true}});
    remember(mouseKey);
    auto sender = replug();
    sim({"file-fault", "set", "com.kivokit.app.json", "read", "EIO"});
    launch();
    // Before the settings read: the glide made shorter, then the mouse unplugged.
    ASSERT_TRUE(setOnMousePage("Glide duration", "0.5"));
    sim({"hid", "unplug", sender});
    sim({"file-fault", "clear"});
    ASSERT_TRUE(test::waitUntil([] { return storedEnhancements(movedKey).value("scrollDuration", 0.0) == 0.5; }))
        << storedEnhancements(movedKey).dump();
    ASSERT_TRUE(kivo->quit());

    launch();
    ASSERT_TRUE(kivo->waitUntilSettled());
    sender = plugAt(secondPort);
    EXPECT_TRUE(test::waitUntil([&] { return pointer(sender) == 13107200; })) << pointer(sender).dump();
    EXPECT_TRUE(test::waitUntil([] { return storedTuning(movedKey) == tuning(1.0, 2.0, false); }))
        << storedTuning(movedKey).value_or(json()).dump();
    ASSERT_TRUE(kivo->quit());
    const auto record = storedEnhancements(movedKey);
    EXPECT_EQ(record.value("pointerSpeed", 0.0), 2.0) << record.dump();
    EXPECT_TRUE(record.value("pointerEnabled", false)) << record.dump();
    EXPECT_TRUE(record.value("smoothScrollEnabled", false)) << record.dump();
    EXPECT_EQ(record.value("scrollDuration", 0.0), 0.5) << "the user's change on top: " << record.dump();
}

TEST_F(MouseReplug, AMouseBackAtAPortItOwnsKeepsEveryChangeMadeBeforeTheSettingsReadInBothHalves) {
    // The Travel Mouse has used both ports; what the second port holds is an older copy of its own.
    prepare(tuning(1.0, 2.0, false), json::array(), json::object());
    addProfile(movedKey, tuning(1.0, 1.0, false));
    storeEnhancements(
        {{mouseKey,
          {{"pointerEnabled", true}, {"pointerSpeed", 2.0}, {"smoothScrollEnabled", true}, {"scrollDuration", 0.7}}},
         {movedKey, {{"pointerEnabled", true}, {"pointerSpeed", 1.0}}}});
    rememberAtBothPorts();
    auto sender = replug();
    sim({"file-fault", "set", "com.kivokit.app.json", "read", "EIO"});
    launch();
    // Before the settings read: the pointer speed, the glide and the vertical speed, each changed.
    ASSERT_TRUE(setOnMousePage("Pointer speed", "1.5"));
    ASSERT_TRUE(setOnMousePage("Glide duration", "0.5"));
    ASSERT_TRUE(setOnMousePage("Vertical speed", "1.05"));
    sim({"file-fault", "clear"});
    ASSERT_TRUE(test::waitUntil([] { return storedTuning(movedKey) == tuning(1.05, 2.0, false); }))
        << storedTuning(movedKey).value_or(json()).dump();
    ASSERT_TRUE(kivo->waitUntilSettled());
    ASSERT_TRUE(kivo->quit());
    const auto record = storedEnhancements(movedKey);
    EXPECT_EQ(record.value("pointerSpeed", 0.0), 1.5) << record.dump();
    EXPECT_EQ(record.value("scrollDuration", 0.0), 0.5) << record.dump();
    EXPECT_TRUE(record.value("smoothScrollEnabled", false)) << "carried: " << record.dump();
    EXPECT_EQ(storedTuning(movedKey), tuning(1.05, 2.0, false));
    EXPECT_EQ(storedTuning(mouseKey), tuning(1.0, 2.0, false));
}

// With the settings file unwritable, a change of the mouse's acceleration or pointer resolution cannot put the
// mouse's original on record: it is refused with the sentence and the mouse keeps its own value, and a power loss
// and a relaunch with the file sound again find it so. The enhancement record stored beforehand holds the speed,
// so the switch alone would change the resolution.
TEST_F(MouseReplug, AnAccelerationOrResolutionChangeWhoseOriginalCannotBeStoredIsRefused) {
    const std::vector<std::pair<const char*, const char*>> changes = {
        {"HIDMouseAcceleration", "Disable macOS acceleration"}, {"HIDPointerResolution", "Pointer sensitivity"}};
    prepare(tuning(1.0, 1.0, false), json::array(), json{{"pointerEnabled", false}, {"pointerSpeed", 2.0}});
    for (const auto& [property, control] : changes) {
        SCOPED_TRACE(control);
        auto value = [property] {
            auto device = platform::hidRegistryDevice(std::stoull(mouseSender));
            return device ? device->properties.value(property, json()) : json();
        };
        const auto own = value();
        launch();
        ASSERT_TRUE(kivo->waitUntilSettled());
        ASSERT_TRUE(test::waitUntil([] {
            return test::runSim({"control", "choose", "com.kivokit.app", "Sidebar", "Mouse"}).status == 0;
        }));
        sim({"file-fault", "set", "com.kivokit.app.json", "write", "28"});
        journal.skipToEnd();
        ASSERT_TRUE(test::waitUntil([control] {
            return test::runSim({"control", "press", "com.kivokit.app", control}).status == 0;
        }));
        auto refused = [](const platform::JournalEvent& event) {
            return event.data.value("pageMessage", "") == cannotRecord;
        };
        auto said = [&] {
            auto shown = journal.events("ui.mainWindow");
            return std::any_of(shown.begin(), shown.end(), refused);
        };
        // Whichever comes first: the mouse changed, or kivo said it would not change it.
        ASSERT_TRUE(test::waitUntil([&] { return value() != own || said(); }));
        EXPECT_EQ(value(), own) << "changed with no original on record";
        EXPECT_TRUE(journal.waitFor("ui.mainWindow", refused)) << "refused with the sentence";
        kill(kivo->pid(), SIGKILL);
        ASSERT_TRUE(kivo->waitForExit());
        sim({"file-fault", "clear"});
        launch();
        ASSERT_TRUE(kivo->waitUntilSettled());
        EXPECT_EQ(value(), own);
        ASSERT_TRUE(kivo->quit());
    }
}

TEST_F(MouseReplug, AMouseLeftBehindWhileTheServicesAreUnavailableGetsItsOwnResolutionBackOnceTheyAre) {
    // A runs at half its resolution; B, of its model at the other port, is the mouse chosen last.
    prepare(tuning(1.0, 1.0, false), json::array(), json{{"pointerEnabled", true}, {"pointerSpeed", 2.0}});
    auto text = json{{"entries", json::array({{{"id", movedKey}, {"name", "Travel Mouse"}},
                                              {{"id", mouseKey}, {"name", "Travel Mouse"}}})}}
                    .dump();
    defaults().set("mouseMemory",
                   platform::DefaultValue::data(platform::DefaultValue::Bytes(text.begin(), text.end())));
    launch();
    ASSERT_TRUE(test::waitUntil([] { return pointer(mouseSender) == 13107200; })) << pointer(mouseSender).dump();
    sim({"hid", "fault", "event-system", "on"});
    // B comes back and is chosen; A cannot be given its resolution back while the services are away.
    plugAt(secondPort);
    ASSERT_TRUE(test::waitUntil([] { return selected(movedKey); }));
    EXPECT_EQ(pointer(mouseSender), 13107200);
    sim({"hid", "fault", "event-system", "off"});
    EXPECT_TRUE(test::waitUntil([] { return pointer(mouseSender) == 26214400; })) << pointer(mouseSender).dump();
}

// The line of a Travel Mouse in the Mouse page's picker, at the port of that location (hexadecimal).
std::string pickerLine(const std::string& port) { return "Travel Mouse — USB · 23D8:2012 · port " + port; }

// As the user does: the Mouse page, and that line in its picker.
void chooseInPicker(const std::string& line) {
    ASSERT_TRUE(test::waitUntil([&] {
        return test::runSim({"control", "choose", "com.kivokit.app", "Sidebar", "Mouse"}).status == 0 &&
               test::runSim({"control", "choose", "com.kivokit.app", "Mouse", line}).status == 0;
    }));
}

TEST_F(MouseReplug, AMouseChosenInThePickerIsNeverContinuedByTheMouseBesideItAfterAQuit) {
    // A and B of one model, and nothing chosen yet. The Mouse page lists them; a Desk Mouse plugged in then is
    // listed after that list, and the user chooses it, then A, and speeds A's wheel up. No device list comes
    // between that choice and the quit; kivo starts again with A unplugged.
    plugAt(secondPort);
    launch();
    ASSERT_TRUE(test::waitUntil([] {
        return test::runSim({"control", "choose", "com.kivokit.app", "Sidebar", "Mouse"}).status == 0;
    }));
    auto result = test::runSim({"hid", "plug", "mouse", "--name", "Desk Mouse", "--vendor", "1133", "--product",
                                "16500", "--location", "338821120", "--transport", "USB"});
    ASSERT_EQ(result.status, 0) << result.err;
    const std::string deskKey = "location:1133:16500:USB:338821120";
    chooseInPicker("Desk Mouse — USB · 046D:4074 · port 14320000");
    ASSERT_TRUE(test::waitUntil([&] { return selected(deskKey); }));
    chooseInPicker(pickerLine("14300000"));
    ASSERT_TRUE(test::waitUntil([] { return selected(mouseKey); }));
    ASSERT_TRUE(test::waitUntil([] {
        return test::runSim({"control", "set", "com.kivokit.app", "Vertical speed", "2"}).status == 0 &&
               storedTuning(mouseKey) == tuning(2.0, 1.0, false);
    })) << storedTuning(mouseKey).value_or(json()).dump();
    ASSERT_TRUE(kivo->quit());
    sim({"hid", "unplug", mouseSender});
    launch();
    ASSERT_TRUE(test::waitUntil([&] { return selected(deskKey); })) << "the remembered mouse that is connected";
    ASSERT_TRUE(kivo->waitUntilSettled());
    EXPECT_EQ(storedTuning(movedKey), std::nullopt) << "B is not A's continuation";
    const auto memory = json::parse(storedMemory())["entries"];
    EXPECT_TRUE(std::any_of(memory.begin(), memory.end(), [](const json& entry) { return entry["id"] == mouseKey; }))
        << memory.dump();

    // A back at its port is A, with what the user set.
    plugAt(firstPort);
    EXPECT_TRUE(test::waitUntil([] { return selected(mouseKey); }));
    EXPECT_EQ(storedTuning(mouseKey), tuning(2.0, 1.0, false));
}

TEST_F(MouseReplug, AMouseListedBesideAnotherAndChosenBeforeTheSettingsReadLeavesTheOtherItsMoveThroughARelaunch) {
    // A, chosen, listed with B of its model at a third port; A moved to the second port while kivo was away. The
    // settings cannot be read at the next launch, and the user chooses B.
    const std::string bKey = "location:9176:8210:USB:338821120";
    prepare(tuning(1.0, 2.0, false), json::array(), json{{"scrollBrake", 0.2}});
    remember(mouseKey);
    plugAt("338821120");
    launch();
    ASSERT_TRUE(test::waitUntil([] {
        auto beside = defaults().data("mouseConnectedBeside");
        return beside && std::string(beside->begin(), beside->end()).find(mouseKey) != std::string::npos;
    }));
    ASSERT_TRUE(kivo->quit());
    const auto atA = replug();
    sim({"file-fault", "set", "com.kivokit.app.json", "read", "EIO"});
    launch();
    chooseInPicker(pickerLine("14320000"));
    sim({"file-fault", "clear"});
    ASSERT_TRUE(test::waitUntil([&] { return selected(bKey); }));
    EXPECT_TRUE(test::waitUntil([] {
        return storedTuning(movedKey) == tuning(1.0, 2.0, false) &&
               storedEnhancements(movedKey).value("scrollBrake", 0.5) == 0.2;
    })) << storedTuning(movedKey).value_or(json()).dump()
        << storedEnhancements(movedKey).dump();
    ASSERT_TRUE(kivo->quit());

    launch();
    ASSERT_TRUE(kivo->waitUntilSettled());
    ASSERT_TRUE(kivo->quit());
    EXPECT_TRUE(selected(bKey));
    EXPECT_EQ(storedTuning(movedKey), tuning(1.0, 2.0, false));
    EXPECT_EQ(storedEnhancements(movedKey).value("scrollBrake", 0.5), 0.2) << storedEnhancements(movedKey).dump();
    EXPECT_EQ(storedEnhancements(bKey).value("scrollBrake", 0.5), 0.5) << storedEnhancements(bKey).dump();
    const auto memory = storedMemory();
    EXPECT_NE(memory.find(movedKey), std::string::npos) << memory;
    EXPECT_EQ(memory.find(std::string("\"id\":\"") + mouseKey + "\""), std::string::npos) << memory;
    // A, chosen, runs on its own horizontal speed.
    launch();
    chooseInPicker(pickerLine("14310000"));
    ASSERT_TRUE(test::waitUntil([] { return selected(movedKey); }));
    auto delivered = sendUntilHandled({"input", "scroll", "0", "1", "--sender", atA}, "tap.delivered");
    ASSERT_TRUE(delivered);
    EXPECT_EQ(field((*delivered)["event"], 12), 2);
}

TEST_F(MouseReplug, AProfileFileThatReadsAgainIsTakenUpByItselfAndAMovedMouseGetsItsCopyInTheSameRun) {
    // The mouse moved while kivo was away; neither file can be read at launch, and nobody brings kivo forward
    // or opens its Mouse page once they can.
    prepare(tuning(1.0, 2.0, false), json::array(), json{{"scrollBrake", 0.2}});
    remember(mouseKey);
    const auto sender = replug();
    sim({"file-fault", "set", "com.kivokit.app.json", "read", "EIO"});
    sim({"file-fault", "set", "mouse-profiles.json", "read", "EIO"});
    launch();
    ASSERT_TRUE(kivo->waitUntilSettled());
    sim({"file-fault", "clear", "com.kivokit.app.json"});
    ASSERT_TRUE(test::waitUntil([] { return selected(movedKey); }));
    sim({"file-fault", "clear"});
    EXPECT_TRUE(test::waitUntil([] { return storedTuning(movedKey) == tuning(1.0, 2.0, false); }))
        << storedTuning(movedKey).value_or(json()).dump();
    auto delivered = sendUntilHandled({"input", "scroll", "0", "1", "--sender", sender}, "tap.delivered");
    ASSERT_TRUE(delivered) << "the wheel is tuned";
    EXPECT_EQ(field((*delivered)["event"], 12), 2);
    EXPECT_EQ(storedEnhancements(movedKey).value("scrollBrake", 0.5), 0.2) << storedEnhancements(movedKey).dump();
}

TEST_F(MouseReplug, AMouseKivoFallsBackToWhileTheSettingsAreUnreadGetsTheDefaultsNotTheOlderSettings) {
    // The settings of an older version turned acceleration off and inverted scrolling; no mouse was chosen and
    // there is no profile file yet. The settings cannot be read at launch.
    for (const char* key : {"mouseAccelerationDisabled", "invertMouseScroll", "migratedMouseAccelerationV2"})
        defaults().set(key, platform::DefaultValue::boolean(true));
    sim({"file-fault", "set", "com.kivokit.app.json", "read", "EIO"});
    launch();
    // Whether the picker still offers the chosen mouse as disconnected.
    auto disconnectedOffered = [] {
        auto result = test::runSim({"control", "choose", "com.kivokit.app", "Mouse", "Selected mouse (disconnected)"});
        if (result.status == 0) return std::optional(true);
        if (result.err.find("has no option") != std::string::npos) return std::optional(false);
        return std::optional<bool>();
    };
    ASSERT_TRUE(test::waitUntil([] {
        return test::runSim({"control", "choose", "com.kivokit.app", "Sidebar", "Mouse"}).status == 0;
    }));
    // The Travel Mouse, which kivo took for the first mouse chosen, unplugged; then the Desk Mouse, which kivo
    // takes as the only one.
    sim({"hid", "unplug", mouseSender});
    ASSERT_TRUE(test::waitUntil([&] { return disconnectedOffered() == true; }));
    auto result = test::runSim({"hid", "plug", "mouse", "--name", "Desk Mouse", "--vendor", "1133", "--product",
                                "16500", "--location", secondPort, "--transport", "USB", "--acceleration", "45056"});
    ASSERT_EQ(result.status, 0) << result.err;
    const auto desk = std::string(trimmed(result.out));
    const std::string deskKey = std::string("location:1133:16500:USB:") + secondPort;
    ASSERT_TRUE(test::waitUntil([&] { return disconnectedOffered() == false; }));

    sim({"file-fault", "clear"});
    ASSERT_TRUE(test::waitUntil([&] { return selected(deskKey) && storedTuning(deskKey); }))
        << storedTuning(deskKey).value_or(json()).dump();
    ASSERT_TRUE(kivo->waitUntilSettled());
    EXPECT_EQ(storedTuning(deskKey), tuning(1.0, 1.0, false)) << "the defaults";
    EXPECT_FALSE(test::waitUntil(
        [&] {
            return platform::hidRegistryDevice(std::stoull(desk))->properties.value("HIDMouseAcceleration", json()) !=
                   45056;
        },
        std::chrono::milliseconds(1500)));
}

} // namespace
} // namespace kivo

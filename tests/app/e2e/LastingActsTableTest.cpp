// Every kind of the ledger of lasting acts, made through the running kivo as a person would, then its record
// taken away by another process, put back older while the settings cannot be written, or damaged; each followed
// by a power loss (kivo and its helpers killed together) and a relaunch, and checked without a quit, since a quit
// undoes what a crash leaves: the act is on the machine only while its record is. The rows are the ledger's own
// kinds, so a kind added later runs here too, or fails naming itself.
#include "RunningKivo.h"

#include "core/base/LastingActs.h"
#include "displays/DisabledExternalDisplays.h"
#include "displays/SleepGuardianClient.h"
#include "platform/core/Paths.h"
#include "platform/core/StateStore.h"
#include "platform/services/DdcMonitor.h"
#include "platform/services/DisplayServer.h"
#include "platform/services/Hid.h"
#include "platform/services/Power.h"
#include "platform/services/UserDefaults.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <fstream>
#include <ostream>

namespace kivo {

// Test names and failures show the kind by its name, not its bytes.
void PrintTo(LastingAct kind, std::ostream* out) { *out << lastingActName(kind); }

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

const std::string app = "com.kivokit.app";
const std::string mouseSender = "4294968303";
const std::string details = "Resolution, mirroring and device controls";

bool online(std::uint32_t id) {
    auto live = platform::findDisplay(id);
    return live && live->online;
}
std::optional<std::int64_t> monitorVCP(std::uint32_t id, std::uint8_t wanted) {
    for (const auto& [code, reading] : platform::ddcMonitor(platform::machineRoot(), id).vcp)
        if (code == wanted) return reading.current;
    return std::nullopt;
}
json mouseProperty(const char* name) {
    auto device = platform::hidRegistryDevice(std::stoull(mouseSender));
    return device ? device->properties.value(name, json()) : json();
}
// Whether the value under the key is something (a flag that is set, a record that is not empty), read from the
// file itself: this process keeps what it read of a file damaged since, as any process does.
bool holdsSomething(const std::string& domain, const std::string& key) {
    std::ifstream in(platform::stateFile(platform::machineRoot(), "defaults/" + domain));
    const auto document = json::parse(in, nullptr, false);
    if (!document.is_object() || !document.contains(key)) return false;
    const auto value = platform::DefaultValue::fromJSON(document[key]);
    switch (value.type()) {
    case platform::DefaultValue::Type::boolean: return value.asBool();
    case platform::DefaultValue::Type::array: return !value.asArray().empty();
    case platform::DefaultValue::Type::dictionary: return !value.asDictionary().empty();
    default: return true;
    }
}

// Made from a control until the machine shows it: a control kivo has disabled for a moment (a refresh) presses
// nothing, so the press is made again, but only once the last has surely been ignored. A control kivo cannot
// find is brought into view by `reveal` first.
bool pressUntil(const std::vector<std::string>& request, const std::function<bool()>& done,
                const std::function<void()>& reveal = {}) {
    for (int attempt = 0; attempt < 3; ++attempt) {
        if (!test::waitUntil([&] {
                if (test::runSim(request).status == 0) return true;
                if (reveal) reveal();
                return false;
            }))
            return false;
        if (test::waitUntil(done)) return true;
    }
    return false;
}
// Pressed in the menu-bar panel, which a click on kivo's item opens (and closes).
bool pressInPanel(const std::string& label, const std::function<bool()>& done) {
    return pressUntil({"menu-bar", "press", app, label}, done, [] { test::runSim({"menu-bar", "click", app}); });
}
// The Displays page with the monitor's own controls shown (the button shows and hides them).
void showMonitorControls() {
    if (test::runSim({"control", "choose", app, "Sidebar", "Displays"}).status == 0)
        test::runSim({"control", "press", app, details, "1"});
}
bool showMousePage() {
    return test::waitUntil([] { return test::runSim({"control", "choose", app, "Sidebar", "Mouse"}).status == 0; });
}

// One kind: how a person makes and ends it in kivo, how the machine shows it, and where its record is kept.
struct ActRow {
    std::vector<std::string> domains;
    std::vector<std::string> keys;
    std::function<bool()> onMachine;
    std::function<bool()> make;
    std::function<bool()> end;
};

// What the default machine shows before any act; read once, before kivo starts.
struct Before {
    std::optional<std::int64_t> input;
    json acceleration;
    json resolution;
};

// Whether the chosen mouse's pointer sensitivity is on, as kivo stored it.
bool pointerSensitivityOn() {
    auto data = platform::UserDefaults(app).data("mouseEnhancementsByDevice");
    if (!data) return false;
    auto all = json::parse(std::string(data->begin(), data->end()), nullptr, false);
    auto chosen = platform::UserDefaults(app).string("selectedMouseDeviceID").value_or("");
    return all.is_object() && all.contains(chosen) && all[chosen].value("pointerEnabled", false);
}

std::string inputName(std::optional<std::int64_t> value) {
    for (const auto& [name, code] : std::vector<std::pair<std::string, std::int64_t>>{
             {"DisplayPort 1", 15}, {"DisplayPort 2", 16}, {"HDMI 1", 17}, {"HDMI 2", 18}})
        if (value == code) return name;
    return "";
}

std::optional<ActRow> rowFor(LastingAct kind, const Before& before) {
    const std::string sleepDomain = app + sleepOverrideRecordSuffix;
    switch (kind) {
    case LastingAct::externalDisplayOff:
        return ActRow{{app},
                      {disabledExternalDisplaysKey},
                      [] { return !online(2); },
                      [] { return pressInPanel("Studio Monitor 27", [] { return !online(2); }); },
                      [] { return pressInPanel("Studio Monitor 27", [] { return online(2); }); }};
    case LastingAct::inputSwitchedAway: {
        auto away = before.input == 17 ? "HDMI 2" : "HDMI 1";
        auto own = before.input;
        return ActRow{{app},
                      {"KIVOInputsBeforeKivo"},
                      [own] { return monitorVCP(2, 0x60) != own; },
                      [away, own] {
                          return pressUntil(
                              {"control", "choose", app, "Input source", away},
                              [own] { return monitorVCP(2, 0x60) != own; }, showMonitorControls);
                      },
                      [own] {
                          return pressUntil(
                              {"control", "choose", app, "Input source", inputName(own)},
                              [own] { return monitorVCP(2, 0x60) == own; }, showMonitorControls);
                      }};
    }
    case LastingAct::ddcPowerSet:
        return ActRow{{app},
                      {"KIVODDCPowerReadings", "KIVODDCPowerMonitors"},
                      [] { return monitorVCP(2, 0xD6) != 1; },
                      [] {
                          return pressUntil(
                              {"control", "press", app, "Display power"}, [] { return monitorVCP(2, 0xD6) != 1; },
                              showMonitorControls);
                      },
                      [] {
                          return pressUntil(
                              {"control", "press", app, "Display power"}, [] { return monitorVCP(2, 0xD6) == 1; },
                              showMonitorControls);
                      }};
    case LastingAct::builtInPanelOff:
        return ActRow{{app},
                      {disabledDisplayIDsKey},
                      [] { return !online(1); },
                      [] { return pressInPanel("Built-in Panel", [] { return !online(1); }); },
                      [] { return pressInPanel("Built-in Panel", [] { return online(1); }); }};
    case LastingAct::systemSleepDisabled:
        return ActRow{{app, sleepDomain},
                      {ownsSleepOverrideKey},
                      [] { return platform::sleepDisabledLevel() != 0; },
                      [] { return pressInPanel("Keep Awake +", [] { return platform::sleepDisabledLevel() != 0; }); },
                      [] { return pressInPanel("Keep Awake +", [] { return platform::sleepDisabledLevel() == 0; }); }};
    case LastingAct::mouseAccelerationChanged: {
        auto changed = [own = before.acceleration] { return mouseProperty("HIDMouseAcceleration") != own; };
        auto press = [](const std::function<bool()>& done) {
            return showMousePage() && pressUntil({"control", "press", app, "Disable macOS acceleration"}, done);
        };
        return ActRow{{app},
                      {"mouseAccelerationOriginals"},
                      changed,
                      [press, changed] { return press(changed); },
                      [press, changed] { return press([changed] { return !changed(); }); }};
    }
    case LastingAct::pointerResolutionChanged: {
        auto changed = [own = before.resolution] { return mouseProperty("HIDPointerResolution") != own; };
        auto toggle = [](const std::function<bool()>& done) {
            return pressUntil({"control", "press", app, "Pointer sensitivity"}, done);
        };
        return ActRow{{app},
                      {"mousePointerResolutionOriginals"},
                      changed,
                      [changed, toggle] {
                          // The speed first, so that the switch turned on changes the resolution; the switch only
                          // when kivo has it off (kivo has settled: what it stored is what it shows).
                          if (!showMousePage() || !test::waitUntil([] {
                                  return test::runSim({"control", "set", app, "Pointer speed", "2"}).status == 0;
                              }))
                              return false;
                          return pointerSensitivityOn() ? test::waitUntil(changed) : toggle(changed);
                      },
                      [changed, toggle] { return showMousePage() && toggle([changed] { return !changed(); }); }};
    }
    }
    return std::nullopt;
}

enum class Fault { recordDeleted, olderCopyWhileWritesFail, storeDamaged };

class LastingActsTable : public ::testing::TestWithParam<LastingAct> {
  protected:
    void SetUp() override {
        before_ = {monitorVCP(2, 0x60), mouseProperty("HIDMouseAcceleration"), mouseProperty("HIDPointerResolution")};
        auto row = rowFor(GetParam(), before_);
        ASSERT_TRUE(row) << "no way to make the ledger's kind \"" << lastingActName(GetParam()) << "\" in this table";
        row_ = std::move(*row);
        ASSERT_EQ(test::runSim({"power", "rule", "install"}).status, 0);
        launch();
    }
    void launch() {
        kivo_.emplace();
        ASSERT_TRUE(kivo_->waitUntilLaunched());
        ASSERT_TRUE(kivo_->waitUntilSettled());
    }
    // Some of the record is in the files (every: all of it).
    bool held(bool every = false) const {
        bool any = false;
        bool all = true;
        for (const auto& domain : row_.domains)
            for (const auto& key : row_.keys) {
                const bool holds = holdsSomething(domain, key);
                any = any || holds;
                if (key == row_.keys.front()) all = all && holds;
            }
        return every ? all : any;
    }
    // The act in force, made now unless an earlier run left it on record.
    void actInForce() {
        if (!row_.onMachine()) {
            ASSERT_TRUE(row_.make()) << "the act reached the machine";
        }
        ASSERT_TRUE(test::waitUntil([&] { return held(true); })) << "on record";
    }
    void deleteRecord() {
        for (const auto& domain : row_.domains)
            for (const auto& key : row_.keys) test::runSim({"defaults", "delete", domain, key});
    }
    void inflict(Fault fault) {
        switch (fault) {
        case Fault::recordDeleted:
            deleteRecord();
            EXPECT_TRUE(test::waitUntil([&] { return held(true); })) << "stored again";
            break;
        case Fault::olderCopyWhileWritesFail:
            for (const auto& domain : row_.domains)
                ASSERT_EQ(test::runSim({"file-fault", "set", domain + ".json", "write", "28"}).status, 0);
            for (const auto& domain : row_.domains) {
                auto older = platform::readState("defaults/" + domain);
                if (!older.is_object()) older = json::object();
                for (const auto& key : row_.keys) older.erase(key);
                platform::writeState("defaults/" + domain, older);
            }
            EXPECT_TRUE(test::waitUntil([&] { return !row_.onMachine(); })) << "undone at once";
            ASSERT_EQ(test::runSim({"file-fault", "clear"}).status, 0);
            break;
        case Fault::storeDamaged:
            for (const auto& domain : row_.domains)
                std::ofstream(platform::stateFile(platform::machineRoot(), "defaults/" + domain), std::ios::trunc)
                    << "garbage{";
            EXPECT_TRUE(test::waitUntil([&] { return held(true) || !row_.onMachine(); }))
                << "stored again over the damaged file, or undone";
            break;
        }
    }
    // kivo and its helpers killed together, then kivo launched again and settled, not quit.
    void powerLossAndRelaunch() {
        for (const char* helper : {"kivo-sleep-guardian", "kivo-display-watchdog"})
            for (auto pid : childrenOf(kivo_->pid(), helper)) kill(pid, SIGKILL);
        kill(kivo_->pid(), SIGKILL);
        ASSERT_TRUE(kivo_->waitForExit());
        launch();
    }

    test::TempMachine machine_;
    Before before_;
    ActRow row_;
    std::optional<RunningKivo> kivo_;
};

TEST_P(LastingActsTable, AnActIsNeverLeftOnTheMachineWithoutItsRecordAfterAFaultAndAPowerLoss) {
    for (const auto& [fault, name] :
         {std::pair{Fault::recordDeleted, "the record deleted by another process"},
          std::pair{Fault::olderCopyWhileWritesFail, "an older copy put back while the settings cannot be written"},
          std::pair{Fault::storeDamaged, "the store damaged"}}) {
        SCOPED_TRACE(name);
        actInForce();
        if (HasFatalFailure()) return;
        inflict(fault);
        if (HasFatalFailure()) return;
        powerLossAndRelaunch();
        if (HasFatalFailure()) return;
        // The whole record, in every store the kind keeps it in: half of it would not let a later run undo the act.
        EXPECT_TRUE(!row_.onMachine() || held(true)) << "left on the machine with no whole record after the relaunch";
    }
}

TEST_P(LastingActsTable, AnActTheUserEndsWhileItsRecordIsMissingIsUndoneOnTheMachine) {
    actInForce();
    if (HasFatalFailure()) return;
    deleteRecord();
    EXPECT_TRUE(row_.end()) << "undone on the machine";
}

INSTANTIATE_TEST_SUITE_P(EveryKind, LastingActsTable, ::testing::ValuesIn(lastingActKinds),
                         [](const testing::TestParamInfo<LastingAct>& info) {
                             std::string name;
                             bool upper = true;
                             for (char c : lastingActName(info.param)) {
                                 if (!std::isalnum(static_cast<unsigned char>(c))) {
                                     upper = true;
                                     continue;
                                 }
                                 name += upper ? static_cast<char>(std::toupper(static_cast<unsigned char>(c))) : c;
                                 upper = false;
                             }
                             return name;
                         });

} // namespace
} // namespace kivo

#include "MouseFixtures.h"
#include "mouse/MouseProfileStore.h"
#include "mouse/PointerResolution.h"
#include "platform/control/FileFaults.h"
#include "platform/control/HidControl.h"
#include "platform/core/Machine.h"
#include "support/Property.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <optional>
#include <sstream>
#include <string>

namespace kivo {
namespace {

using nlohmann::json;

// The physical mice: A and B of one model at two ports, C of another model with a serial number, and
// twins with neither serial number nor location, whose keys follow their connections.
enum Mouse { A, B, C, T1, T2, mouseCount };
constexpr const char* mouseNames[] = {"A", "B", "C", "T1", "T2"};
bool isTwin(int mouse) { return mouse == T1 || mouse == T2; }
// The keys of the mice that have lasting ones.
const std::array<std::string, 3> lastingKeys = {"location:9176:8210:USB:338690048", "location:9176:8210:USB:338755584",
                                                "serial:1452:777:C-1"};
// Each mouse's speeds are its own: a resolution shows whose settings a mouse runs on.
const std::array<std::array<double, 2>, mouseCount> palettes = {
    {{2.0, 1.5}, {0.75, 1.25}, {2.5, 0.6}, {1.8, 0.9}, {1.8, 0.9}}};

struct Own {
    bool enabled = false;
    double speed = 1.0;
};

// How a world starts: A connected, chosen and remembered with its speed doubled; the other mice as the
// options say.
struct Seed {
    bool othersHaveRecords = true; // B and C have a profile and an enhancement record from before
    bool memoryStored = true;      // "mouseMemory" holds A (else nothing: an upgrade, a damaged value)
    bool bBeside = false;          // B is connected at launch, beside A
};

// The mouse controller on a temporary machine and virtual time, with the physical mice plugged in and out
// of its HID registry, relaunched, and its settings and profile files made unusable for a while. It knows
// each physical mouse's own settings (what the user set while kivo showed that mouse chosen) and checks
// the identity rules after every step.
class MouseWorld : public test::MouseControllerFixture {
  public:
    explicit MouseWorld(const Seed& seed) {
        auto base = platform::hidRegistryDevice(defaultMouse)->properties;
        platform::removeHIDDevice(platform::machineRoot(), defaultMouse);
        properties_[A] = base;
        properties_[B] = base;
        properties_[B]["LocationID"] = 338755584;
        properties_[C] = base;
        properties_[C]["VendorID"] = 1452;
        properties_[C]["ProductID"] = 777;
        properties_[C]["SerialNumber"] = "C-1";
        properties_[C]["Product"] = "Desk Mouse";
        properties_[C]["HIDPointerResolution"] = 20000000;
        json twin = base;
        twin["VendorID"] = 1133;
        twin["ProductID"] = 50000;
        twin["LocationID"] = 0;
        twin["Product"] = "Twin Mouse";
        twin["HIDPointerResolution"] = 16000000;
        properties_[T1] = properties_[T2] = twin;

        own_[A] = {true, 2.0};
        MouseEnhancements record;
        record.pointerEnabled = true;
        record.pointerSpeed = 2.0;
        saveMouseEnhancements(defaults, record, lastingKeys[A]);
        std::map<std::string, MouseProfile> profiles{{lastingKeys[A], MouseProfile()}};
        if (seed.othersHaveRecords) {
            own_[C] = {true, 0.6};
            saveMouseEnhancements(defaults, MouseEnhancements(), lastingKeys[B]);
            record.pointerSpeed = 0.6;
            saveMouseEnhancements(defaults, record, lastingKeys[C]);
            profiles[lastingKeys[B]] = profiles[lastingKeys[C]] = MouseProfile();
        }
        saveMouseProfiles(1, profiles, profilesFile());
        defaults.set("selectedMouseDeviceID", platform::DefaultValue::string(lastingKeys[A]));
        if (seed.memoryStored) {
            MouseDeviceNames names;
            names.remember(lastingKeys[A], "Travel Mouse");
            saveMouseDeviceNames(defaults, names);
        }
        userChoice_ = A;
        plug(A);
        if (seed.bBeside) plug(B);
        start();
        settle();
    }
    void TestBody() override {}

    bool connected(int mouse) const { return registryIDs_[mouse].has_value(); }

    void plug(int mouse) {
        registryIDs_[mouse] = platform::addHIDDevice(platform::machineRoot(), properties_[mouse]);
        deviceChanged();
    }
    void unplug(int mouse) {
        platform::removeHIDDevice(platform::machineRoot(), *registryIDs_[mouse]);
        registryIDs_[mouse].reset();
        deviceChanged();
    }
    // The picker: kivo takes a choice of a mouse it does not show chosen already.
    void choose(int mouse) {
        auto key = keyOf(mouse);
        if (!key || *key == controller->selectedMouseID()) return;
        controller->selectMouse(*key, true);
        userChoice_ = mouse;
        settle();
    }
    // The pointer sensitivity card, on whichever mouse kivo shows chosen.
    void changePointer(bool enable, int speedIndex) {
        auto chosen = chosenMouse();
        if (!chosen) return;
        const double speed = palettes[*chosen][speedIndex];
        controller->changeEnhancements([&](MouseEnhancements& record) { record.pointerEnabled = enable; });
        controller->schedulePointerSpeedApply();
        if (enable) controller->updatePointerSensitivity(speed);
        own_[*chosen] = {enable, enable ? speed : own_[*chosen].speed};
        settle();
    }
    void relaunch(bool crash) {
        if (!crash) controller->flushPendingSave();
        controller.reset();
        start();
        settle();
    }
    void settingsFileUnusable(bool on) {
        settingsFault_ = on;
        if (on) {
            platform::setFileFault(platform::machineRoot(), {"com.kivokit.app.json", FileOperation::read, EIO, {}});
        } else {
            platform::clearFileFaults(platform::machineRoot(), "com.kivokit.app.json");
            defaults.reread();
        }
        settle();
    }
    void profileFileUnusable(bool on) {
        if (on) {
            platform::setFileFault(platform::machineRoot(), {"mouse-profiles.json", FileOperation::read, EIO, {}});
        } else {
            platform::clearFileFaults(platform::machineRoot(), "mouse-profiles.json");
            // kivo reads it again when it becomes active.
            controller->handleAppActivation(4242);
        }
        settle();
    }

    // The first rule broken, or nothing.
    std::optional<std::string> check() {
        auto chosen = chosenMouse();
        for (int mouse = 0; mouse < mouseCount; ++mouse) {
            if (!connected(mouse)) continue;
            const std::int64_t native = properties_[mouse]["HIDPointerResolution"];
            auto device = platform::hidRegistryDevice(*registryIDs_[mouse]);
            const auto applied = device ? device->properties.value("HIDPointerResolution", json()) : json();
            std::vector<std::int64_t> allowed{native};
            // While the settings file cannot be read, a mouse whose original is not known waits.
            if (chosen == mouse && settingsFault_ && !isTwin(mouse) && own_[mouse].enabled) {
                allowed.push_back(*targetPointerResolution(native, own_[mouse].speed));
            } else if (chosen == mouse) {
                // A twin back on its own cannot be told from the other: either twin's speeds.
                if (isTwin(mouse)) {
                    for (double speed : palettes[mouse]) allowed.push_back(*targetPointerResolution(native, speed));
                } else if (own_[mouse].enabled) {
                    allowed = {*targetPointerResolution(native, own_[mouse].speed)};
                }
            }
            if (std::find(allowed.begin(), allowed.end(), applied) == allowed.end())
                return std::string(mouseNames[mouse]) + " runs at resolution " + applied.dump() +
                       (chosen == mouse ? " as the chosen mouse" : " beside the chosen one");
        }
        // Each lasting key holds what was set for its own mouse, and only that.
        if (!settingsFault_) {
            for (int mouse : {A, B, C}) {
                auto record = loadMouseEnhancements(defaults, lastingKeys[mouse]);
                if (record.pointerEnabled != own_[mouse].enabled ||
                    (own_[mouse].enabled && record.pointerSpeed != own_[mouse].speed))
                    return std::string(mouseNames[mouse]) + "'s record holds " +
                           (record.pointerEnabled ? "speed " + std::to_string(record.pointerSpeed) : "no speed");
            }
        }
        if (userChoice_ && !isTwin(*userChoice_) && connected(*userChoice_) && chosen != userChoice_)
            return std::string("the user's mouse ") + mouseNames[*userChoice_] + " is connected but " +
                   controller->selectedMouseID() + " is chosen";
        return std::nullopt;
    }

    std::optional<std::string> keyOf(int mouse) const {
        if (!connected(mouse)) return std::nullopt;
        for (const auto& device : controller->devices())
            if (device.registryID == *registryIDs_[mouse]) return device.id;
        return std::nullopt;
    }
    // The physical mouse kivo shows chosen, when it is connected.
    std::optional<int> chosenMouse() const {
        for (int mouse = 0; mouse < mouseCount; ++mouse)
            if (keyOf(mouse) == controller->selectedMouseID()) return mouse;
        return std::nullopt;
    }

  private:
    static constexpr std::uint64_t defaultMouse = 4294968303ull;

    void deviceChanged() {
        if (!controller) return;
        controller->handleDeviceChange();
        settle();
    }
    // Long enough for the debounced saves and applies, a re-scan after a switch and its work.
    void settle() {
        for (int step = 0; step < 4; ++step) time.advance(Seconds(1.0));
        // An apply that waited is tried again with the event taps' check.
        time.advance(MouseController::reenableInterval);
    }

    std::array<json, mouseCount> properties_;
    std::array<std::optional<std::uint64_t>, mouseCount> registryIDs_;
    std::array<Own, mouseCount> own_;
    std::optional<int> userChoice_;
    bool settingsFault_ = false;
};

struct Model {
    std::array<bool, mouseCount> connected{};
    bool settingsFault = false;
    bool profileFault = false;

    int connectedCount() const { return static_cast<int>(std::count(connected.begin(), connected.end(), true)); }
};

using Command = rc::state::Command<Model, MouseWorld>;

void expectRules(MouseWorld& world) {
    if (auto broken = world.check()) RC_FAIL(*broken);
}

struct Plug : Command {
    int mouse = *rc::gen::inRange(0, static_cast<int>(mouseCount));
    void checkPreconditions(const Model& model) const override {
        RC_PRE(!model.connected[mouse] && model.connectedCount() < 3);
    }
    void apply(Model& model) const override { model.connected[mouse] = true; }
    void run(const Model&, MouseWorld& world) const override {
        world.plug(mouse);
        expectRules(world);
    }
    void show(std::ostream& out) const override { out << "plug " << mouseNames[mouse]; }
};

struct Unplug : Command {
    int mouse = *rc::gen::inRange(0, static_cast<int>(mouseCount));
    void checkPreconditions(const Model& model) const override { RC_PRE(model.connected[mouse]); }
    void apply(Model& model) const override { model.connected[mouse] = false; }
    void run(const Model&, MouseWorld& world) const override {
        world.unplug(mouse);
        expectRules(world);
    }
    void show(std::ostream& out) const override { out << "unplug " << mouseNames[mouse]; }
};

struct Choose : Command {
    int mouse = *rc::gen::inRange(0, static_cast<int>(mouseCount));
    void checkPreconditions(const Model& model) const override { RC_PRE(model.connected[mouse]); }
    void run(const Model&, MouseWorld& world) const override {
        world.choose(mouse);
        expectRules(world);
    }
    void show(std::ostream& out) const override { out << "choose " << mouseNames[mouse] << " in the picker"; }
};

struct ChangePointer : Command {
    bool enable = *rc::gen::weightedElement<bool>({{3, true}, {1, false}});
    int speed = *rc::gen::inRange(0, 2);
    void run(const Model&, MouseWorld& world) const override {
        world.changePointer(enable, speed);
        expectRules(world);
    }
    void show(std::ostream& out) const override {
        out << (enable ? "set the chosen mouse's pointer speed (palette " + std::to_string(speed) + ")"
                       : "switch the chosen mouse's pointer speed off");
    }
};

struct Relaunch : Command {
    bool crash = *rc::gen::arbitrary<bool>();
    void checkPreconditions(const Model& model) const override { RC_PRE(!model.settingsFault); }
    void run(const Model&, MouseWorld& world) const override {
        world.relaunch(crash);
        expectRules(world);
    }
    void show(std::ostream& out) const override { out << (crash ? "crash and relaunch" : "quit and relaunch"); }
};

struct SettingsFile : Command {
    void apply(Model& model) const override { model.settingsFault = !model.settingsFault; }
    void run(const Model& model, MouseWorld& world) const override {
        world.settingsFileUnusable(!model.settingsFault);
        expectRules(world);
    }
    void show(std::ostream& out) const override { out << "the settings file turns unusable or usable again"; }
};

struct ProfileFile : Command {
    void apply(Model& model) const override { model.profileFault = !model.profileFault; }
    void run(const Model& model, MouseWorld& world) const override {
        world.profileFileUnusable(!model.profileFault);
        expectRules(world);
    }
    void show(std::ostream& out) const override { out << "the profile file turns unusable or usable again"; }
};

TEST(MouseIdentityProperty, EveryMouseRunsOnItsOwnSettingsAndTheUsersMouseIsChosenWhenConnected) {
    test::checkProperty(
        [] {
            MouseWorld world(Seed{});
            Model model;
            model.connected[A] = true;
            rc::state::check(model, world,
                             rc::state::gen::execOneOfWithArgs<Plug, Unplug, Choose, ChangePointer, Relaunch,
                                                               SettingsFile, ProfileFile>());
        },
        60, 40);
}

// Sequences found before the property existed, run on the same world.
class MouseIdentityFixedSequences : public ::testing::Test {
  protected:
    void expectRules(MouseWorld& world, const char* after) {
        EXPECT_EQ(world.check(), std::nullopt) << "after " << after;
    }
};

TEST_F(MouseIdentityFixedSequences, AMouseKivoChoseWhileTheRememberedOneWasAwayStaysItselfAfterARelaunch) {
    for (bool othersHaveRecords : {false, true}) {
        SCOPED_TRACE(othersHaveRecords ? "B with settings of its own" : "B with nothing of its own");
        MouseWorld world(Seed{.othersHaveRecords = othersHaveRecords, .bBeside = true});
        expectRules(world, "launch");
        world.unplug(A);
        expectRules(world, "unplug A");
        world.relaunch(false);
        expectRules(world, "relaunch");
        world.plug(A);
        expectRules(world, "plug A");
        EXPECT_EQ(world.chosenMouse(), A);
    }
}

TEST_F(MouseIdentityFixedSequences, KivosFallbackChoiceIsNeverRememberedAheadOfTheUsersMouse) {
    MouseWorld world(Seed{.othersHaveRecords = false, .memoryStored = false, .bBeside = true});
    world.unplug(A);
    expectRules(world, "unplug A");
    world.plug(A);
    expectRules(world, "plug A");
    EXPECT_EQ(world.chosenMouse(), A);

    // Twins with neither serial number nor location, one of them chosen, nothing remembered.
    MouseWorld twins(Seed{.othersHaveRecords = false, .memoryStored = false});
    twins.plug(T1);
    twins.plug(T2);
    twins.choose(T1);
    twins.unplug(A);
    twins.relaunch(false);
    twins.unplug(T1);
    expectRules(twins, "unplug T1");
    twins.plug(T1);
    expectRules(twins, "plug T1");
    EXPECT_EQ(twins.chosenMouse(), T1);
}

TEST_F(MouseIdentityFixedSequences, UnpluggingTheChosenMouseGivesNothingToTheOneBesideItAndItsReturnGetsItsOwnBack) {
    MouseWorld world(Seed{.bBeside = true});
    world.changePointer(true, 1);
    world.unplug(A);
    expectRules(world, "unplug A");
    world.changePointer(true, 0); // B's own
    world.plug(A);
    expectRules(world, "plug A");
    world.unplug(B);
    world.unplug(A);
    world.plug(A);
    expectRules(world, "A back alone");
}

} // namespace
} // namespace kivo

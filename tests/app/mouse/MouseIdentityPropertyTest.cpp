#include "MouseFixtures.h"
#include "mouse/MouseProfileStore.h"
#include "mouse/PointerResolution.h"
#include "mouse/SystemAcceleration.h"
#include "platform/control/FileFaults.h"
#include "platform/control/HidControl.h"
#include "platform/core/Machine.h"
#include "support/Property.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <array>
#include <cerrno>
#include <optional>
#include <set>
#include <sstream>
#include <string>

namespace kivo {
namespace {

using nlohmann::json;

// The physical mice: A and B of one model at two ports, C of another model with a serial number, and
// twins with neither serial number nor location, whose keys follow their connections. A may be moved to a
// spare port of its own while kivo is away.
enum Mouse { A, B, C, T1, T2, mouseCount };
constexpr const char* mouseNames[] = {"A", "B", "C", "T1", "T2"};
bool isTwin(int mouse) { return mouse == T1 || mouse == T2; }
// The keys of the mice that have lasting ones.
const std::array<std::string, 3> lastingKeys = {"location:9176:8210:USB:338690048", "location:9176:8210:USB:338755584",
                                                "serial:1452:777:C-1"};
constexpr std::int64_t spareLocation = 338821120;
const std::string spareKey = "location:9176:8210:USB:338821120";
// Each mouse's speeds are its own: a resolution shows whose settings a mouse runs on, and so does a
// profile's vertical scroll speed.
const std::array<std::array<double, 2>, mouseCount> palettes = {
    {{2.0, 1.5}, {0.75, 1.25}, {2.5, 0.6}, {1.8, 0.9}, {1.6, 0.7}}};
const std::array<std::array<double, 2>, mouseCount> scrollPalettes = {
    {{1.5, 2.0}, {0.75, 1.25}, {2.5, 0.5}, {1.75, 0.8}, {1.4, 0.6}}};
constexpr std::int64_t nativeAcceleration = 45056;

// The glide durations the smooth-scrolling card is set to.
constexpr std::array<double, 2> glides = {0.5, 0.7};
// What a mouse's profile holds as the user set it; a flag not known is either (a first profile the user
// changed before the settings it waited for were read).
struct OwnTuning {
    std::optional<bool> disable = false;
    std::optional<bool> invert = false;
    double speed = 1.0;
};

// How a world starts: A connected, chosen and remembered with its speed doubled; the other mice as the
// options say.
struct Seed {
    bool othersHaveRecords = true; // B and C have a profile and an enhancement record from before
    bool memoryStored = true;      // "mouseMemory" holds A (else nothing: an upgrade, a damaged value)
    bool bBeside = false;          // B is connected at launch, beside A
    // The settings hold acceleration off and inverted scrolling from before profiles existed; the profile
    // file holds A's profile and the one of "__all_connected_mice__" (held), or neither (missing).
    enum class Older { none, profilesHeld, profilesMissing } older = Older::none;
    bool settingsUnreadable = false; // at the first launch
    bool profilesUnreadable = false;
    bool aChosen = true; // the settings name A as the chosen mouse (else no mouse was ever chosen)
};

void showValue(Seed::Older older, std::ostream& out) {
    out << (older == Seed::Older::none           ? "no settings from before profiles"
            : older == Seed::Older::profilesHeld ? "settings from before profiles, the file holding A's profile"
                                                 : "settings from before profiles, the file holding no profile");
}

// The mouse controller on a temporary machine and virtual time, with the physical mice plugged in and out
// of its HID registry, relaunched as a new process, and its settings file, profile file and HID services
// made unusable for a while. It knows each physical mouse's own settings (what the user set while kivo
// showed that mouse chosen) and checks the identity rules after every step.
class MouseWorld : public test::MouseControllerFixture {
  public:
    explicit MouseWorld(const Seed& seed) : older_(seed.older) {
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

        MouseEnhancements record;
        record.pointerEnabled = true;
        record.pointerSpeed = 2.0;
        own_[A] = record;
        saveMouseEnhancements(defaults, record, lastingKeys[A]);
        std::map<std::string, MouseProfile> profiles;
        if (seed.older != Seed::Older::profilesMissing) profiles[lastingKeys[A]] = MouseProfile();
        if (seed.older == Seed::Older::profilesHeld) profiles[allConnectedMiceID] = MouseProfile();
        if (seed.older == Seed::Older::profilesMissing) {
            // A's first profile is built from the older settings once they are read, unless another mouse
            // was chosen before it reached the file (a mouse chosen later starts on the plain defaults), and
            // with the acceleration setting as the latest acceleration run stored it.
            tuning_[A] = {std::nullopt, std::nullopt, 1.0};
            firstPending_ = seed.settingsUnreadable;
        }
        if (seed.othersHaveRecords) {
            saveMouseEnhancements(defaults, MouseEnhancements(), lastingKeys[B]);
            record.pointerSpeed = 0.6;
            own_[C] = record;
            saveMouseEnhancements(defaults, record, lastingKeys[C]);
            profiles[lastingKeys[B]] = profiles[lastingKeys[C]] = MouseProfile();
        } else {
            tuning_[B] = tuning_[C] = {std::nullopt, std::nullopt, 1.0};
        }
        saveMouseProfiles(1, profiles, profilesFile());
        if (seed.aChosen) defaults.set("selectedMouseDeviceID", platform::DefaultValue::string(lastingKeys[A]));
        defaults.set("migratedMouseAccelerationV2", platform::DefaultValue::boolean(true));
        if (seed.older != Seed::Older::none) {
            defaults.set("mouseAccelerationDisabled", platform::DefaultValue::boolean(true));
            defaults.set("invertMouseScroll", platform::DefaultValue::boolean(true));
        }
        if (seed.memoryStored && seed.aChosen) {
            MouseDeviceNames names;
            names.remember(lastingKeys[A], "Travel Mouse");
            saveMouseDeviceNames(defaults, names);
        }
        if (seed.aChosen) userChoice_ = A;
        stored_ = {own_, userChoice_};
        markedOwn_ = own_;
        plug(A);
        if (seed.bBeside) plug(B);
        // The launch is a process of its own: nothing of what was written above is held in memory.
        platform::UserDefaults::forgetMachineDomains();
        if (seed.settingsUnreadable) failFile("com.kivokit.app.json");
        if (seed.profilesUnreadable) failFile("mouse-profiles.json");
        settingsFault_ = seed.settingsUnreadable;
        profileFault_ = profilesReadOnly_ = seed.profilesUnreadable;
        start();
        settle();
    }
    void TestBody() override {}
    MouseController& mouse() { return *controller; }

    bool connected(int mouse) const { return registryIDs_[mouse].has_value(); }

    void plug(int mouse) {
        registryIDs_[mouse] = platform::addHIDDevice(platform::machineRoot(), properties_[mouse]);
        deviceChanged();
    }
    void unplug(int mouse) {
        platform::removeHIDDevice(platform::machineRoot(), *registryIDs_[mouse]);
        registryIDs_[mouse].reset();
        // Plugged in again it is listed under a new connection, which no record names.
        besideAtChoice_[mouse].clear();
        deviceChanged();
    }
    // The picker: kivo takes a choice of a mouse it does not show chosen already.
    void choose(int mouse) {
        auto key = keyOf(mouse);
        if (!key || *key == controller->selectedMouseID()) return;
        controller->selectMouse(*key, true);
        notePickerChoice(mouse, *key);
        settle();
    }
    // The picker, then a quit or crash before anything else happens: no device list between.
    void chooseAndRelaunch(int mouse, bool crash) {
        // A mouse shown chosen already is not chosen again; the quit comes all the same.
        if (auto key = keyOf(mouse); key && *key != controller->selectedMouseID()) {
            controller->selectMouse(*key, true);
            notePickerChoice(mouse, *key);
        }
        relaunch(crash);
    }
    // The pointer sensitivity card, on whichever mouse kivo shows chosen.
    void changePointer(bool enable, int speedIndex) {
        auto chosen = chosenMouse();
        // A switch shown off is not switched off.
        if (!chosen || (!enable && !controller->enhancements().pointerEnabled)) return;
        const double speed = palettes[*chosen][speedIndex];
        controller->changeEnhancements([&](MouseEnhancements& record) { record.pointerEnabled = enable; });
        controller->schedulePointerSpeedApply();
        if (enable) controller->updatePointerSensitivity(speed);
        own_[*chosen].pointerEnabled = enable;
        if (enable) own_[*chosen].pointerSpeed = speed;
        settle();
        // A resolution change whose original the settings cannot store is refused with the ledger's sentence, and
        // only then: the mouse stays as it was, and the switch springs back off. The speed the user set stays on the
        // card: with the switch off it changes nothing on the machine.
        if (enable && !controller->enhancements().pointerEnabled && controller->message() == cannotRecordMessage) {
            RC_ASSERT(settingsFault_ || settingsUnwritable_);
            own_[*chosen].pointerEnabled = false;
        }
    }
    // The smooth-scrolling card, on whichever mouse kivo shows chosen: the switch, and with it on, the glide.
    // `settleAfter`: time passes before anything else happens (else the change still waits for its save).
    void changeSmoothScrolling(bool enable, int glideIndex, bool settleAfter = true) {
        auto chosen = chosenMouse();
        if (!chosen) return;
        controller->changeEnhancements([&](MouseEnhancements& record) { record.smoothScrollEnabled = enable; });
        own_[*chosen].smoothScrollEnabled = enable;
        if (enable) {
            controller->updateSmoothScrolling(glides[glideIndex]);
            own_[*chosen].scrollDuration = glides[glideIndex];
        }
        if (settleAfter) settle();
    }
    // The Mouse page's profile controls, on whichever mouse kivo shows chosen: the acceleration switch,
    // or the vertical scroll speed.
    void changeProfile(bool acceleration, int speedIndex) {
        auto chosen = chosenMouse();
        if (!chosen || controller->isWorking()) return;
        auto& tuning = tuning_[*chosen];
        // A change while kivo knows the profile file cannot be read (it could not at launch) is dropped
        // once it reads.
        const bool kept = !profilesReadOnly_;
        // The first profile, changed before the settings it waits for were read, is the user's as it is.
        if (kept && firstPending_ && *chosen == A) {
            firstPending_ = false;
            tuning.disable = tuning.invert = std::nullopt;
        }
        const auto before = tuning.disable;
        if (acceleration) {
            const bool disable = !controller->currentProfile().defaultConfiguration.tuning.disableSystemAcceleration;
            controller->setDisableSystemAcceleration(disable);
            if (kept) tuning.disable = disable;
        } else {
            const double speed = scrollPalettes[*chosen][speedIndex];
            controller->setVerticalScrollSpeed(speed);
            if (kept) tuning.speed = speed;
        }
        settle();
        // As for the pointer speed: a change of the acceleration whose original the settings cannot store is refused
        // with the ledger's sentence, and only then, and the switch springs back.
        if (acceleration && controller->message() == cannotRecordMessage) {
            RC_ASSERT(settingsFault_ || settingsUnwritable_);
            tuning.disable = before;
        }
    }
    // kivo quits (or crashes), A moves to its other port meanwhile when it is the user's latest choice on
    // record (else a mouse at a port never seen cannot be told from a newer remembered one of its model),
    // and kivo starts again.
    // `unplugMeanwhile`: a mouse unplugged while kivo is away.
    void relaunch(bool crash, bool moveA = false, std::optional<int> unplugMeanwhile = std::nullopt) {
        if (!crash) {
            controller->flushPendingSave();
            platform::UserDefaults::synchronizeFailedDomains();
        }
        controller.reset();
        // What the user chose or set while the settings file could not be read was never stored there. A mouse's
        // change made while the profile file could be read and written may still be kept in it, with the mark that
        // keeps it apart, and come back once the settings read: still the user's change, so either stands.
        if (settingsFault_) {
            // A change kept apart in an earlier run may be kept too, with this run's on top.
            for (int mouse = 0; mouse < mouseCount; ++mouse) {
                if (markedOwn_[mouse] == stored_.own[mouse]) continue;
                auto& kept = keptAside_[mouse];
                for (auto& earlier : kept) earlier = onTop(earlier, stored_.own[mouse], markedOwn_[mouse]);
                kept.push_back(markedOwn_[mouse]);
                keptBase_[mouse] = stored_.own[mouse];
            }
            own_ = stored_.own;
            userChoice_ = stored_.userChoice;
        }
        markedOwn_ = own_;
        platform::UserDefaults::forgetMachineDomains();
        if (unplugMeanwhile && connected(*unplugMeanwhile)) {
            platform::removeHIDDevice(platform::machineRoot(), *registryIDs_[*unplugMeanwhile]);
            registryIDs_[*unplugMeanwhile].reset();
            besideAtChoice_[*unplugMeanwhile].clear();
        }
        if (moveA && connected(A) && userChoice_ == A) {
            platform::removeHIDDevice(platform::machineRoot(), *registryIDs_[A]);
            aAtSpare_ = !aAtSpare_;
            properties_[A]["LocationID"] = aAtSpare_ ? spareLocation : 338690048;
            registryIDs_[A] = platform::addHIDDevice(platform::machineRoot(), properties_[A]);
            aMoveWaits_ = aMoveWaits_ || settingsFault_;
        }
        profilesReadOnly_ = profileFault_;
        start();
        settle();
    }
    // The acceleration switch, or the pointer speed switched on, at a moment the settings file cannot be written:
    // with the mouse's original not on record yet the change is refused with the ledger's sentence, the switch
    // springs back and the mouse stays as it was; then the file can be written again.
    void changeWhileSettingsUnwritable(bool acceleration, int speedIndex) {
        settingsUnwritable_ = true;
        platform::setFileFault(platform::machineRoot(), {"com.kivokit.app.json", FileOperation::write, ENOSPC, {}});
        auto chosen = chosenMouse();
        if (acceleration && chosen && !controller->isWorking()) {
            changeProfile(true, speedIndex);
        } else if (!acceleration) {
            changePointer(true, speedIndex);
        }
        platform::clearFileFaults(platform::machineRoot(), "com.kivokit.app.json", FileOperation::write);
        settingsUnwritable_ = false;
        // As the application's retry does after its delay: what waits is stored now that it can be (a crash
        // within that delay costs it, as the next launch says).
        if (!settingsFault_) defaults.synchronize();
        settle();
    }
    void settingsFileUnusable(bool on, bool writable = true) {
        settingsFault_ = on;
        if (on) {
            failFile("com.kivokit.app.json");
        } else {
            platform::clearFileFaults(platform::machineRoot(), "com.kivokit.app.json");
            if (!writable) {
                platform::setFileFault(platform::machineRoot(),
                                       {"com.kivokit.app.json", FileOperation::write, ENOSPC, {}});
                settingsUnwritable_ = true;
            }
            // A changed at its new port while its move waits, and away as they read: the move is decided, and the
            // change laid on what A carries, once A is back.
            if (aMoveWaits_ && !connected(A) && own_[A] != stored_.own[A]) {
                changeAwaitingA_ = own_[A];
                own_[A] = stored_.own[A];
            }
            // As the application's retry does: read it, then store what waits over it.
            defaults.reread();
            defaults.synchronize();
            // What waited for the settings is decided now.
            firstPending_ = false;
        }
        settle();
    }
    // The settings file reads again but cannot be written until `writable`: what kivo put on the settings' record
    // meanwhile is held in memory only.
    void settingsFileReadsUnwritable() { settingsFileUnusable(false, false); }
    // What the profile file keeps apart as changed before the settings read: the marks that outlive a crash.
    std::size_t marksInProfileFile() const { return readMouseProfileFile(profilesFile()).madeWithoutSettings.size(); }
    void settingsFileWritable() {
        platform::clearFileFaults(platform::machineRoot(), "com.kivokit.app.json", FileOperation::write);
        settingsUnwritable_ = false;
    }
    // `activate`: the user brings kivo forward once the file reads (else kivo is left alone).
    void profileFileUnusable(bool on, bool activate = true) {
        profileFault_ = on;
        if (on) {
            failFile("mouse-profiles.json");
        } else {
            platform::clearFileFaults(platform::machineRoot(), "mouse-profiles.json");
            if (activate) controller->handleAppActivation(4242);
            profilesReadOnly_ = false;
        }
        settle();
    }
    // The user imports a profile for a mouse kivo has never seen.
    void importProfile() {
        MouseProfile profile;
        profile.defaultConfiguration.tuning.horizontalScrollSpeed = 2;
        importFrom = folder.write("import.json", mouseProfilesText(1, {{"serial:9:9:Z", profile}}));
        controller->importProfiles();
        time.runUntilIdle();
        RC_ASSERT(controller->message() == std::string("Mouse profiles imported."));
    }
    void servicesUnavailable(bool on) {
        servicesFault_ = on;
        platform::setHIDFault(platform::machineRoot(), platform::hidEventSystemClientFault, on);
        settle();
    }

    // The first rule broken, or nothing.
    std::optional<std::string> check() {
        auto chosen = chosenMouse();
        if (!settingsFault_) {
            for (int mouse : {A, B, C}) {
                if (keptAside_[mouse].empty()) continue;
                // Alone, or with what the user changed of the mouse in this run on top.
                std::vector<MouseEnhancements> kept = keptAside_[mouse];
                for (const auto& alone : keptAside_[mouse]) kept.push_back(onTop(alone, keptBase_[mouse], own_[mouse]));
                // Only a profile file read in this run brings a kept change back: a record that equals one before
                // then is this run's own by chance.
                bool back = false;
                for (const auto& key : profilesReadOnly_ ? std::vector<std::string>() : keysOfOwn(mouse)) {
                    const auto record = loadMouseEnhancements(defaults, key);
                    if (std::find(kept.begin(), kept.end(), record) != kept.end()) {
                        own_[mouse] = record;
                        back = true;
                    }
                }
                // Kept in the profile file with its mark, the change is decided once both files read, whichever
                // reads last, and the mouse is there to be told who it is.
                if (back || (!profileFault_ && connected(mouse))) keptAside_[mouse].clear();
            }
            if (changeAwaitingA_ && connected(A)) own_[A] = *std::exchange(changeAwaitingA_, std::nullopt);
            stored_.own = own_;
        }
        const bool noFault = !settingsFault_ && !profileFault_ && !servicesFault_;
        for (int mouse = 0; mouse < mouseCount && !servicesFault_; ++mouse) {
            if (!connected(mouse)) continue;
            const std::int64_t native = properties_[mouse]["HIDPointerResolution"];
            auto device = platform::hidRegistryDevice(*registryIDs_[mouse]);
            const auto applied = device ? device->properties.value("HIDPointerResolution", json()) : json();
            std::vector<std::int64_t> allowed{native};
            // While the settings file cannot be read, a mouse whose original is not known waits, and one
            // left as an earlier run left it (by a setting that run could not store, too) stays so: on one
            // of its own speeds.
            if (settingsFault_) {
                for (int whose : settingsItMayRunOn(mouse))
                    for (double speed : palettes[whose]) allowed.push_back(*targetPointerResolution(native, speed));
                if (own_[mouse].pointerEnabled)
                    allowed.push_back(*targetPointerResolution(native, own_[mouse].pointerSpeed));
            } else if (chosen == mouse) {
                if (isTwin(mouse)) {
                    for (int whose : settingsItMayRunOn(mouse))
                        for (double speed : palettes[whose]) allowed.push_back(*targetPointerResolution(native, speed));
                } else if (own_[mouse].pointerEnabled) {
                    // kivo's own apply waits while the settings cannot take the mouse's original.
                    if (!settingsUnwritable_) allowed.clear();
                    allowed.push_back(*targetPointerResolution(native, own_[mouse].pointerSpeed));
                }
            }
            if (std::find(allowed.begin(), allowed.end(), applied) == allowed.end())
                return std::string(mouseNames[mouse]) + " runs at resolution " + applied.dump() +
                       (chosen == mouse ? " as the chosen mouse" : " beside the chosen one");
            if (!noFault) continue;
            // Acceleration is off exactly for the chosen mouse whose profile says so.
            const bool off =
                chosen == mouse && controller->currentProfile().defaultConfiguration.tuning.disableSystemAcceleration;
            const auto acceleration = device ? device->properties.value("HIDMouseAcceleration", json()) : json();
            if (acceleration != json(off ? disabledAccelerationValue : nativeAcceleration))
                return std::string(mouseNames[mouse]) + " runs with acceleration " + acceleration.dump() +
                       (chosen == mouse ? " as the chosen mouse" : " beside the chosen one");
        }
        if (!servicesFault_ && !controller->servicesWarning().empty())
            return "the services warning stays once the services are back";
        // Each lasting key holds what was set for its own mouse, and only that: every field of its enhancements.
        if (!settingsFault_) {
            for (int mouse : {A, B, C}) {
                MouseEnhancements record;
                bool own = false;
                for (const auto& key : keysOfOwn(mouse)) {
                    record = loadMouseEnhancements(defaults, key);
                    own = own || record == own_[mouse];
                }
                if (!own)
                    return std::string(mouseNames[mouse]) + "'s record holds " +
                           encodeMouseEnhancements(record).dump() + ", not " +
                           encodeMouseEnhancements(own_[mouse]).dump();
            }
            // A twin's key, which follows its connection, holds no speed of the other twin's once kivo was shown
            // them apart.
            for (int twin : {T1, T2}) {
                auto key = keyOf(twin);
                const double speed = key ? loadMouseEnhancements(defaults, *key).pointerSpeed : 1.0;
                if (!mayHold(twin, speed, palettes))
                    return std::string(mouseNames[twin]) + "'s record holds the other twin's speed " +
                           std::to_string(speed);
            }
        }
        // The chosen mouse runs on its own profile, and a profile the file held changes only by the
        // user's action.
        if (!settingsFault_ && !profileFault_) {
            if (chosen && !isTwin(*chosen)) {
                if (auto broken = differs(controller->currentProfile(), tuning_[*chosen]))
                    return std::string(mouseNames[*chosen]) + " runs on a profile whose " + *broken;
            }
            if (const double speed = controller->currentProfile().defaultConfiguration.tuning.verticalScrollSpeed;
                chosen && isTwin(*chosen) && !mayHold(*chosen, speed, scrollPalettes))
                return std::string(mouseNames[*chosen]) + " runs on the other twin's scroll speed " +
                       std::to_string(speed);
            auto file = readMouseProfileFile(profilesFile()).profiles;
            if (older_ == Seed::Older::profilesHeld && file.contains(allConnectedMiceID) &&
                file.at(allConnectedMiceID) != MouseProfile())
                return std::string("the profile the file held for no mouse chosen changed");
            for (int mouse : {B, C}) {
                auto found = file.find(lastingKeys[mouse]);
                if (found == file.end()) continue;
                if (auto broken = differs(found->second, tuning_[mouse]))
                    return std::string("the file's profile of ") + mouseNames[mouse] + " has a " + *broken;
            }
        }
        if (userChoice_ && !settingsFault_ && !isTwin(*userChoice_) && connected(*userChoice_) && chosen != userChoice_)
            return std::string("the user's mouse ") + mouseNames[*userChoice_] + " is connected but " +
                   controller->selectedMouseID() + " is chosen";
        return std::nullopt;
    }

    // The profile the profile file holds under the key the mouse is connected with.
    std::optional<MouseProfile> fileProfileOf(int mouse) const {
        auto key = keyOf(mouse);
        if (!key) return std::nullopt;
        auto profiles = readMouseProfileFile(profilesFile()).profiles;
        auto found = profiles.find(*key);
        return found == profiles.end() ? std::nullopt : std::optional(found->second);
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

    // Whose settings a mouse may run on: its own, and a twin's, which share the key of their model when alone,
    // unless kivo was shown the two apart (listed together at a choice of the other) and the other has never
    // been alone under that key.
    std::vector<int> settingsItMayRunOn(int mouse) const {
        if (!isTwin(mouse)) return {mouse};
        const int other = mouse == T1 ? T2 : T1;
        if (besideAtChoice_[mouse].contains(other) && !aloneAtModelKey_[other]) return {mouse};
        return {mouse, other};
    }
    // Only a twin kivo runs on while the other is away can leave its settings under the key of their model.
    // A speed a mouse may hold: the default, one of its own, or one of a mouse whose settings it may run on.
    bool mayHold(int mouse, double value, const std::array<std::array<double, 2>, mouseCount>& palette) const {
        if (value == 1.0) return true;
        for (int whose : settingsItMayRunOn(mouse))
            if (std::find(palette[whose].begin(), palette[whose].end(), value) != palette[whose].end()) return true;
        return false;
    }
    void noteTwins() {
        if (!controller) return;
        auto chosen = chosenMouse();
        if (chosen && isTwin(*chosen) && !connected(*chosen == T1 ? T2 : T1)) aloneAtModelKey_[*chosen] = true;
    }
    void notePickerChoice(int mouse, const std::string& key) {
        if (controller->selectedMouseID() != key) return;
        userChoice_ = mouse;
        everChosen_[mouse] = true;
        // Listed beside the mouse the user chose, with the settings read: on record as another mouse.
        for (int other = 0; other < mouseCount; ++other)
            if (other != mouse && connected(other) && !settingsFault_) besideAtChoice_[other].insert(mouse);
    }
    // kivo's own choice while the settings cannot be read, of a mouse with no profile of its own that the user never
    // chose: it runs on the defaults, never on the settings from before profiles nor on another mouse's.
    void noteOwnFallback() {
        if (!settingsFault_ || !controller) return;
        auto chosen = chosenMouse();
        if (!chosen || (*chosen != B && *chosen != C) || everChosen_[*chosen] || tuning_[*chosen].disable) return;
        tuning_[*chosen].disable = tuning_[*chosen].invert = false;
    }

    // `under` with every field `changed` holds apart from `base`.
    static MouseEnhancements onTop(const MouseEnhancements& under, const MouseEnhancements& base,
                                   const MouseEnhancements& changed) {
        auto result = encodeMouseEnhancements(under);
        const auto from = encodeMouseEnhancements(base);
        const auto to = encodeMouseEnhancements(changed);
        for (auto field = to.begin(); field != to.end(); ++field)
            if (!from.contains(field.key()) || from.at(field.key()) != field.value())
                result[field.key()] = field.value();
        return decodeMouseEnhancements(result);
    }
    static void failFile(const char* name) {
        platform::setFileFault(platform::machineRoot(), {name, FileOperation::read, EIO, {}});
    }
    // The keys a mouse with a lasting key may keep its settings under now: the one it is connected with,
    // else, for A away from kivo since a move, the key of either port (kivo has not seen it at the new one).
    std::vector<std::string> keysOfOwn(int mouse) const {
        if (mouse != A) return {lastingKeys[mouse]};
        if (connected(A)) return {aAtSpare_ ? spareKey : lastingKeys[A]};
        return {lastingKeys[A], spareKey};
    }
    static std::optional<std::string> differs(const MouseProfile& profile, const OwnTuning& own) {
        const auto& tuning = profile.defaultConfiguration.tuning;
        if (tuning.verticalScrollSpeed != own.speed)
            return "vertical speed is " + std::to_string(tuning.verticalScrollSpeed);
        if (own.disable && tuning.disableSystemAcceleration != *own.disable)
            return std::string("acceleration is ") + (tuning.disableSystemAcceleration ? "off" : "on");
        if (own.invert && tuning.invertVerticalScroll != *own.invert)
            return std::string("inversion is ") + (tuning.invertVerticalScroll ? "on" : "off");
        // Nothing else of it is ever set: every other field is the default's.
        MouseProfile expected;
        expected.defaultConfiguration.tuning = {.disableSystemAcceleration = tuning.disableSystemAcceleration,
                                                .verticalScrollSpeed = own.speed,
                                                .invertVerticalScroll = tuning.invertVerticalScroll};
        if (profile != expected) return std::string("bindings, applications or other tuning are not the defaults");
        return std::nullopt;
    }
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
        noteTwins();
        noteOwnFallback();
        if (!settingsFault_ && connected(A)) aMoveWaits_ = false;
        if (!settingsFault_) stored_ = {own_, userChoice_};
        // A file kivo read is written while a read of it fails.
        if (!settingsFault_ || !profilesReadOnly_) markedOwn_ = own_;
    }

    Seed::Older older_;
    std::array<json, mouseCount> properties_;
    std::array<std::optional<std::uint64_t>, mouseCount> registryIDs_;
    std::array<MouseEnhancements, mouseCount> own_;
    std::array<OwnTuning, mouseCount> tuning_;
    // By mouse, the changes the user made while the settings could not be read that kivo may have kept through a
    // relaunch, until both files read: the latest run's alone, or with those of earlier runs under it.
    std::array<std::vector<MouseEnhancements>, mouseCount> keptAside_;
    // By mouse, what the settings file held when that change was kept apart: what later changes are told from.
    std::array<MouseEnhancements, mouseCount> keptBase_;
    // By mouse, what the user set as the profile file, which keeps such a change apart, last could be written.
    std::array<MouseEnhancements, mouseCount> markedOwn_;
    std::optional<int> userChoice_;
    // What the settings file holds of them: as they were when it was last readable.
    struct Stored {
        std::array<MouseEnhancements, mouseCount> own;
        std::optional<int> userChoice;
    } stored_;
    bool settingsFault_ = false;
    // The settings file cannot be written for a moment.
    bool settingsUnwritable_ = false;
    bool profileFault_ = false;
    bool servicesFault_ = false;
    // The profile file could not be read at launch and has not been since.
    bool profilesReadOnly_ = false;
    bool aAtSpare_ = false;
    // A moved while kivo was away and could not read the settings, and has not been connected since they read.
    bool aMoveWaits_ = false;
    // What the user set of A while its move waited, once the settings read with A away: A's when it is back.
    std::optional<MouseEnhancements> changeAwaitingA_;
    // A's first profile waits for the older settings to be read.
    bool firstPending_ = false;
    // By mouse, the mice it was listed beside, in its present connection, when the user chose them with the
    // settings read.
    std::array<std::set<int>, mouseCount> besideAtChoice_;
    // A twin has been chosen while the other was away, under the key of their model.
    std::array<bool, mouseCount> aloneAtModelKey_{};
    std::array<bool, mouseCount> everChosen_{};
};

struct Model {
    std::array<bool, mouseCount> connected{};
    bool settingsFault = false;
    bool profileFault = false;
    bool servicesFault = false;
    // The settings have not been read since kivo started.
    bool unreadSinceLaunch = false;
    // A may have moved ports while kivo was away and could not read the settings, which it has not read
    // since with A connected.
    bool movedUndecided = false;
    // The profile file has not been read since kivo started.
    bool profilesUnreadSinceLaunch = false;
    // The user changed A's settings while A's move was undecided.
    bool changedUndecided = false;
    // The user changed or chose a mouse while A's move was undecided and neither file had been read since launch.
    bool changedBlind = false;
    // The user chose another mouse while A's move was undecided and the settings could not be read.
    bool otherChosenUndecided = false;
    // The user chose another mouse, with the settings read, while A's move waited and A was away: a choice that
    // lasts, so A back at its new port is matched only against that mouse (a limit the README states).
    bool otherChosenWhileMoveWaits = false;

    int connectedCount() const { return static_cast<int>(std::count(connected.begin(), connected.end(), true)); }
};

using Command = rc::state::Command<Model, MouseWorld>;

void noteChange(Model& model) {
    if (model.movedUndecided && model.settingsFault && model.connected[A]) model.changedUndecided = true;
    if (model.movedUndecided && model.settingsFault && model.profilesUnreadSinceLaunch) model.changedBlind = true;
}
void noteLastingChoice(Model& model, int mouse) {
    if (mouse != A && model.movedUndecided && !model.connected[A] && !model.settingsFault)
        model.otherChosenWhileMoveWaits = true;
}
// Every launch: the files as they are, and nothing of the last run's that neither file held.
void noteLaunch(Model& model) {
    model.unreadSinceLaunch = model.settingsFault;
    model.profilesUnreadSinceLaunch = model.profileFault;
    model.otherChosenUndecided = model.changedBlind = false;
}

void expectRules(MouseWorld& world) {
    if (auto broken = world.check()) RC_FAIL(*broken);
}

struct Plug : Command {
    int mouse = *rc::gen::inRange(0, static_cast<int>(mouseCount));
    void checkPreconditions(const Model& model) const override {
        RC_PRE(!model.connected[mouse] && model.connectedCount() < 3);
        RC_PRE(!(mouse == A && model.otherChosenWhileMoveWaits));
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
    void apply(Model& model) const override {
        noteLastingChoice(model, mouse);
        if (mouse != A && model.movedUndecided && model.settingsFault) model.otherChosenUndecided = true;
        if (model.movedUndecided && model.settingsFault && model.profilesUnreadSinceLaunch) model.changedBlind = true;
    }
    void run(const Model&, MouseWorld& world) const override {
        world.choose(mouse);
        expectRules(world);
    }
    void show(std::ostream& out) const override { out << "choose " << mouseNames[mouse] << " in the picker"; }
};

struct ChooseAndRelaunch : Command {
    int mouse = *rc::gen::inRange(0, static_cast<int>(mouseCount));
    bool crash = *rc::gen::arbitrary<bool>();
    void checkPreconditions(const Model& model) const override { RC_PRE(model.connected[mouse]); }
    void apply(Model& model) const override {
        noteLastingChoice(model, mouse);
        noteLaunch(model);
    }
    void run(const Model&, MouseWorld& world) const override {
        world.chooseAndRelaunch(mouse, crash);
        expectRules(world);
    }
    void show(std::ostream& out) const override {
        out << "choose " << mouseNames[mouse] << " in the picker, then " << (crash ? "crash" : "quit") << ", relaunch";
    }
};

struct ChangePointer : Command {
    bool enable = *rc::gen::weightedElement<bool>({{3, true}, {1, false}});
    int speed = *rc::gen::inRange(0, 2);
    // Switched on and off again before kivo has read any settings, the record's switch is back at the value
    // kivo ran on, which by the one merge rule leaves the file's value standing: not a rule of this property.
    void checkPreconditions(const Model& model) const override { RC_PRE(enable || !model.unreadSinceLaunch); }
    void apply(Model& model) const override { noteChange(model); }
    void run(const Model&, MouseWorld& world) const override {
        world.changePointer(enable, speed);
        expectRules(world);
    }
    void show(std::ostream& out) const override {
        out << (enable ? "set the chosen mouse's pointer speed (palette " + std::to_string(speed) + ")"
                       : "switch the chosen mouse's pointer speed off");
    }
};

struct ChangeSmoothScrolling : Command {
    bool enable = *rc::gen::weightedElement<bool>({{3, true}, {1, false}});
    int glide = *rc::gen::inRange(0, 2);
    // As for the pointer switch: off again before kivo has read any settings is the store's merge, not a rule of
    // this property.
    void checkPreconditions(const Model& model) const override { RC_PRE(enable || !model.unreadSinceLaunch); }
    void apply(Model& model) const override { noteChange(model); }
    void run(const Model&, MouseWorld& world) const override {
        world.changeSmoothScrolling(enable, glide);
        expectRules(world);
    }
    void show(std::ostream& out) const override {
        out << (enable ? "switch the chosen mouse's smooth scrolling on with glide " + std::to_string(glides[glide])
                       : "switch the chosen mouse's smooth scrolling off");
    }
};

struct ChangeProfile : Command {
    bool acceleration = *rc::gen::arbitrary<bool>();
    int speed = *rc::gen::inRange(0, 2);
    void apply(Model& model) const override { noteChange(model); }
    void run(const Model&, MouseWorld& world) const override {
        world.changeProfile(acceleration, speed);
        expectRules(world);
    }
    void show(std::ostream& out) const override {
        out << (acceleration ? "switch the chosen mouse's acceleration"
                             : "set the chosen mouse's vertical scroll speed (palette " + std::to_string(speed) + ")");
    }
};

// Quit or crash, relaunch with the files as they are, and A moved to its other port meanwhile.
struct Relaunch : Command {
    bool crash = *rc::gen::arbitrary<bool>();
    bool moveA = *rc::gen::weightedElement<bool>({{2, false}, {1, true}});
    // A moving again before the settings read, after a change of the user's made since its last move, is left
    // out (a limit the README states): the change stays under the key kivo took A for at the time.
    void checkPreconditions(const Model& model) const override {
        RC_PRE(!moveA || (model.connected[A] && !model.changedUndecided));
    }
    void apply(Model& model) const override {
        model.movedUndecided = model.movedUndecided || (model.settingsFault && moveA);
        noteLaunch(model);
    }
    void run(const Model&, MouseWorld& world) const override {
        world.relaunch(crash, moveA);
        expectRules(world);
    }
    void show(std::ostream& out) const override {
        out << (crash ? "crash" : "quit") << (moveA ? ", A moves to its other port" : "") << ", relaunch";
    }
};

// Quit or crash, a mouse unplugged while kivo is away, and relaunch: no device list shows kivo it go.
struct RelaunchWithoutMouse : Command {
    bool crash = *rc::gen::arbitrary<bool>();
    int mouse = *rc::gen::inRange(0, static_cast<int>(mouseCount));
    void checkPreconditions(const Model& model) const override { RC_PRE(model.connected[mouse]); }
    void apply(Model& model) const override {
        model.connected[mouse] = false;
        noteLaunch(model);
    }
    void run(const Model&, MouseWorld& world) const override {
        world.relaunch(crash, false, mouse);
        expectRules(world);
    }
    void show(std::ostream& out) const override {
        out << (crash ? "crash" : "quit") << ", " << mouseNames[mouse] << " unplugged meanwhile, relaunch";
    }
};

struct SettingsFile : Command {
    // Limits the README states: the settings read while A, whose move waits for them, is away, after the user
    // chose another mouse meanwhile (only the newest remembered mouse connected is matched then), or after a
    // change to A while the profile file cannot be written (what keeps the change apart is not stored); and the
    // settings read before the profile file, after a change or choice while neither had been read since launch
    // (whether the mouse kivo took by itself had a profile of its own is not known yet).
    void checkPreconditions(const Model& model) const override {
        RC_PRE(!(model.settingsFault && !model.connected[A] && model.movedUndecided &&
                 (model.otherChosenUndecided || (model.changedUndecided && model.profileFault))));
        RC_PRE(!(model.settingsFault && model.changedBlind && model.profilesUnreadSinceLaunch));
    }
    void apply(Model& model) const override {
        model.settingsFault = !model.settingsFault;
        if (!model.settingsFault) model.unreadSinceLaunch = model.otherChosenUndecided = model.changedBlind = false;
        if (!model.settingsFault && model.connected[A]) model.movedUndecided = model.changedUndecided = false;
    }
    void run(const Model& model, MouseWorld& world) const override {
        world.settingsFileUnusable(!model.settingsFault);
        expectRules(world);
    }
    void show(std::ostream& out) const override { out << "the settings file turns unusable or usable again"; }
};

struct ProfileFile : Command {
    void apply(Model& model) const override {
        model.profileFault = !model.profileFault;
        if (!model.profileFault) model.profilesUnreadSinceLaunch = false;
    }
    void run(const Model& model, MouseWorld& world) const override {
        world.profileFileUnusable(!model.profileFault);
        expectRules(world);
    }
    void show(std::ostream& out) const override { out << "the profile file turns unusable or usable again"; }
};

struct ChangeWhileSettingsUnwritable : Command {
    bool acceleration = *rc::gen::arbitrary<bool>();
    int speed = *rc::gen::inRange(0, 2);
    void apply(Model& model) const override { noteChange(model); }
    void run(const Model&, MouseWorld& world) const override {
        world.changeWhileSettingsUnwritable(acceleration, speed);
        expectRules(world);
    }
    void show(std::ostream& out) const override {
        out << "while the settings file cannot be written, "
            << (acceleration ? "switch the chosen mouse's acceleration"
                             : "set the chosen mouse's pointer speed (palette " + std::to_string(speed) + ")");
    }
};

struct Services : Command {
    void apply(Model& model) const override { model.servicesFault = !model.servicesFault; }
    void run(const Model& model, MouseWorld& world) const override {
        world.servicesUnavailable(!model.servicesFault);
        expectRules(world);
    }
    void show(std::ostream& out) const override { out << "the HID services turn unavailable or available again"; }
};

TEST(MouseIdentityProperty, EveryMouseRunsOnItsOwnSettingsAndTheUsersMouseIsChosenWhenConnected) {
    test::checkProperty(
        [] {
            const Seed seed{
                .older = *rc::gen::element(Seed::Older::none, Seed::Older::profilesHeld, Seed::Older::profilesMissing),
                .settingsUnreadable = *rc::gen::weightedElement<bool>({{3, false}, {1, true}}),
                .profilesUnreadable = *rc::gen::weightedElement<bool>({{3, false}, {1, true}}),
                .aChosen = *rc::gen::weightedElement<bool>({{4, true}, {1, false}}),
            };
            MouseWorld world(seed);
            Model model;
            model.connected[A] = true;
            model.settingsFault = model.unreadSinceLaunch = seed.settingsUnreadable;
            model.profileFault = model.profilesUnreadSinceLaunch = seed.profilesUnreadable;
            if (auto broken = world.check()) RC_FAIL("at launch: " + *broken);
            rc::state::check(model, world,
                             rc::state::gen::execOneOfWithArgs<Plug, Unplug, Choose, ChooseAndRelaunch, ChangePointer,
                                                               ChangeSmoothScrolling, ChangeProfile, Relaunch,
                                                               RelaunchWithoutMouse, SettingsFile, ProfileFile,
                                                               Services, ChangeWhileSettingsUnwritable>());
        },
        60, 40);
}

// Sequences found before the property existed, run on the same world.
class MouseIdentityFixedSequences : public ::testing::Test {
  protected:
    void expectRules(MouseWorld& world, const char* after) {
        EXPECT_EQ(world.check(), std::nullopt) << "after " << after;
    }
    // A's scroll speed set; A moves while kivo is away, and neither file can be read at the next launch.
    static void moveAWhileNeitherFileReads(MouseWorld& world) {
        world.changeProfile(false, 1);
        world.settingsFileUnusable(true);
        world.profileFileUnusable(true);
        world.relaunch(false, true);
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

TEST_F(MouseIdentityFixedSequences, ProfilesTheFileHeldKeepTheirValuesWhicheverFileReadsFirst) {
    for (bool profilesFirst : {true, false}) {
        SCOPED_TRACE(profilesFirst ? "the profile file reads first" : "the settings read first");
        MouseWorld world(
            Seed{.older = Seed::Older::profilesHeld, .settingsUnreadable = true, .profilesUnreadable = true});
        world.profileFileUnusable(!profilesFirst);
        world.settingsFileUnusable(false);
        world.profileFileUnusable(false);
        expectRules(world, "both files read");
    }
}

TEST_F(MouseIdentityFixedSequences, TheFirstProfileWaitsForTheOlderSettingsThroughQuitsAndCrashes) {
    MouseWorld world(Seed{.older = Seed::Older::profilesMissing, .settingsUnreadable = true});
    world.relaunch(false);
    world.relaunch(true);
    world.settingsFileUnusable(false);
    expectRules(world, "the settings read");
    const auto tuning = world.mouse().currentProfile().defaultConfiguration.tuning;
    EXPECT_TRUE(tuning.disableSystemAcceleration);
    EXPECT_TRUE(tuning.invertVerticalScroll);
}

TEST_F(MouseIdentityFixedSequences, AMouseMovedWhileKivoWasAwayIsItselfOnceTheSettingsRead) {
    MouseWorld world(Seed{});
    world.settingsFileUnusable(true);
    world.relaunch(false, true);
    world.settingsFileUnusable(false);
    expectRules(world, "the settings read");
    EXPECT_EQ(world.chosenMouse(), A);
    world.relaunch(false, true);
    expectRules(world, "back at its first port");
}

TEST_F(MouseIdentityFixedSequences, AMouseMovedWhileKivoWasAwayAndUnpluggedBeforeTheSettingsReadIsItselfOnItsReturn) {
    MouseWorld world(Seed{.settingsUnreadable = true});
    world.relaunch(false, true);
    expectRules(world, "relaunch with A at its other port");
    world.unplug(A);
    world.settingsFileUnusable(false);
    expectRules(world, "the settings read with A away");
    world.settingsFileUnusable(true);
    world.plug(A);
    expectRules(world, "A back while the settings cannot be read");
    world.settingsFileUnusable(false);
    expectRules(world, "the settings read");
}

TEST_F(MouseIdentityFixedSequences,
       AMouseMovedWhileKivoWasAwayAndBackBesideAnotherOfItsModelIsChosenOnceTheSettingsRead) {
    for (bool pointer : {true, false}) {
        SCOPED_TRACE(pointer ? "its pointer speed set" : "its scroll speed set");
        MouseWorld world(Seed{.settingsUnreadable = true});
        world.relaunch(false, true);
        world.unplug(A);
        world.settingsFileUnusable(false);
        expectRules(world, "the settings read with A away");
        world.settingsFileUnusable(true);
        world.plug(B);
        world.plug(A);
        expectRules(world, "A and B plugged while the settings cannot be read");
        if (pointer)
            world.changePointer(true, 0);
        else
            world.changeProfile(false, 0);
        expectRules(world, "a change");
        world.settingsFileUnusable(false);
        expectRules(world, "the settings read");
        EXPECT_EQ(world.chosenMouse(), A);
    }
}

TEST_F(MouseIdentityFixedSequences, AMouseMovedWhileKivoWasAwayAndChangedBeforeTheSettingsReadIsItselfWithTheChange) {
    // Both files unreadable at the launch after the move; the profiles read first, and the user changes the
    // mouse kivo took by itself, then quits before the settings read.
    MouseWorld world(Seed{});
    world.settingsFileUnusable(true);
    world.profileFileUnusable(true);
    world.relaunch(false, true);
    world.profileFileUnusable(false);
    world.changeProfile(false, 1);
    world.relaunch(false);
    world.settingsFileUnusable(false);
    expectRules(world, "the settings read");
    world.relaunch(false);
    world.relaunch(false);
    expectRules(world, "two relaunches");
    EXPECT_EQ(world.chosenMouse(), A);
}

TEST_F(MouseIdentityFixedSequences, AMouseChosenBeforeTheSettingsFirstReadIsTheLatestChoiceOnceTheyDo) {
    MouseWorld world(Seed{.settingsUnreadable = true});
    world.plug(B);
    world.choose(B);
    world.settingsFileUnusable(false);
    expectRules(world, "the settings read");
    EXPECT_EQ(world.chosenMouse(), B);
    world.relaunch(false);
    expectRules(world, "relaunch");
    EXPECT_EQ(world.chosenMouse(), B);
}

TEST_F(MouseIdentityFixedSequences, AnotherMouseKivoChoseBeforeTheSettingsFirstReadIsNeverTakenForTheUsersMouse) {
    MouseWorld world(Seed{.settingsUnreadable = true, .profilesUnreadable = true});
    world.unplug(A);
    world.plug(B);
    world.settingsFileUnusable(false);
    expectRules(world, "the settings read");
    world.plug(A);
    expectRules(world, "plug A");
}

TEST_F(MouseIdentityFixedSequences, AMouseKivoTookForItselfAndChangedIsDecidedAgainWhenItIsBackAfterTheSettingsRead) {
    MouseWorld world(Seed{.settingsUnreadable = true});
    world.relaunch(false, true);
    world.unplug(A);
    world.settingsFileUnusable(false);
    world.settingsFileUnusable(true);
    world.plug(A);
    world.changeProfile(false, 0);
    world.unplug(A);
    world.settingsFileUnusable(false);
    world.plug(A);
    expectRules(world, "A back once the settings read");
}

TEST_F(MouseIdentityFixedSequences,
       AMouseBackAtAnotherPortWhileTheSettingsCannotBeReadIsItselfThoughAnotherWasChangedMeanwhile) {
    MouseWorld world(Seed{.settingsUnreadable = true});
    world.relaunch(false, true);
    world.plug(B);
    world.unplug(A);
    world.settingsFileUnusable(false);
    world.settingsFileUnusable(true);
    world.changePointer(true, 0);
    world.plug(A);
    world.settingsFileUnusable(false);
    expectRules(world, "the settings read");
}

TEST_F(MouseIdentityFixedSequences, ACopyForAPortMoveIsCarriedOutOnceThoughTheSettingsCouldNotRecordIt) {
    MouseWorld world(Seed{});
    // A has been at both ports before.
    world.relaunch(false, true);
    world.relaunch(false, true);
    world.profileFileUnusable(true);
    world.relaunch(false, true);
    expectRules(world, "relaunch with A moved and the profile file unreadable");
    world.settingsFileUnusable(true);
    world.profileFileUnusable(false);
    expectRules(world, "the profile file read with the settings unusable");
    world.changeProfile(false, 1);
    world.relaunch(false);
    world.settingsFileUnusable(false);
    expectRules(world, "the settings read");
    world.relaunch(false);
    expectRules(world, "relaunch");
}

TEST_F(MouseIdentityFixedSequences, WhatIsGivenBackWhileTheServicesAreUnavailableIsGivenBackOnceTheyAre) {
    MouseWorld world(Seed{.bBeside = true});
    world.changeProfile(true, 0);
    world.servicesUnavailable(true);
    world.changePointer(false, 0);
    world.changeProfile(true, 0);
    world.servicesUnavailable(false);
    expectRules(world, "the services back, the settings turned off");

    world.changePointer(true, 0);
    world.changeProfile(true, 0);
    world.servicesUnavailable(true);
    world.choose(B);
    world.servicesUnavailable(false);
    expectRules(world, "the services back, another mouse chosen");
}

TEST_F(MouseIdentityFixedSequences, AnAccelerationOriginalNeverGivesWayToTheValueKivoWrote) {
    // The settings hold an original of an earlier connection when a launch that reads none meets a new one.
    MouseWorld world(Seed{});
    world.changeProfile(true, 0);
    world.unplug(A);
    world.plug(A);
    world.settingsFileUnusable(true);
    world.relaunch(false);
    world.unplug(A);
    world.plug(A);
    world.settingsFileUnusable(false);
    expectRules(world, "the settings read");
    world.changeProfile(true, 0);
    expectRules(world, "acceleration back on");
}

TEST_F(MouseIdentityFixedSequences, AMovedMouseSwitchedAwayAndBackBeforeTheSettingsReadKeepsWhatTheUserSetLast) {
    // Settings from before profiles that disable acceleration; both files unreadable from the first launch on,
    // A moved before the second; the profile file reads, and the user switches acceleration on and off again.
    for (bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "crash" : "quit");
        MouseWorld world(
            Seed{.older = Seed::Older::profilesMissing, .settingsUnreadable = true, .profilesUnreadable = true});
        world.relaunch(crash, true);
        world.profileFileUnusable(false);
        world.changeProfile(true, 0);
        world.changeProfile(true, 0);
        expectRules(world, "acceleration switched twice");
        world.settingsFileUnusable(false);
        expectRules(world, "the settings read");
        EXPECT_FALSE(world.mouse().currentProfile().defaultConfiguration.tuning.disableSystemAcceleration);
    }
}

TEST_F(MouseIdentityFixedSequences, AMovedMouseIsItselfOnceTheSettingsReadThoughTheUserChoseAMouseBefore) {
    // B beside it, so kivo chooses neither by itself; A or B chosen in the picker while A's move waits for the
    // settings.
    struct Case {
        const char* name;
        int chosen;
        bool changed;
    };
    for (const auto& [name, chosen, changed] :
         {Case{"A chosen", A, false}, Case{"A chosen and changed", A, true}, Case{"B chosen", B, false}}) {
        SCOPED_TRACE(name);
        MouseWorld world(Seed{.settingsUnreadable = true});
        world.plug(B);
        world.relaunch(false, true);
        world.choose(chosen);
        expectRules(world, "the choice");
        if (changed) world.changeProfile(false, 0);
        world.settingsFileUnusable(false);
        expectRules(world, "the settings read");
        EXPECT_EQ(world.chosenMouse(), chosen);
        world.relaunch(false);
        expectRules(world, "relaunch");
    }
}

TEST_F(MouseIdentityFixedSequences, AMouseBackAtItsEarlierPortAndChangedBeforeTheSettingsReadKeepsTheChange) {
    // A moved while the settings read, back at its earlier port after they turned unreadable; kivo takes it by
    // itself there and the user changes it, then quits or not before the settings read.
    for (bool quit : {false, true}) {
        SCOPED_TRACE(quit ? "a quit before the settings read" : "no quit");
        MouseWorld world(Seed{.older = Seed::Older::profilesMissing, .settingsUnreadable = true});
        world.settingsFileUnusable(false);
        world.relaunch(false, true);
        world.settingsFileUnusable(true);
        world.relaunch(false, true);
        world.changeProfile(false, 0);
        expectRules(world, "a change");
        if (quit) world.relaunch(false);
        world.settingsFileUnusable(false);
        expectRules(world, "the settings read");
        world.relaunch(false);
        expectRules(world, "relaunch");
    }
}

TEST_F(MouseIdentityFixedSequences, AChangeMadeBeforeTheSettingsReadGoesWithItsMouseAndIsNotLaidOnItAgainOnItsReturn) {
    // A changed where kivo took it by itself before the settings read; A moves while the profile file cannot be
    // read, is changed again at its new port once both files read, and moves back.
    MouseWorld world(Seed{.settingsUnreadable = true});
    world.changeProfile(true, 0);
    world.profileFileUnusable(true);
    world.relaunch(false, true);
    world.settingsFileUnusable(false);
    world.settingsFileUnusable(true);
    world.profileFileUnusable(false);
    expectRules(world, "the profile file read with A at its new port");
    world.profileFileUnusable(true);
    world.changeProfile(true, 0);
    world.profileFileUnusable(false);
    world.settingsFileUnusable(false);
    expectRules(world, "both files read");
    world.relaunch(false, true);
    expectRules(world, "A back at its first port");
}

TEST_F(MouseIdentityFixedSequences, AMovedMouseChangedAndGoneBeforeTheSettingsReadIsItselfWhenBackAfterARelaunch) {
    // Settings from before profiles: kivo took A, moved, for the first mouse chosen while the settings could not
    // be read, and the user set its pointer speed; B, plugged while A was away, is chosen by kivo then.
    MouseWorld world(Seed{.older = Seed::Older::profilesMissing});
    world.settingsFileUnusable(true);
    world.relaunch(false, true);
    world.changePointer(true, 0);
    world.unplug(A);
    world.plug(B);
    world.settingsFileUnusable(false);
    expectRules(world, "the settings read with A away");
    world.relaunch(false);
    world.plug(A);
    expectRules(world, "A back after a relaunch");
    EXPECT_EQ(world.chosenMouse(), A);
}

TEST_F(MouseIdentityFixedSequences, AMovedMouseTheUserChoseAndUnpluggedBeforeTheSettingsReadIsItselfWhenBack) {
    MouseWorld world(Seed{.older = Seed::Older::profilesHeld});
    world.plug(B);
    world.settingsFileUnusable(true);
    world.relaunch(false, true);
    world.choose(A);
    world.unplug(A);
    world.settingsFileUnusable(false);
    expectRules(world, "the settings read with A away");
    world.plug(A);
    expectRules(world, "A back");
    EXPECT_EQ(world.chosenMouse(), A);
}

TEST_F(MouseIdentityFixedSequences, AMouseBackAtItsEarlierPortAndChangedBeforeTheSettingsReadRunsOnItsLatestRecord) {
    // A's pointer speed switched off at its new port; back at its first port while the settings cannot be read,
    // its scroll speed is changed there.
    MouseWorld world(Seed{});
    world.relaunch(false, true);
    world.changePointer(false, 0);
    world.settingsFileUnusable(true);
    world.relaunch(false, true);
    world.changeProfile(false, 0);
    world.settingsFileUnusable(false);
    expectRules(world, "the settings read");

    // The same, B beside A, and A chosen in the picker at its first port.
    MouseWorld chosen(Seed{});
    chosen.relaunch(false, true);
    chosen.changePointer(false, 0);
    chosen.plug(B);
    chosen.settingsFileUnusable(true);
    chosen.relaunch(false, true);
    chosen.choose(A);
    chosen.settingsFileUnusable(false);
    expectRules(chosen, "the settings read after A was chosen");
}

TEST_F(MouseIdentityFixedSequences, AMovedMouseSwitchedAwayAndBackBeforeTheSettingsReadKeepsTheUsersLastInEitherHalf) {
    // A glides; it moves while kivo is away and cannot read the settings, and kivo runs it on the defaults at its
    // new port, where the user switches smooth scrolling on and off again, or the acceleration twice.
    for (bool enhancement : {true, false}) {
        SCOPED_TRACE(enhancement ? "smooth scrolling" : "acceleration");
        MouseWorld world(Seed{});
        world.changeSmoothScrolling(true, 1);
        world.settingsFileUnusable(true);
        world.relaunch(false, true);
        if (enhancement) {
            world.changeSmoothScrolling(true, 0);
            world.changeSmoothScrolling(false, 0);
        } else {
            world.changeProfile(true, 0);
            world.changeProfile(true, 0);
        }
        world.settingsFileUnusable(false);
        expectRules(world, "the settings read");
        EXPECT_EQ(world.chosenMouse(), A);
        world.relaunch(false);
        expectRules(world, "relaunch");
    }
}

TEST_F(MouseIdentityFixedSequences, ATwinChosenInThePickerAndQuitAtOnceIsNeverContinuedByTheOtherTwin) {
    // Twins with neither serial number nor location; T1 chosen in the picker and set, and kivo quit before any
    // device list; T1 unplugged while kivo is away: T2, left alone under the key of their model, is another mouse.
    for (bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "crash" : "quit");
        MouseWorld world(Seed{.othersHaveRecords = false, .memoryStored = false});
        world.plug(T1);
        world.plug(T2);
        world.unplug(A);
        world.choose(T1);
        world.changePointer(true, 0);
        world.changeProfile(false, 0);
        world.relaunch(crash, false, T1);
        expectRules(world, "T2 alone after a relaunch");
        ASSERT_EQ(world.chosenMouse(), T2);
        EXPECT_EQ(world.mouse().enhancements(), MouseEnhancements());
        EXPECT_EQ(world.mouse().currentProfile(), MouseProfile());
        EXPECT_EQ(world.mouse().memory().find(*world.keyOf(T2)), nullptr) << "T1's entry stays T1's";
    }
}

TEST_F(MouseIdentityFixedSequences,
       AMouseListedBesideTheOneTheUserChoosesBeforeTheSettingsReadContinuesItselfAfterAMove) {
    // A and B listed together while the settings read; A moves while kivo is away and the settings cannot be read;
    // the user chooses B before they read.
    MouseWorld world(Seed{.bBeside = true});
    world.changeProfile(false, 1);
    world.settingsFileUnusable(true);
    world.relaunch(false, true);
    world.choose(B);
    world.settingsFileUnusable(false);
    expectRules(world, "the settings read");
    EXPECT_EQ(world.chosenMouse(), B);
    world.relaunch(false);
    expectRules(world, "relaunch");
    world.choose(A);
    expectRules(world, "A chosen at its new port");
    EXPECT_EQ(world.mouse().currentProfile().defaultConfiguration.tuning.verticalScrollSpeed, scrollPalettes[A][1]);
}

TEST_F(MouseIdentityFixedSequences, AMouseKivoFallsBackToBeforeTheSettingsReadGetsTheDefaultsNotTheOlderSettings) {
    // Settings from before profiles that turn acceleration off and invert scrolling, no profile file and no mouse
    // ever chosen, or A chosen; the settings cannot be read at launch. A, which kivo takes by itself, is unplugged,
    // and kivo falls back to the Desk Mouse, which has nothing of its own.
    for (bool aChosen : {false, true}) {
        SCOPED_TRACE(aChosen ? "the settings chose A" : "no mouse chosen");
        MouseWorld world(Seed{.othersHaveRecords = false,
                              .memoryStored = false,
                              .older = Seed::Older::profilesMissing,
                              .settingsUnreadable = true,
                              .aChosen = aChosen});
        world.unplug(A);
        world.plug(C);
        ASSERT_EQ(world.chosenMouse(), C);
        world.settingsFileUnusable(false);
        expectRules(world, "the settings read");
        EXPECT_EQ(world.mouse().currentProfile(), MouseProfile());
        world.relaunch(false);
        expectRules(world, "relaunch");
    }
}

TEST_F(MouseIdentityFixedSequences, AProfileFileThatReadsAgainGivesTheMovedMouseItsCopyInTheSameRunWithoutAUserAct) {
    // The settings read, then the profile file, and nobody brings kivo forward.
    MouseWorld world(Seed{});
    moveAWhileNeitherFileReads(world);
    world.settingsFileUnusable(false);
    world.profileFileUnusable(false, false);
    expectRules(world, "both files read");
    const auto stored = world.fileProfileOf(A);
    ASSERT_TRUE(stored) << "A's profile is in the file under its new key";
    EXPECT_EQ(stored->defaultConfiguration.tuning.verticalScrollSpeed, scrollPalettes[A][1]);
}

TEST_F(MouseIdentityFixedSequences, AChangeBeforeEitherFileReadsLandsOnTheRecordTheReadsDecideForTheMovedMouse) {
    // The user switches smooth scrolling on for the mouse kivo took by itself; then the profile file reads, and the
    // settings.
    MouseWorld world(Seed{});
    moveAWhileNeitherFileReads(world);
    world.changeSmoothScrolling(true, 0);
    expectRules(world, "the change");
    world.profileFileUnusable(false);
    expectRules(world, "the profile file read");
    world.settingsFileUnusable(false);
    expectRules(world, "the settings read");
    EXPECT_TRUE(world.mouse().enhancements().smoothScrollEnabled);
    world.relaunch(false);
    expectRules(world, "relaunch");
}

TEST_F(MouseIdentityFixedSequences, AMouseWithRecordsOfItsOwnChangedBeforeEitherFileReadsIsNeverAnothersContinuation) {
    // The profile file cannot be read at launch; A is unplugged while kivo is away and the settings cannot be read;
    // B, of A's model with records of its own, is plugged in, kivo takes it, and the user changes it before the
    // settings read, and then they do.
    MouseWorld world(Seed{.older = Seed::Older::profilesMissing, .profilesUnreadable = true});
    world.settingsFileUnusable(true);
    world.relaunch(false, false, A);
    world.plug(B);
    world.changeProfile(false, 0);
    world.settingsFileUnusable(false);
    expectRules(world, "the settings read");
    EXPECT_EQ(world.chosenMouse(), B);
}

TEST_F(MouseIdentityFixedSequences, APointerSpeedSetWhileTheSettingsCouldNotBeWrittenOutlivesACrashOnceTheyCanBe) {
    // The resolution change is refused, the speed stays on the card; the file can be written again and the
    // application's retry has had its delay before kivo crashes.
    MouseWorld world(Seed{.older = Seed::Older::profilesHeld});
    world.plug(B);
    world.chooseAndRelaunch(B, false);
    world.changeWhileSettingsUnwritable(false, 0);
    world.relaunch(true);
    expectRules(world, "crash, relaunch");
}

TEST_F(MouseIdentityFixedSequences, AGlideSetOnceTheProfilesReadButBeforeTheSettingsIsTheUsersAfterARelaunch) {
    // A moved while neither file read; the profile file reads, the user sets the scroll speed and the glide, and
    // kivo quits (or crashes) before the settings read.
    for (bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "crash" : "quit");
        MouseWorld world(Seed{});
        moveAWhileNeitherFileReads(world);
        world.profileFileUnusable(false);
        world.changeProfile(false, 0);
        world.changeSmoothScrolling(true, 1);
        world.relaunch(crash);
        expectRules(world, "relaunch");
        world.settingsFileUnusable(false);
        expectRules(world, "the settings read");
        ASSERT_EQ(world.chosenMouse(), A);
        EXPECT_TRUE(world.mouse().enhancements().smoothScrollEnabled);
        EXPECT_EQ(world.mouse().enhancements().scrollDuration, glides[1]) << "the glide is the user's";
    }
}

TEST_F(MouseIdentityFixedSequences, AMousePluggedWhileTheSettingsCannotBeReadLeavesTheChosenMouseOnItsPointerSpeed) {
    // A runs at its doubled speed, its original on record; the settings turn unreadable and B is plugged in, which
    // applies A's speed again: nothing of A changes, so nothing waits to be recorded but the record A has.
    MouseWorld world(Seed{});
    world.settingsFileUnusable(true);
    world.plug(B);
    expectRules(world, "B plugged while the settings cannot be read");
    world.settingsFileUnusable(false);
    expectRules(world, "the settings read");
    EXPECT_TRUE(world.mouse().enhancements().pointerEnabled) << "the user's switch stays on";
    EXPECT_EQ(world.mouse().message(), "");
}

TEST_F(MouseIdentityFixedSequences, AGlideSetBeforeTheSettingsReadIsTheUsersAfterARelaunchWhereverTheMouseIs) {
    // The settings cannot be read from one launch on; the user sets the glide of the mouse kivo took by itself once
    // the profile file has read, at launch or later, with A moved while kivo was away or at its own port, and
    // quits before the settings read.
    struct Case {
        const char* name;
        bool moved;
        bool profilesReadAtLaunch;
    };
    for (const auto& [name, moved, profilesReadAtLaunch] :
         {Case{"A at its own port, the profile file read later", false, false},
          Case{"A at its own port, the profile file read at launch", false, true},
          Case{"A moved, the profile file read at launch", true, true}}) {
        SCOPED_TRACE(name);
        MouseWorld world(Seed{});
        world.settingsFileUnusable(true);
        if (!profilesReadAtLaunch) world.profileFileUnusable(true);
        world.relaunch(false, moved);
        world.profileFileUnusable(false);
        world.changeSmoothScrolling(true, 1);
        world.relaunch(false);
        expectRules(world, "relaunch");
        world.settingsFileUnusable(false);
        expectRules(world, "the settings read");
        ASSERT_EQ(world.chosenMouse(), A);
        EXPECT_TRUE(world.mouse().enhancements().smoothScrollEnabled);
        EXPECT_EQ(world.mouse().enhancements().scrollDuration, glides[1]) << "the glide is the user's";
        world.relaunch(false);
        expectRules(world, "relaunch once the settings read");
        EXPECT_EQ(world.mouse().enhancements().scrollDuration, glides[1]);
    }
}

TEST_F(MouseIdentityFixedSequences, AGlideKeptAsideWithItsMarkGoesWithItsMouseOnceBothFilesReadWhicheverReadsLast) {
    // Set while only the profile file reads; A moves while kivo is away, and the settings read while the profile
    // file, which keeps the change apart, cannot be: read at the launch after the move, or not since; then A moves
    // back.
    for (bool profilesReadAtLaunch : {true, false}) {
        SCOPED_TRACE(profilesReadAtLaunch ? "the profile file read at launch" : "the profile file unread since launch");
        MouseWorld world(Seed{.older = Seed::Older::profilesMissing, .profilesUnreadable = true});
        world.settingsFileUnusable(true);
        world.relaunch(false);
        world.profileFileUnusable(false);
        world.changeSmoothScrolling(true, 1);
        world.changeWhileSettingsUnwritable(true, 0);
        if (!profilesReadAtLaunch) world.profileFileUnusable(true);
        world.relaunch(false, true);
        world.profileFileUnusable(true);
        world.settingsFileUnusable(false);
        expectRules(world, "the settings read");
        world.profileFileUnusable(false);
        expectRules(world, "the profile file read");
        ASSERT_EQ(world.chosenMouse(), A);
        EXPECT_EQ(world.mouse().enhancements().scrollDuration, glides[1]) << "the glide is the user's";
        world.relaunch(false, true);
        expectRules(world, "A moved back");
    }
}

TEST_F(MouseIdentityFixedSequences, AGlideSetBeforeTheSettingsReadAndAwayWhenTheyReadIsTheUsersWhenItsMouseIsBack) {
    // kivo took A by itself while the settings could not be read, and the user set its glide; A is unplugged while
    // kivo is away, the settings read, and A is plugged in again.
    MouseWorld world(Seed{.older = Seed::Older::profilesHeld, .settingsUnreadable = true, .aChosen = false});
    world.changeSmoothScrolling(true, 0);
    world.relaunch(false, false, A);
    world.settingsFileUnusable(false);
    expectRules(world, "the settings read with A away");
    world.plug(A);
    expectRules(world, "A back");
    ASSERT_EQ(world.chosenMouse(), A);
    EXPECT_EQ(world.mouse().enhancements().scrollDuration, glides[0]) << "the glide is the user's";
}

TEST_F(MouseIdentityFixedSequences, AnAccelerationOwedWhileTheSettingsCouldNotTakeItsRecordIsAppliedOnceTheyCan) {
    // The switch turned while the settings cannot be written and the services are gone, so the change waits for
    // them; they are back while the settings cannot be read, so its original cannot be put on record yet.
    MouseWorld world(Seed{.older = Seed::Older::profilesHeld});
    world.profileFileUnusable(true);
    world.changeWhileSettingsUnwritable(true, 0);
    world.servicesUnavailable(true);
    world.profileFileUnusable(false);
    world.settingsFileUnusable(true);
    world.changeWhileSettingsUnwritable(true, 0);
    world.servicesUnavailable(false);
    expectRules(world, "the services back");
    world.settingsFileUnusable(false);
    expectRules(world, "the settings read");
}

TEST_F(MouseIdentityFixedSequences,
       AnAccelerationChangeWhoseOriginalTheSettingsCannotStoreSpringsBackWhileTheyCannotBeRead) {
    // An earlier change refused while the settings could not be written leaves A's original in memory only; the
    // settings turn unreadable, and the user switches the acceleration off again.
    MouseWorld world(Seed{});
    world.changeWhileSettingsUnwritable(true, 0);
    world.settingsFileUnusable(true);
    world.changeProfile(true, 0);
    expectRules(world, "the switch turned while the settings cannot be read");
    world.settingsFileUnusable(false);
    expectRules(world, "the settings read");
}

TEST_F(MouseIdentityFixedSequences, AMovedMouseShownChosenAndPickedAgainBeforeAQuitIsItselfOnceTheSettingsRead) {
    // Neither file reads at the launch after A moved; kivo takes A by itself, the user sets its pointer speed while
    // the settings cannot be written, B is plugged in, and the user picks A, shown chosen already, and quits.
    MouseWorld world(Seed{.older = Seed::Older::profilesHeld});
    world.settingsFileUnusable(true);
    world.profileFileUnusable(true);
    world.relaunch(false, true);
    world.changeWhileSettingsUnwritable(false, 0);
    world.plug(B);
    world.chooseAndRelaunch(A, false);
    expectRules(world, "the pick and a quit");
    world.settingsFileUnusable(false);
    expectRules(world, "the settings read");
}

TEST_F(MouseIdentityFixedSequences, AGlideKeptWithItsMarkInAProfileFileThatCannotBeReadIsTheUsersOnceItReads) {
    // kivo takes C by itself while the settings cannot be read; the profile file, read at launch, cannot be read
    // when the user sets C's glide, but can be written; the user picks B and quits.
    MouseWorld world(Seed{.older = Seed::Older::profilesHeld, .aChosen = false});
    world.unplug(A);
    world.settingsFileUnusable(true);
    world.plug(C);
    world.profileFileUnusable(true);
    world.changeSmoothScrolling(true, 0);
    world.plug(B);
    world.chooseAndRelaunch(B, false);
    world.settingsFileUnusable(false);
    expectRules(world, "the settings read");
    world.profileFileUnusable(false);
    expectRules(world, "the profile file read");
}

TEST_F(MouseIdentityFixedSequences, APointerSpeedOwedWhileTheSettingsCouldNotTakeItsRecordIsAppliedOnceTheyCan) {
    // The speed set while the services are gone waits for them; they are back while the settings cannot be read,
    // and an earlier change refused while they could not be written left A's original in memory only.
    MouseWorld world(Seed{.older = Seed::Older::profilesHeld});
    world.changePointer(false, 0);
    world.changeWhileSettingsUnwritable(false, 0);
    world.settingsFileUnusable(true);
    world.servicesUnavailable(true);
    world.changePointer(true, 0);
    world.servicesUnavailable(false);
    expectRules(world, "the services back");
    world.settingsFileUnusable(false);
    expectRules(world, "the settings read");
}

TEST_F(MouseIdentityFixedSequences, AChangeMadeOnceTheSettingsReadOutlivesTheMarkOfOneMadeBeforeThem) {
    // A's pointer speed set while only the profile file reads; the settings read while the profile file cannot be,
    // with A there or away; after a relaunch A, there, is switched off (and perhaps switched on while the settings
    // cannot take its original, which springs back), and the profile file, which keeps the earlier change's mark,
    // reads then or only after another relaunch.
    struct Case {
        const char* name;
        bool away;
        bool servicesGone; // while the settings cannot be read, until A is back
        bool refusedAfter;
        bool relaunchBeforeProfilesRead;
    };
    for (const auto& [name, away, servicesGone, refusedAfter, relaunchBeforeProfilesRead] :
         {Case{"A away", true, true, false, false}, Case{"A away, a refused change after", true, true, true, false},
          Case{"A there, a relaunch before the profile file reads", false, false, false, true},
          Case{"A away, a relaunch before the profile file reads", true, false, false, true}}) {
        for (bool crash : {false, true}) {
            SCOPED_TRACE(std::string(name) + (crash ? ", kill -9" : ", quit"));
            MouseWorld world(Seed{.older = Seed::Older::profilesHeld});
            world.settingsFileUnusable(true);
            if (servicesGone) world.servicesUnavailable(true);
            world.relaunch(crash);
            world.changePointer(true, 0);
            world.profileFileUnusable(true);
            if (away) world.unplug(A);
            world.settingsFileUnusable(false);
            world.relaunch(crash);
            if (servicesGone) world.servicesUnavailable(false);
            if (away) world.plug(A);
            world.changePointer(false, 0);
            if (refusedAfter) world.changeWhileSettingsUnwritable(false, 0);
            if (relaunchBeforeProfilesRead) world.relaunch(crash);
            expectRules(world, "the speed switched off");
            world.profileFileUnusable(false);
            expectRules(world, "the profile file read");
            EXPECT_FALSE(world.mouse().enhancements().pointerEnabled) << "the user's last";
        }
    }
}

TEST_F(MouseIdentityFixedSequences, AMovedMouseChangedAndAwayWhenTheSettingsReadTakesTheChangeOnItsOwnRecordWhenBack) {
    // A moves while kivo is away and the settings cannot be read; the user sets its glide at the new port, A is
    // unplugged, the settings read, and A is back, in the same run or after a quit or a crash.
    for (int between : {0, 1, 2}) {
        SCOPED_TRACE(between == 0 ? "same run" : between == 1 ? "quit" : "kill -9");
        MouseWorld world(Seed{.settingsUnreadable = true});
        world.relaunch(false, true);
        world.changeSmoothScrolling(true, 1);
        world.unplug(A);
        world.settingsFileUnusable(false);
        expectRules(world, "the settings read with A away");
        if (between) world.relaunch(between == 2);
        world.plug(A);
        expectRules(world, "A back");
        ASSERT_EQ(world.chosenMouse(), A);
        EXPECT_EQ(world.mouse().enhancements().scrollDuration, glides[1]) << "the glide is the user's";
        EXPECT_TRUE(world.mouse().enhancements().pointerEnabled) << "the pointer speed is A's own";
        world.relaunch(false);
        expectRules(world, "relaunch");
    }
}

TEST_F(MouseIdentityFixedSequences, AChangeMadeBeforeTheSettingsReadOutlivesACrashWhileTheyCannotBeWritten) {
    // kivo takes A by itself while the settings cannot be read, at its own port or at the one it moved to while kivo
    // was away, and the user sets its glide; the settings read but cannot be written, so what the change was laid on
    // is held in memory only, and kivo dies; the next launch can write them.
    for (bool moved : {false, true}) {
        SCOPED_TRACE(moved ? "A moved" : "A at its own port");
        MouseWorld world(Seed{.older = Seed::Older::profilesHeld, .settingsUnreadable = true});
        if (moved) world.relaunch(false, true);
        world.changeSmoothScrolling(true, 1);
        world.settingsFileReadsUnwritable();
        expectRules(world, "the settings read");
        world.relaunch(true);
        world.settingsFileWritable();
        world.relaunch(false);
        expectRules(world, "kill -9 and relaunch");
        ASSERT_EQ(world.chosenMouse(), A);
        EXPECT_EQ(world.mouse().enhancements().scrollDuration, glides[1]) << "the glide is the user's";
    }
    // A moved after the change, and carried to its new port as the settings read: the mark at the port it left is
    // what keeps the change through the crash. (That A continues itself after the crash is a limit the README
    // states: the profile's copy reached its file before the settings held the move.)
    MouseWorld world(Seed{.older = Seed::Older::profilesHeld, .settingsUnreadable = true});
    world.changeSmoothScrolling(true, 1);
    world.relaunch(false, true);
    world.settingsFileReadsUnwritable();
    world.relaunch(true);
    EXPECT_EQ(world.marksInProfileFile(), 1u) << "the change's mark outlives the crash";
}

TEST_F(MouseIdentityFixedSequences, AChangeAtANewPortKeptWithItsMarkReachesTheMouseWhenTheProfileFileReadsLast) {
    // A moves while kivo is away and the settings cannot be read; the user sets its pointer speed at the new port
    // and quits; at the next launch the settings read before the profile file, which keeps the change.
    MouseWorld world(Seed{.older = Seed::Older::profilesHeld, .settingsUnreadable = true});
    world.relaunch(false, true);
    world.changePointer(true, 1);
    world.profileFileUnusable(true);
    world.relaunch(false);
    world.settingsFileUnusable(false);
    expectRules(world, "the settings read");
    world.profileFileUnusable(false);
    expectRules(world, "the profile file read");
    ASSERT_EQ(world.chosenMouse(), A);
    EXPECT_TRUE(world.mouse().enhancements().pointerEnabled);
    EXPECT_EQ(world.mouse().enhancements().pointerSpeed, palettes[A][1]) << "the user's speed";
}

TEST_F(MouseIdentityFixedSequences, AMovedMouseCarriedBeforeTheProfileFileReadKeepsItsRecordWhenBothReadAgainLater) {
    // A moves while kivo is away and is carried to its new port at a launch where only the settings read; then the
    // settings cannot be read, the user picks A and quits, switches its acceleration while they cannot be written,
    // and the profile file reads before the settings do.
    for (bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "kill -9" : "quit");
        MouseWorld world(Seed{.older = Seed::Older::none, .profilesUnreadable = true});
        world.relaunch(crash, true);
        world.settingsFileUnusable(true);
        world.chooseAndRelaunch(A, false);
        world.changeWhileSettingsUnwritable(true, 0);
        world.profileFileUnusable(false);
        expectRules(world, "the profile file read");
        world.settingsFileUnusable(false);
        expectRules(world, "the settings read");
    }
}

TEST_F(MouseIdentityFixedSequences, EveryChangeToAMouseWhileTheSettingsCannotBeReadLandsWithTheOnesKivoKeptApart) {
    // B, chosen while the settings read, gets its pointer speed while they cannot be; the user picks A, which is
    // unplugged, so kivo falls back to B by itself, and B's glide is set; a quit or crash, then the settings read.
    for (bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "kill -9" : "quit");
        MouseWorld world(Seed{.settingsUnreadable = true});
        world.settingsFileUnusable(false);
        world.plug(B);
        world.choose(B);
        world.settingsFileUnusable(true);
        world.changePointer(true, 0);
        world.choose(A);
        world.unplug(A);
        ASSERT_EQ(world.chosenMouse(), B);
        world.changeSmoothScrolling(true, 0);
        world.relaunch(crash);
        world.settingsFileUnusable(false);
        expectRules(world, "the settings read");
        ASSERT_EQ(world.chosenMouse(), B);
        EXPECT_EQ(world.mouse().enhancements().pointerSpeed, palettes[B][0]) << "the speed the user set";
        EXPECT_EQ(world.mouse().enhancements().scrollDuration, glides[0]) << "the glide the user set";
    }
}

TEST_F(MouseIdentityFixedSequences,
       AChangeKeptApartInAnEarlierRunOutlivesAnotherMadeWhileTheSettingsStillCannotBeRead) {
    // A, back while the settings cannot be read, gets its pointer speed (kept apart with its mark); at the next launch
    // they still cannot be read, kivo runs A on what it made without them, and the user sets A's scroll speed.
    for (bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "kill -9" : "quit");
        MouseWorld world(Seed{});
        world.relaunch(crash, false, A);
        world.settingsFileUnusable(true);
        world.plug(B);
        world.plug(A);
        world.changePointer(true, 1);
        world.relaunch(crash);
        world.unplug(B);
        world.changeProfile(false, 0);
        world.settingsFileUnusable(false);
        expectRules(world, "the settings read");
        ASSERT_EQ(world.chosenMouse(), A);
        EXPECT_TRUE(world.mouse().enhancements().pointerEnabled);
        EXPECT_EQ(world.mouse().enhancements().pointerSpeed, palettes[A][1]) << "the user's speed";
    }
}

TEST_F(MouseIdentityFixedSequences,
       AMoveDecidedWhileTheSettingsCannotBeReadLeavesItsCopyOutOfTheProfileFileUntilTheyCan) {
    // A moves while kivo is away and the settings cannot be read, and is unplugged; they read, and kivo quits; at the
    // next launch the profile file cannot be read, then the settings cannot either, A is back at its new port, the
    // profile file reads (the copy of A's profile waited for it), and a quit or crash comes before the settings read.
    for (bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "kill -9" : "quit");
        MouseWorld world(Seed{});
        world.settingsFileUnusable(true);
        world.relaunch(crash, true);
        world.unplug(A);
        world.settingsFileUnusable(false);
        world.profileFileUnusable(true);
        world.relaunch(crash);
        world.settingsFileUnusable(true);
        world.plug(A);
        world.profileFileUnusable(false);
        world.relaunch(crash);
        world.settingsFileUnusable(false);
        expectRules(world, "the settings read");
        ASSERT_EQ(world.chosenMouse(), A);
        EXPECT_EQ(world.mouse().enhancements().pointerSpeed, palettes[A][0]) << "A's own speed";
    }
}

TEST_F(MouseIdentityFixedSequences, AChangeKeptApartOutlivesAnImportAndARelaunch) {
    // kivo takes A by itself while the settings cannot be read; the user sets its glide, imports a profile, and
    // quits (or kivo is killed) before the settings read.
    for (bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "kill -9" : "quit");
        MouseWorld world(Seed{.settingsUnreadable = true});
        world.changeSmoothScrolling(true, 1);
        world.importProfile();
        EXPECT_EQ(world.marksInProfileFile(), 1u);
        world.relaunch(crash);
        world.settingsFileUnusable(false);
        expectRules(world, "the settings read");
        EXPECT_EQ(world.mouse().enhancements().scrollDuration, glides[1]) << "the glide is the user's";
    }
}

TEST_F(MouseIdentityFixedSequences,
       AChangeToAMouseKivoTookForAnotherWithoutTheSettingsLeavesItNothingOfTheOthersRecord) {
    // The settings cannot be read; A is unplugged and B, of its model and with no records of its own, plugged in:
    // kivo takes B for A moved and carries A's record to it; the user sets B's glide; after a relaunch A is back and
    // the settings read.
    for (bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "kill -9" : "quit");
        MouseWorld world(Seed{.othersHaveRecords = false});
        world.settingsFileUnusable(true);
        world.unplug(A);
        world.plug(B);
        world.changeSmoothScrolling(true, 1);
        world.relaunch(crash);
        world.plug(A);
        world.settingsFileUnusable(false);
        expectRules(world, "the settings read");
    }
}

TEST_F(MouseIdentityFixedSequences, AChangeMadeBeforeEitherFileReadsJoinsTheOneAnEarlierRunKeptApart) {
    // kivo takes A by itself while the settings cannot be read and the user sets its pointer speed, kept apart in
    // the profile file; at the next launch neither file reads, the user sets A's glide, and the profile file reads
    // before the settings do.
    for (bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "kill -9" : "quit");
        MouseWorld world(Seed{.settingsUnreadable = true});
        world.changePointer(true, 1);
        world.profileFileUnusable(true);
        world.relaunch(crash);
        world.changeSmoothScrolling(true, 1);
        world.profileFileUnusable(false);
        world.settingsFileUnusable(false);
        expectRules(world, "the settings read");
        EXPECT_EQ(world.mouse().enhancements().pointerSpeed, palettes[A][1]) << "the earlier run's speed";
        EXPECT_EQ(world.mouse().enhancements().scrollDuration, glides[1]) << "this run's glide";
    }
}

TEST_F(MouseIdentityFixedSequences, AChangeToAMarkMadeLaterThanOneMadeOnceTheSettingsReadStaysTheLaterOne) {
    // A's smooth scrolling switched on once the settings read, before the profile file did; the settings cannot be
    // read at the next launch, and a change of A's profile is kept apart; both files read with A away; the settings
    // cannot be read when A is back, and the user switches its smooth scrolling off; then a relaunch, and they read.
    for (bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "kill -9" : "quit");
        MouseWorld world(Seed{.older = Seed::Older::profilesHeld, .profilesUnreadable = true});
        world.changeSmoothScrolling(true, 0);
        world.settingsFileUnusable(true);
        world.relaunch(crash);
        world.profileFileUnusable(false);
        world.changeProfile(false, 0);
        world.relaunch(crash, false, A);
        world.settingsFileUnusable(false);
        expectRules(world, "both files read with A away");
        world.settingsFileUnusable(true);
        world.plug(A);
        world.changeSmoothScrolling(false, 0);
        world.relaunch(crash);
        world.settingsFileUnusable(false);
        expectRules(world, "the settings read");
        EXPECT_FALSE(world.mouse().enhancements().smoothScrollEnabled) << "the user's last";
    }
}

TEST_F(MouseIdentityFixedSequences,
       AMovesCopyCarriedOutWhileTheSettingsCannotBeReadIsTheMousesOwnWhenTheMoveWasDecidedWithThem) {
    // A's scroll speed set; the profile file cannot be read and A moves while kivo is away: the move is decided with
    // the settings at launch, and its copy waits for the profile file, which reads while the settings cannot be.
    for (bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "kill -9" : "quit");
        MouseWorld world(Seed{.older = Seed::Older::profilesMissing});
        world.changeProfile(false, 0);
        world.profileFileUnusable(true);
        world.relaunch(crash, true);
        world.settingsFileUnusable(true);
        world.profileFileUnusable(false);
        world.settingsFileUnusable(false);
        expectRules(world, "the settings read");
    }
}

TEST_F(MouseIdentityFixedSequences, AChangeStillWaitingForItsSaveWhenKivoFallsBackToAnotherMouseStaysTheUsers) {
    // The settings cannot be read; the user sets A's glide and unplugs A at once, before the change is saved, so kivo
    // falls back to B; then the settings read, and A is back.
    MouseWorld world(Seed{.bBeside = true});
    world.settingsFileUnusable(true);
    world.changeSmoothScrolling(true, 1, false);
    world.unplug(A);
    world.settingsFileUnusable(false);
    expectRules(world, "the settings read");
    world.plug(A);
    expectRules(world, "A back");
    EXPECT_EQ(world.mouse().enhancements().scrollDuration, glides[1]) << "the user's glide";
}

TEST_F(MouseIdentityFixedSequences, AChangeAtAPortTheMouseLeftAgainBeforeTheProfileFileReadGoesOnWithIt) {
    // A moves while kivo is away and the settings cannot be read (the user switched its smooth scrolling off just
    // before), and the user sets its scroll speed at the new port;
    // the profile file cannot be read from then on; the settings read at the next launch and decide the move; A moves
    // back while kivo is away again, and the profile file reads.
    for (bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "kill -9" : "quit");
        MouseWorld world(Seed{.older = Seed::Older::profilesMissing});
        world.settingsFileUnusable(true);
        world.changeSmoothScrolling(false, 0);
        world.relaunch(crash, true);
        world.changeProfile(false, 0);
        world.profileFileUnusable(true);
        world.relaunch(crash);
        world.settingsFileUnusable(false);
        world.relaunch(crash, true);
        world.profileFileUnusable(false);
        expectRules(world, "both read");
        ASSERT_EQ(world.chosenMouse(), A);
        EXPECT_EQ(world.mouse().currentProfile().defaultConfiguration.tuning.verticalScrollSpeed, scrollPalettes[A][0]);
    }
}

TEST_F(MouseIdentityFixedSequences, AFirstMouseMovedAndChangedBeforeTheSettingsReadKeepsItsProfileChange) {
    // No mouse was ever chosen and the profile file cannot be read at launch; A moves while kivo is away and the
    // settings cannot be read; the profile file reads, cannot be read again while the user sets A's scroll speed, and
    // reads; a quit, and the settings read.
    for (bool crash : {false, true}) {
        SCOPED_TRACE(crash ? "kill -9" : "quit");
        MouseWorld world(Seed{.older = Seed::Older::none, .profilesUnreadable = true, .aChosen = false});
        world.settingsFileUnusable(true);
        world.relaunch(crash, true);
        world.profileFileUnusable(false);
        world.profileFileUnusable(true);
        world.changeProfile(false, 0);
        world.plug(B);
        world.profileFileUnusable(false);
        world.chooseAndRelaunch(A, crash);
        world.settingsFileUnusable(false);
        expectRules(world, "the settings read");
    }
}

} // namespace
} // namespace kivo

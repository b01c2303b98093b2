// No stored value lost, through the real mouse controller: what the profile file holds is what the last good
// file held, with what kivo changed since on top. Another process writes the file whole (adds, changes and
// deletes profiles), kivo changes the chosen mouse's profile, the file is damaged while kivo sits idle, and
// time passes (kivo's delayed save and its look at the file).
#include "MouseFixtures.h"
#include "mouse/MouseProfileStore.h"
#include "support/Property.h"

#include "core/base/DocumentSaver.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>

namespace kivo {
namespace {

// The default machine's mouse (kivo's choice, the only one connected) and two that are not connected.
const std::string chosen = "location:9176:8210:USB:338690048";
const std::vector<std::string> keys = {chosen, "location:9176:8210:USB:1", "location:9176:8210:USB:2"};

// A document as the property sees it: each key's vertical scroll speed.
using Speeds = std::map<std::string, double>;

struct Model {
    // What the file holds; nothing while it is damaged.
    std::optional<Speeds> file = Speeds{};
    // The file as kivo last read, wrote or took it up.
    Speeds known;
    // What kivo holds.
    Speeds held;
};

// The settings' rule: what kivo changed since it last knew the file applies over the file, the rest is the
// file's.
Speeds merged(const Speeds& file, const Speeds& known, const Speeds& held) {
    Speeds result = file;
    for (const auto& key : keys) {
        const auto before = known.find(key);
        const auto now = held.find(key);
        const bool changed = (before == known.end()) != (now == held.end()) ||
                             (now != held.end() && before != known.end() && now->second != before->second);
        if (!changed) continue;
        if (now == held.end())
            result.erase(key);
        else
            result[key] = now->second;
    }
    return result;
}

std::string describe(const std::optional<Speeds>& speeds) {
    if (!speeds) return "damaged";
    std::string text = "{";
    for (const auto& [key, speed] : *speeds) text += " " + key.substr(key.rfind(':') + 1) + "=" + std::to_string(speed);
    return text + " }";
}

class ProfileWorld : public test::MouseControllerFixture {
  public:
    ProfileWorld() {
        writeWhole(Speeds{});
        start();
        time.advance(Seconds(5));
    }
    void TestBody() override {}

    void kivoChanges(double speed) { controller->setVerticalScrollSpeed(speed); }
    // Another process writes the file whole from what it reads there, or from nothing when that is damaged.
    void otherProcessWrites(const std::string& key, std::optional<double> speed) {
        auto now = fileSpeeds().value_or(Speeds{});
        if (speed)
            now[key] = *speed;
        else
            now.erase(key);
        writeWhole(now);
    }
    void damage() { replaceWith("garbage{"); }
    void timePasses() { time.advance(MouseController::saveDelay + storeWatchInterval); }

    // The modelled keys of the file; nothing when it is no profile document.
    std::optional<Speeds> fileSpeeds() {
        try {
            return speedsOf(readMouseProfileFile(profilesFile()).profiles);
        } catch (const std::exception&) {
            return std::nullopt;
        }
    }
    Speeds heldSpeeds() { return speedsOf(controller->document().profiles); }

  private:
    static Speeds speedsOf(const std::map<std::string, MouseProfile>& profiles) {
        Speeds speeds;
        for (const auto& key : keys)
            if (auto it = profiles.find(key); it != profiles.end())
                speeds[key] = it->second.defaultConfiguration.tuning.verticalScrollSpeed;
        return speeds;
    }
    void writeWhole(const Speeds& speeds) {
        std::map<std::string, MouseProfile> profiles;
        try {
            profiles = readMouseProfileFile(profilesFile()).profiles;
        } catch (const std::exception&) {
        }
        for (const auto& key : keys) profiles.erase(key);
        for (const auto& [key, speed] : speeds) profiles[key].defaultConfiguration.tuning.verticalScrollSpeed = speed;
        replaceWith(mouseProfilesText(1, profiles));
    }
    // Written beside and renamed into place, as another program saves.
    void replaceWith(const std::string& text) {
        const auto fresh = profilesFile().parent_path() / "mouse-profiles.json.fresh";
        std::ofstream(fresh, std::ios::binary | std::ios::trunc) << text;
        std::filesystem::rename(fresh, profilesFile());
    }
};

using Command = rc::state::Command<Model, ProfileWorld>;

const std::vector<double> speeds = {1.0, 1.5, 2.0, 2.5};

struct KivoChanges : Command {
    double speed = *rc::gen::elementOf(speeds);
    void apply(Model& model) const override { model.held[chosen] = speed; }
    void run(const Model&, ProfileWorld& world) const override { world.kivoChanges(speed); }
    void show(std::ostream& out) const override { out << "kivo sets the chosen mouse's scroll speed to " << speed; }
};

struct OtherProcessWrites : Command {
    std::string key = *rc::gen::elementOf(keys);
    // The chosen mouse's profile is only changed: kivo makes one again for the mouse it uses.
    std::optional<double> speed =
        key == chosen ? std::optional<double>(*rc::gen::elementOf(speeds))
                      : *rc::gen::oneOf(rc::gen::just(std::optional<double>()),
                                        rc::gen::map(rc::gen::elementOf(speeds),
                                                     [](double value) { return std::optional<double>(value); }));
    void apply(Model& model) const override {
        auto now = model.file.value_or(Speeds{});
        if (speed)
            now[key] = *speed;
        else
            now.erase(key);
        model.file = now;
    }
    void run(const Model&, ProfileWorld& world) const override { world.otherProcessWrites(key, speed); }
    void show(std::ostream& out) const override {
        out << "another process writes the file with " << key << (speed ? " at " + std::to_string(*speed) : " gone");
    }
};

struct Damage : Command {
    void apply(Model& model) const override { model.file.reset(); }
    void run(const Model&, ProfileWorld& world) const override { world.damage(); }
    void show(std::ostream& out) const override { out << "the file is damaged while kivo sits idle"; }
};

struct TimePasses : Command {
    void apply(Model& model) const override {
        if (!model.file) {
            // A damaged file gets what kivo holds in its place.
            model.file = model.known = model.held;
            return;
        }
        if (*model.file != model.known) {
            model.held = merged(*model.file, model.known, model.held);
            model.known = *model.file;
            // The mouse in use always has a profile: one the file lost is made again from the defaults.
            model.held.try_emplace(chosen, 1.0);
        }
        if (model.held != model.known) model.file = model.known = model.held;
    }
    void run(const Model& model, ProfileWorld& world) const override {
        world.timePasses();
        Model after = model;
        apply(after);
        RC_ASSERT(describe(world.fileSpeeds()) == describe(after.file));
        RC_ASSERT(describe(world.heldSpeeds()) == describe(after.held));
    }
    void show(std::ostream& out) const override { out << "time passes (kivo's save and its look at the file)"; }
};

TEST(MouseProfileStoreProperty, TheFileHoldsWhatItLastHeldWithKivosChangesOnTop) {
    test::checkProperty(
        [] {
            ProfileWorld world;
            Model model;
            model.held = model.known = *model.file = world.heldSpeeds();
            RC_ASSERT(describe(world.fileSpeeds()) == describe(model.file));
            rc::state::check(model, world,
                             rc::state::gen::execOneOfWithArgs<KivoChanges, OtherProcessWrites, Damage, TimePasses>());
        },
        40, 30);
}

} // namespace
} // namespace kivo

// No stored value lost: kivo's settings file under every event that can reach it, against a model of
// what the file must hold. kivo here is a small stand-in for the application's writers: a flag it stores
// at every start (as the mouse acceleration setting is), a record it stores at every start and changes
// entry by entry (as the displays kivo turned off), a text the user or kivo itself chooses, and its idle
// tick (the settings status's retry and file watch).
#include "platform/control/FileFaults.h"
#include "platform/core/StateStore.h"
#include "platform/services/UserDefaults.h"
#include "support/Property.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace kivo::platform {
namespace {

const std::string domain = "com.kivokit.app";
const std::string flagKey = "propertyFlag";
const std::string choiceKey = "propertyChoice";
const std::string recordKey = "propertyRecord";
const std::string otherKey = "propertyOther"; // written only by other processes

using Record = std::map<std::string, std::int64_t>;

struct Values {
    std::optional<bool> flag;
    std::optional<std::string> choice;
    Record record;
    std::optional<std::string> other;
    bool operator==(const Values&) const = default;
};

std::ostream& operator<<(std::ostream& out, const Values& values) {
    out << "{flag " << (values.flag ? (*values.flag ? "true" : "false") : "-") << ", choice "
        << values.choice.value_or("-") << ", other " << values.other.value_or("-") << ", record {";
    for (const auto& [name, value] : values.record) out << name << ":" << value << " ";
    return out << "}}";
}

// What a spell of the file being unreadable to a running kivo holds for the moment it reads again.
struct Spell {
    bool kivoHadRead = false; // kivo read the file in this run before the spell
    Values fileAtStart;
    enum class Choice { none, user, own } choice = Choice::none;
    bool flagWritten = false;
    bool recordWritten = false;
};

struct Model {
    Values file; // what the file holds, and must hold, whenever it can be read
    bool running = true;
    bool unreadable = false;
    bool kivoHasRead = true;
    // What kivo runs on.
    bool flag = false;
    std::optional<std::string> choice;
    Record record;
    std::optional<Spell> spell;

    void startSpell() {
        if (!spell) spell = Spell{kivoHasRead, file};
    }
    // The file reads again to a running kivo: what it changed meanwhile joins the file.
    void endSpell() {
        if (!spell) return;
        const auto& base = spell->fileAtStart;
        const bool read = spell->kivoHadRead;
        if (spell->flagWritten && flag != (read ? base.flag : std::nullopt).value_or(false)) file.flag = flag;
        const Record from = read ? base.record : Record();
        std::set<std::string> names;
        for (const auto& [name, value] : from) names.insert(name);
        for (const auto& [name, value] : record) names.insert(name);
        for (const auto& name : spell->recordWritten ? names : std::set<std::string>()) {
            auto before = from.find(name);
            auto now = record.find(name);
            const auto was = before == from.end() ? std::nullopt : std::optional(before->second);
            const auto is = now == record.end() ? std::nullopt : std::optional(now->second);
            if (was == is) continue;
            if (is)
                file.record[name] = *is;
            else
                file.record.erase(name);
        }
        if (spell->choice == Spell::Choice::user || (spell->choice == Spell::Choice::own && !file.choice))
            file.choice = choice;
        spell.reset();
        adoptFile();
    }
    void adoptFile() {
        kivoHasRead = true;
        flag = file.flag.value_or(false);
        choice = file.choice;
        record = file.record;
    }
    void launch() {
        running = true;
        if (unreadable) {
            kivoHasRead = false;
            flag = false;
            choice.reset();
            record.clear();
            startSpell();
            // The start-up writes.
            spell->flagWritten = spell->recordWritten = true;
        } else {
            adoptFile();
            // The start-up writes.
            file.flag = flag;
        }
    }
    void stop() {
        running = false;
        spell.reset(); // what waited in memory goes with the process
    }
};

struct Kivo {
    test::TempMachine machine;
    std::filesystem::path root;
    std::unique_ptr<UserDefaults> defaults;
    int launches = 0;
    // What kivo runs on.
    bool flag = false;
    std::optional<std::string> choice;
    Record record;

    Kivo() { launch(); }
    ~Kivo() { stop(); }

    std::filesystem::path file() const { return stateFile(machine.root(), "defaults/" + domain); }

    void readValues() {
        flag = defaults->boolean(flagKey).value_or(false);
        choice = defaults->string(choiceKey);
        record.clear();
        if (auto stored = defaults->object(recordKey); stored && stored->type() == DefaultValue::Type::dictionary)
            for (const auto& [name, value] : stored->asDictionary())
                if (value.type() == DefaultValue::Type::integer) record[name] = value.asInteger();
    }
    DefaultValue recordValue() const {
        DefaultValue::Dictionary dictionary;
        for (const auto& [name, value] : record) dictionary[name] = DefaultValue::integer(value);
        return DefaultValue::dictionary(std::move(dictionary));
    }
    // A new process: it reaches the same machine by a path of its own, so nothing of an earlier one's
    // memory is shared.
    void launch() {
        root =
            machine.root().parent_path() / (machine.root().filename().string() + "-run" + std::to_string(++launches));
        std::filesystem::create_directory_symlink(machine.root(), root);
        setenv("KIVO_PLATFORM_ROOT", root.c_str(), 1);
        defaults = std::make_unique<UserDefaults>(domain);
        defaults->registerDefaults({{flagKey, DefaultValue::boolean(false)}});
        readValues();
        defaults->set(flagKey, DefaultValue::boolean(flag));
        defaults->set(recordKey, recordValue());
    }
    void stop() {
        defaults.reset();
        std::error_code error;
        std::filesystem::remove(root, error);
        setenv("KIVO_PLATFORM_ROOT", machine.root().c_str(), 1);
    }
    // What the settings status does while kivo sits idle: the retry of a file that could not be read,
    // with everything that holds settings taking the file's values, and the watch for damage.
    void tick() {
        if (!defaults) return;
        if (defaults->health().unreadable) {
            if (defaults->reread()) readValues();
        } else {
            defaults->lookAtFile();
        }
        const auto health = defaults->health();
        if (health.unsaved || health.damaged) defaults->synchronize();
    }
    Values stored() const {
        Values values;
        const auto state = readState(machine.root(), "defaults/" + domain);
        auto value = [&](const std::string& key) -> std::optional<DefaultValue> {
            if (!state.contains(key)) return std::nullopt;
            return DefaultValue::fromJSON(state[key]);
        };
        if (auto flag = value(flagKey)) values.flag = flag->asBool();
        if (auto choice = value(choiceKey)) values.choice = choice->asString();
        if (auto other = value(otherKey)) values.other = other->asString();
        if (auto record = value(recordKey))
            for (const auto& [name, entry] : record->asDictionary()) values.record[name] = entry.asInteger();
        return values;
    }
    void otherProcessWrites(const std::string& key, const DefaultValue& value) {
        auto state = readState(machine.root(), "defaults/" + domain);
        state[key] = value.toJSON();
        updateState(machine.root(), "defaults/" + domain, [&](nlohmann::json& current) { current = state; });
    }
};

using Command = rc::state::Command<Model, Kivo>;

// Every command ends with kivo's idle tick, then the file must hold what the model says.
template <typename Derived> struct Step : Command {
    void run(const Model& model, Kivo& kivo) const final {
        static_cast<const Derived*>(this)->act(kivo);
        kivo.tick();
        auto expected = model;
        static_cast<const Derived*>(this)->apply(expected);
        const auto stored = kivo.stored();
        RC_ASSERT(stored == expected.file);
        if (expected.running) {
            RC_ASSERT(kivo.flag == expected.flag);
            RC_ASSERT(kivo.record == expected.record);
        }
    }
};

const std::vector<std::string> texts = {"a", "b", "c"};
const std::vector<std::string> names = {"A", "B", "C"};

struct UserChoosesText : Step<UserChoosesText> {
    std::string value = *rc::gen::elementOf(texts);
    UserChoosesText() = default;
    explicit UserChoosesText(std::string value) : value(std::move(value)) {}
    void checkPreconditions(const Model& model) const override { RC_PRE(model.running); }
    void apply(Model& model) const override {
        model.choice = value;
        if (model.spell)
            model.spell->choice = Spell::Choice::user;
        else
            model.file.choice = value;
    }
    void act(Kivo& kivo) const {
        kivo.choice = value;
        kivo.defaults->set(choiceKey, DefaultValue::string(value));
    }
    void show(std::ostream& out) const override { out << "the user chooses " << value; }
};

struct KivoChoosesText : Step<KivoChoosesText> {
    std::string value = *rc::gen::elementOf(texts);
    KivoChoosesText() = default;
    explicit KivoChoosesText(std::string value) : value(std::move(value)) {}
    void checkPreconditions(const Model& model) const override { RC_PRE(model.running); }
    void apply(Model& model) const override {
        model.choice = value;
        if (!model.spell)
            model.file.choice = value;
        else if (model.spell->choice == Spell::Choice::none)
            model.spell->choice = Spell::Choice::own;
    }
    void act(Kivo& kivo) const {
        kivo.choice = value;
        UserDefaults::OwnChoice own;
        kivo.defaults->set(choiceKey, DefaultValue::string(value));
    }
    void show(std::ostream& out) const override { out << "kivo chooses " << value << " by itself"; }
};

struct UserFlipsFlag : Step<UserFlipsFlag> {
    void checkPreconditions(const Model& model) const override { RC_PRE(model.running); }
    void apply(Model& model) const override {
        model.flag = !model.flag;
        if (model.spell)
            model.spell->flagWritten = true;
        else
            model.file.flag = model.flag;
    }
    void act(Kivo& kivo) const {
        kivo.flag = !kivo.flag;
        kivo.defaults->set(flagKey, DefaultValue::boolean(kivo.flag));
    }
    void show(std::ostream& out) const override { out << "the user flips the flag"; }
};

struct EntryAdded : Step<EntryAdded> {
    std::string name = *rc::gen::elementOf(names);
    std::int64_t value = *rc::gen::inRange<std::int64_t>(1, 4);
    EntryAdded() = default;
    EntryAdded(std::string name, std::int64_t value) : name(std::move(name)), value(value) {}
    void checkPreconditions(const Model& model) const override { RC_PRE(model.running); }
    void apply(Model& model) const override {
        model.record[name] = value;
        if (model.spell)
            model.spell->recordWritten = true;
        else
            model.file.record = model.record;
    }
    void act(Kivo& kivo) const {
        kivo.record[name] = value;
        kivo.defaults->set(recordKey, kivo.recordValue());
    }
    void show(std::ostream& out) const override { out << "kivo records " << name << ":" << value; }
};

struct EntryRemoved : Step<EntryRemoved> {
    std::string name = *rc::gen::elementOf(names);
    EntryRemoved() = default;
    explicit EntryRemoved(std::string name) : name(std::move(name)) {}
    void checkPreconditions(const Model& model) const override { RC_PRE(model.running && model.record.contains(name)); }
    void apply(Model& model) const override {
        model.record.erase(name);
        if (model.spell)
            model.spell->recordWritten = true;
        else
            model.file.record = model.record;
    }
    void act(Kivo& kivo) const {
        kivo.record.erase(name);
        kivo.defaults->set(recordKey, kivo.recordValue());
    }
    void show(std::ostream& out) const override { out << "kivo drops " << name << " from its record"; }
};

struct FileUnreadable : Step<FileUnreadable> {
    void checkPreconditions(const Model& model) const override { RC_PRE(!model.unreadable); }
    void apply(Model& model) const override {
        model.unreadable = true;
        if (model.running) model.startSpell();
    }
    void act(Kivo& kivo) const {
        setFileFault(kivo.machine.root(), {domain + ".json", FileOperation::read, EIO, std::nullopt});
    }
    void show(std::ostream& out) const override { out << "the file turns unreadable"; }
};

struct FileReadable : Step<FileReadable> {
    void checkPreconditions(const Model& model) const override { RC_PRE(model.unreadable); }
    void apply(Model& model) const override {
        model.unreadable = false;
        if (model.running) model.endSpell();
    }
    void act(Kivo& kivo) const { clearFileFaults(kivo.machine.root()); }
    void show(std::ostream& out) const override { out << "the file reads again"; }
};

struct FileDamaged : Step<FileDamaged> {
    void checkPreconditions(const Model& model) const override { RC_PRE(model.running && !model.unreadable); }
    void apply(Model&) const override {}
    void act(Kivo& kivo) const {
        std::ofstream(kivo.file(), std::ios::trunc) << "garbage{";
        testing::internal::CaptureStderr();
        kivo.tick(); // within seconds, without a read by kivo
        testing::internal::GetCapturedStderr();
        std::filesystem::remove(kivo.file().string() + ".damaged");
    }
    void show(std::ostream& out) const override { out << "the file is damaged while kivo runs"; }
};

struct FileDamagedAndRepaired : Step<FileDamagedAndRepaired> {
    void apply(Model&) const override {}
    void act(Kivo& kivo) const {
        const auto file = kivo.file();
        std::ifstream in(file);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        std::ofstream(file, std::ios::trunc) << "garbage{";
        std::ofstream(file, std::ios::trunc) << text;
    }
    void show(std::ostream& out) const override { out << "the file is damaged and repaired at once"; }
};

struct OtherProcessWrites : Step<OtherProcessWrites> {
    std::string key = *rc::gen::elementOf(std::vector<std::string>{flagKey, choiceKey, otherKey});
    std::string value = *rc::gen::elementOf(texts);
    bool flag = *rc::gen::arbitrary<bool>();
    OtherProcessWrites() = default;
    OtherProcessWrites(std::string key, bool flag) : key(std::move(key)), value(texts[0]), flag(flag) {}
    void checkPreconditions(const Model& model) const override { RC_PRE(!model.unreadable); }
    void apply(Model& model) const override {
        if (key == flagKey)
            model.file.flag = flag;
        else if (key == choiceKey)
            model.file.choice = value;
        else
            model.file.other = value;
    }
    void act(Kivo& kivo) const {
        kivo.otherProcessWrites(key, key == flagKey ? DefaultValue::boolean(flag) : DefaultValue::string(value));
    }
    void show(std::ostream& out) const override {
        out << "another process writes " << key << " = " << (key == flagKey ? (flag ? "true" : "false") : value);
    }
};

struct Quit : Step<Quit> {
    bool crash = *rc::gen::arbitrary<bool>();
    Quit() = default;
    explicit Quit(bool crash) : crash(crash) {}
    void checkPreconditions(const Model& model) const override { RC_PRE(model.running); }
    void apply(Model& model) const override { model.stop(); }
    void act(Kivo& kivo) const {
        if (!crash) kivo.defaults->synchronize();
        kivo.stop();
    }
    void show(std::ostream& out) const override { out << (crash ? "kivo crashes" : "kivo quits"); }
};

struct Launch : Step<Launch> {
    void checkPreconditions(const Model& model) const override { RC_PRE(!model.running); }
    void apply(Model& model) const override { model.launch(); }
    void act(Kivo& kivo) const {
        testing::internal::CaptureStderr();
        kivo.launch();
        testing::internal::GetCapturedStderr();
    }
    void show(std::ostream& out) const override { out << "kivo launches"; }
};

Model startingModel() {
    Model model;
    model.file.flag = false; // the first launch's start-up writes
    return model;
}

void runSequence(const std::vector<std::shared_ptr<const Command>>& commands) {
    Kivo kivo;
    rc::state::runAll(commands, startingModel(), kivo);
}

TEST(StoredValuesProperty, NoStoredValueIsLost) {
    test::checkProperty(
        [] {
            Kivo kivo;
            rc::state::check(
                startingModel(), kivo,
                rc::state::gen::execOneOfWithArgs<UserChoosesText, KivoChoosesText, UserFlipsFlag, EntryAdded,
                                                  EntryRemoved, FileUnreadable, FileReadable, FileDamaged,
                                                  FileDamagedAndRepaired, OtherProcessWrites, Quit, Launch>());
        },
        400, 30);
}

TEST(StoredValuesProperty, FaultsFoundBeforeHoldAsFixedSequences) {
    using Commands = std::vector<std::shared_ptr<const Command>>;
    auto make = [](auto command) -> std::shared_ptr<const Command> {
        return std::make_shared<decltype(command)>(std::move(command));
    };
    const std::vector<std::pair<const char*, Commands>> sequences = {
        {"a monitor kivo turned off, then a launch with the file unreadable",
         Commands{make(EntryAdded("A", 2)), make(Quit(false)), make(FileUnreadable()), make(Launch()),
                  make(FileReadable())}},
        {"a stored mouse setting, then a launch with the file unreadable",
         Commands{make(Quit(false)), make(OtherProcessWrites(flagKey, true)), make(FileUnreadable()), make(Launch()),
                  make(FileReadable())}},
        {"a file damaged while kivo sits idle, then a crash",
         Commands{make(UserChoosesText("b")), make(EntryAdded("B", 1)), make(FileDamaged()), make(Quit(true)),
                  make(Launch())}},
        {"a user's press while the file cannot be read", Commands{make(UserChoosesText("a")), make(FileUnreadable()),
                                                                  make(UserChoosesText("b")), make(FileReadable())}},
        {"kivo's own choice gives way, a later one over the user's change does not",
         Commands{make(UserChoosesText("a")), make(FileUnreadable()), make(KivoChoosesText("c")), make(FileReadable()),
                  make(FileUnreadable()), make(UserChoosesText("b")), make(KivoChoosesText("c")),
                  make(FileReadable())}},
        {"entries kivo never read stay", Commands{make(EntryAdded("A", 1)), make(Quit(true)), make(FileUnreadable()),
                                                  make(Launch()), make(EntryAdded("B", 2)), make(FileReadable())}},
    };
    for (const auto& [what, commands] : sequences) {
        SCOPED_TRACE(what);
        try {
            runSequence(commands);
        } catch (const rc::detail::CaseResult& result) {
            ADD_FAILURE() << result.description;
        }
    }
}

} // namespace
} // namespace kivo::platform

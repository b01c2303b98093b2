#pragma once

#include <nlohmann/json.hpp>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

namespace kivo::platform {

// A typed user-defaults value, as the platform's property lists distinguish them.
class DefaultValue {
  public:
    enum class Type { boolean, integer, real, float32, string, data, array, dictionary };
    using Bytes = std::vector<std::uint8_t>;
    using Array = std::vector<DefaultValue>;
    using Dictionary = std::map<std::string, DefaultValue>;

    DefaultValue() : value_(false) {}
    static DefaultValue boolean(bool value) { return DefaultValue(value); }
    static DefaultValue integer(std::int64_t value) { return DefaultValue(value); }
    static DefaultValue real(double value) { return DefaultValue(value); }
    static DefaultValue float32(float value) { return DefaultValue(value); }
    static DefaultValue string(std::string value) { return DefaultValue(std::move(value)); }
    static DefaultValue data(Bytes value) { return DefaultValue(std::move(value)); }
    static DefaultValue array(Array value) { return DefaultValue(std::move(value)); }
    static DefaultValue dictionary(Dictionary value) { return DefaultValue(std::move(value)); }

    Type type() const { return static_cast<Type>(value_.index()); }
    bool asBool() const { return std::get<bool>(value_); }
    std::int64_t asInteger() const { return std::get<std::int64_t>(value_); }
    double asDouble() const { return std::get<double>(value_); }
    float asFloat() const { return std::get<float>(value_); }
    const std::string& asString() const { return std::get<std::string>(value_); }
    const Bytes& asData() const { return std::get<Bytes>(value_); }
    const Array& asArray() const { return std::get<Array>(value_); }
    const Dictionary& asDictionary() const { return std::get<Dictionary>(value_); }
    // Any of the three number types as a double; nothing for other types.
    std::optional<double> number() const;

    bool operator==(const DefaultValue& other) const { return value_ == other.value_; }

    // Stored form: a one-key object naming the type, such as {"float": 1.5} or {"data": "0a1b"}.
    nlohmann::json toJSON() const;
    // Throws std::invalid_argument for a malformed stored value.
    static DefaultValue fromJSON(const nlohmann::json& json);
    // Readable form for kivo-sim: plain JSON with type names only where JSON cannot tell.
    std::string describe() const;

  private:
    template <typename T> explicit DefaultValue(T value) : value_(std::move(value)) {}
    std::variant<bool, std::int64_t, double, float, std::string, Bytes, Array, Dictionary> value_;
};

// The user defaults of one domain ("com.kivokit.app", "com.apple.dock", or the global domain
// "NSGlobalDomain"), kept in the machine's "defaults/<domain>.json". Reads of a wrong type give nothing.
// A damaged domain file (not a JSON object, or a folder in its place) reads as an empty domain when this
// process has read none of its values yet, and as the values it last read once it has: what is in use is
// never traded for defaults. The next write or synchronize() keeps the damaged file aside byte for byte
// (see keepAsideIfDamaged) and starts the domain afresh from those values.
//
// Nothing here throws for the file. A domain file that cannot be read (any error but damage: a link
// loop, a lock that cannot be taken, a fault) is never written over: reads give the last values this
// process read, or none, and writes stay in memory until reread() reads it. A write that fails stays in memory too, and
// reads in this process see it; every later write and synchronize() tries to store all that is held, and health() says
// what holds.
//
// One rule merges what kivo wrote while the file could not be read with what the file holds once it reads.
// Each key kivo writes keeps its base: the value kivo had in use for it when it first wrote it (the value it
// read, else the default registered for the key, else none). A key whose held value equals its base keeps
// the file's value; a key kivo changed takes kivo's value, unless its writer marked it as kivo's own choice
// (see OwnChoice); a dictionary, a list of records, a set, a positional list and a data blob that holds a
// JSON document merge entry by entry by the same rule (see mergeStored), so an entry kivo never touched stays
// as the file has it. Each key kivo writes has its kind declared in one table (see storedShapeOf), which the
// merge follows whatever the value looks like. A base lives until its change is stored or gives way, or until
// the key is written back to it while the file reads (a change taken back): that holds no change, so nothing of
// the key waits and its next change starts from what kivo then has in use. The file faults of the machine
// reach the domain file as a file named "<domain>.json" in "~/Library/Preferences".
class UserDefaults {
  public:
    explicit UserDefaults(std::string domain);

    // The application's own domain, named by its bundle (see applicationDomainName); "com.kivokit.app" is the
    // main build's.
    static UserDefaults& standard();
    static constexpr const char* applicationDomain = "com.kivokit.app";

    const std::string& domain() const { return domain_; }

    // The values kivo uses for these keys while the file holds none: the base of such a key written before
    // anything was read (see the merge rule above). For the whole process; reads do not return them.
    void registerDefaults(const std::map<std::string, DefaultValue>& values);
    // The value each entry of a key's dictionary (or of the dictionary its data blob holds) runs on while the
    // key holds no such entry, as a record per device does: the base of an entry kivo writes without having
    // read one, so only what kivo changed of it joins the file. Reads do not return it.
    void registerEntryDefault(const std::string& key, const nlohmann::json& entry);

    std::optional<DefaultValue> object(const std::string& key) const;
    // A Boolean, or a value that converts to one: a number (not zero is true) or a text such as "YES",
    // "no", "true", "F" or "1"; nothing for anything else.
    std::optional<bool> boolean(const std::string& key) const;
    std::optional<std::int64_t> integer(const std::string& key) const;
    // Double, Float or Integer values, as a double.
    std::optional<double> number(const std::string& key) const;
    std::optional<std::string> string(const std::string& key) const;
    std::optional<DefaultValue::Bytes> data(const std::string& key) const;
    std::map<std::string, DefaultValue> all() const;
    // The key's value as the domain file held it when it last read again after it could not be read (see reread):
    // nothing kivo wrote meanwhile is in it, stored since or not, so a decision kivo took without the file (whose
    // record a device's is) is taken again from what the file knew. Nothing before such a read, or for a key the
    // file did not hold.
    std::optional<DefaultValue> objectWhenReadAgain(const std::string& key) const;
    // Whether the domain file holds the key's value as this process shows it: no change of the key is held in
    // memory only (a write the file refused, a lock another process held), the domain was not emptied while
    // its file refused it, and the file read at the last look (not unreadable since, not found damaged while
    // in use). What the readers show may be a change a crash would lose; this says whether it would outlive
    // one. Looks at the file as any read does.
    bool fileHolds(const std::string& key) const;
    // The key's value as the domain file held it at the last read (else its registered default), whatever
    // change of it this process holds in memory: what another program that reads the file runs on. Looks
    // at the file as any read does.
    std::optional<DefaultValue> onRecord(const std::string& key) const;

    // Each returns true when the domain file holds the change (and everything held before it), false
    // when the change is kept in memory only.
    bool set(const std::string& key, const DefaultValue& value);
    bool remove(const std::string& key);
    // Empties the domain.
    bool removeAll();

    // Reads the domain file again when it could not be read (see reread), then stores what is held in
    // memory, and keeps a file damaged while in use aside for one holding the values in use; true when
    // nothing is held any more.
    bool synchronize();
    // A domain file that could not be read is not looked at again until this: reads give what this
    // process had, and writes wait. When it reads now, its values replace what this process held from
    // before, kivo's own choices made meanwhile give way to the file's values (see OwnChoice), and
    // every observer is told of each value that changed, on this thread, before this returns. True when
    // the file is readable.
    bool reread();
    // Reads the domain file when it changed since the last read, as any read does (the state store parses it
    // once per change): a file damaged meanwhile is found (see Health::damaged) without a read of a value,
    // and the values another process changed since they were last told (see observeReadChanges) are told,
    // on this thread, before this returns.
    void lookAtFile() const;
    // synchronize() for every domain of this machine whose file this process could not read, could not
    // write or found damaged while in use; true when none of them fails any more. `stillFailing`, when given,
    // gets each domain that does, with why.
    static bool synchronizeFailedDomains(std::vector<std::pair<std::string, std::string>>* stillFailing = nullptr);
    // Forgets what this process holds of every domain (the values read, the changes held), as a process
    // that ends does: for tests that start kivo again within one process.
    static void forgetMachineDomains();

    struct Health {
        // Why the domain file could not be read at the last read; nothing when it could.
        std::optional<std::string> unreadable;
        // Why held changes could not be stored at the last try; nothing when none are held.
        std::optional<std::string> unsaved;
        // Where this process last kept a damaged domain file aside.
        std::optional<std::filesystem::path> keptAside;
        // Whether the domain then started again from the values this process had read (it was damaged
        // while in use), rather than from none.
        bool keptValuesInMemory = false;
        // The file was found damaged after this process had read its values: they stay in use, and the
        // next write or synchronize() keeps the file aside and saves them.
        bool damaged = false;
        // While the file cannot be read: none of its values were ever read, so the defaults are in use.
        bool defaultsInUse = false;
        bool operator==(const Health&) const = default;
    };
    Health health() const;

    // Moves a damaged domain file aside to a sibling name that says so ("<file>.damaged", then
    // "<file>.damaged-2", ...; an earlier kept file is never replaced) and logs one line to standard
    // error saying where it went. Returns that place; nothing when the domain is sound or absent.
    std::optional<std::filesystem::path> keepAsideIfDamaged();

    // Marks the writes this thread makes while it lives as choices kivo made by itself from what it had,
    // not from the file (a matching of devices, a migration). The mark is per entry, as the merge tells
    // entries apart (a dictionary's names and a list's records by their identity, at any depth, inside a
    // blob that holds a document too; a plain value, a set or a positional list is one entry): an entry so
    // written while the file cannot be read gives way to the one the file holds once it reads, even when
    // kivo changed it, while the key's other entries keep what was changed otherwise. An own choice never
    // takes over an entry that holds a change made otherwise; a change made otherwise takes it over. A key that names
    // what another key chose (the chosen device's name beside its key, as the table of kinds declares it) written so
    // goes with kivo's choice of that key when the file's choice takes it over, also where the file names none.
    class OwnChoice {
      public:
        OwnChoice();
        ~OwnChoice();
        OwnChoice(const OwnChoice&) = delete;
        OwnChoice& operator=(const OwnChoice&) = delete;
        static bool active();
    };
    // Observes writes to this domain made by this process (through any UserDefaults object), and values
    // that changed without a write of this process (see observeReadChanges). The callback gets the key
    // and runs on the writing (or reading) thread, after the write.
    using Observer = std::function<void(const std::string& key)>;
    class Observation {
      public:
        Observation() = default;
        explicit Observation(std::shared_ptr<void> token) : token_(std::move(token)) {}
        void reset() { token_.reset(); }

      private:
        std::shared_ptr<void> token_;
    };
    [[nodiscard]] Observation observe(Observer observer);
    // Observes only values that changed without a write of this process: another process wrote the file
    // (or put one back that was set aside as damaged), or the domain file read again after it could not be
    // read, as if another process had written them. Whatever read or write of this process finds such a
    // document, the changes are told at the next lookAtFile(), reread() or synchronize(), with what this
    // process holds unstored still on top; those not told yet are told once. The callback gets every
    // changed key at once, on the thread of that call; none when the file read again changed nothing, for
    // what waited for it to read. For those who hold what they read.
    using ReadChangesObserver = std::function<void(const std::vector<std::string>& keys)>;
    [[nodiscard]] Observation observeReadChanges(ReadChangesObserver observer);
    // Observes every domain of every machine: told the domain's name when a read finds its file unreadable
    // (after it was readable) or damaged while its values are in use, on the reading thread.
    using FaultObserver = std::function<void(const std::string& domain)>;
    [[nodiscard]] static Observation observeFaults(FaultObserver observer);

  private:
    std::string domain_;
};

} // namespace kivo::platform

#pragma once

#include "common/AtomicFile.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kivo {

// Where a display's level was set: a monitor's own control (a built-in panel's, split with its overlay or
// not), or the overlay alone. A level means something only to the back-end it was set on: the overlay's
// neutral 1.0 is full brightness on a monitor's control, and a monitor's level would dim its picture twice
// on the overlay.
enum class BrightnessBackEnd { hardware, software };

// A level and the back-end it was set on.
struct RememberedLevel {
    double level = 1.0;
    BrightnessBackEnd backEnd = BrightnessBackEnd::hardware;
    bool operator==(const RememberedLevel&) const = default;
};

// The saved settings of one display. A field that is not set was never recorded, and applying the
// settings leaves that aspect of the display alone.
struct DisplaySettings {
    std::optional<double> brightness = std::nullopt;
    std::optional<std::int32_t> modeID = std::nullopt;
    std::optional<std::string> mirrorSourceKey = std::nullopt;
    std::optional<std::int64_t> originX = std::nullopt;
    std::optional<std::int64_t> originY = std::nullopt;
    std::optional<bool> isMain = std::nullopt;
    // The back-end `brightness` was set on; none in a file written before levels named theirs.
    std::optional<BrightnessBackEnd> brightnessBackEnd = std::nullopt;

    bool operator==(const DisplaySettings&) const = default;

    // These settings, with every field they lack taken from `other`; a level comes with its back-end.
    DisplaySettings filledFrom(const DisplaySettings& other) const;
    // Records the level with its back-end.
    void remember(const RememberedLevel& level) {
        brightness = level.level;
        brightnessBackEnd = level.backEnd;
    }
};

// The level remembered for a display and the back-end it was set on. A level without one (a file from
// before levels named their back-end) is a built-in panel's own, as a panel has no other; a monitor's may
// have been the overlay's or its hardware's, so it counts as none until a level is recorded again.
std::optional<RememberedLevel> rememberedLevel(const DisplaySettings& settings, bool builtIn);

// A named set of display settings. Kept and written back unchanged; nothing creates or applies one.
struct DisplayPreset {
    std::string id; // canonical upper-case UUID
    std::string name;
    std::map<std::string, DisplaySettings> displays;

    bool operator==(const DisplayPreset&) const = default;
};

// The content of "display-profiles.json": the last known settings of every display by identity key,
// and the presets.
struct DisplayProfileDocument {
    std::int64_t version = 1;
    std::map<std::string, DisplaySettings> lastKnown;
    std::vector<DisplayPreset> presets;

    bool operator==(const DisplayProfileDocument&) const = default;
};

inline constexpr const char* displayProfilesFileName = "display-profiles.json";

// A document that does not decode, or has another version; what() says why.
class DisplayProfilesError : public std::runtime_error {
  public:
    using std::runtime_error::runtime_error;
};

// Pretty-printed JSON with the keys of every object in sorted order; unset fields are left out.
std::string encodeDisplayProfiles(const DisplayProfileDocument& document);
// All or nothing; throws DisplayProfilesError. Unknown keys are ignored, a null field is not set.
DisplayProfileDocument decodeDisplayProfiles(std::string_view text);

// "display-profiles.json" in the application-support folder, computed once.
const std::filesystem::path& displayProfilesURL();

// No file: a new document. A file that exists but cannot be read throws the platform's FileError; one
// that does not decode, or has another version, throws DisplayProfilesError. `stamp`, when given,
// receives the stamp of the file read.
DisplayProfileDocument loadDisplayProfiles(const std::filesystem::path& path, FileStamp* stamp = nullptr);

struct DisplayProfilesLoad {
    DisplayProfileDocument document;
    std::optional<std::string> message;
    bool storageWritable = true;
    // The file exists but could not be read now; loading is tried again later.
    bool retryable = false;
    // The file the document came from; nothing when there was none.
    std::optional<FileStamp> file = std::nullopt;
};

// A random UUID in canonical upper-case form.
std::string makeUUID();

// Never fails. An unreadable file stays where it is, byte for byte (retryable); an undecodable one is
// moved aside under "display-profiles-unreadable-<UUID>.json", never over an existing file.
DisplayProfilesLoad loadDisplayProfilesRecovering(const std::filesystem::path& path,
                                                  const std::function<std::string()>& uuid = makeUUID);

// What the file held when a save or a look found it changed outside kivo, with kivo's own changes on top:
// from then on what kivo holds.
using DisplayProfilesAdopt = std::function<void(DisplayProfileDocument document)>;

// Written atomically with permissions 0600; throws the platform's FileError. Given the file as the store
// last read or wrote it (`known`), a file there that is not that one is read: a display profile document
// is merged with this one (what kivo changed since applies over it), written and handed to `adopt`;
// anything else is first moved aside under the unreadable name, which `keptAside` is told, and one that
// cannot be read is not written over.
void saveDisplayProfiles(const DisplayProfileDocument& document, const std::filesystem::path& path,
                         std::optional<FileStamp>* known = nullptr,
                         const std::function<void(const std::filesystem::path& aside)>& keptAside = {},
                         const std::function<std::string()>& uuid = makeUUID, const DisplayProfilesAdopt& adopt = {});

// A look at the file while kivo runs: one changed since the store last read or wrote it (`known`) that holds
// a display profile document is handed to `adopt` with what kivo changed since (`held`) on top, and `known`
// follows it. True when it reads as no display profile document: it was damaged behind kivo's back.
bool lookAtDisplayProfiles(const std::filesystem::path& path, std::optional<FileStamp>& known,
                           const std::function<DisplayProfileDocument()>& held, const DisplayProfilesAdopt& adopt);

// After a retried load: the loaded entries with every field memory recorded meanwhile taking precedence.
std::map<std::string, DisplaySettings> mergeLastKnown(const std::map<std::string, DisplaySettings>& loaded,
                                                      const std::map<std::string, DisplaySettings>& memory);

} // namespace kivo

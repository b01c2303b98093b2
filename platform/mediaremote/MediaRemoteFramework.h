#pragma once

// The entry points of the machine's private now-playing framework, a loadable module found at
// mediaRemoteFrameworkPath inside the machine. Callers look the functions up by name.
//
// The dispatch queue a caller hands over is a kivo::Scheduler; the framework calls every completion on
// that queue, later, never from within the call that asked.

#include "common/Scheduler.h"

#include <cstddef>
#include <cstdint>

extern "C" {

// Types of the values in the now-playing info dictionary.
enum KivoInfoValueType : int {
    kivoInfoString = 1,  // UTF-8 text in bytes/length
    kivoInfoData = 2,    // raw bytes in bytes/length
    kivoInfoNumber = 3,  // number
    kivoInfoBoolean = 4, // number, 0 or 1
};

// One entry of the info dictionary. Valid only while the completion runs.
struct KivoInfoValue {
    const char* key;
    int type;
    const unsigned char* bytes;
    std::size_t length;
    double number;
};

struct KivoInfoDictionary {
    const KivoInfoValue* values;
    std::size_t count;
};

typedef void (*KivoPIDCompletion)(void* context, std::int32_t pid);
typedef void (*KivoIsPlayingCompletion)(void* context, std::uint8_t playing);
// info is null when there is no info dictionary.
typedef void (*KivoInfoCompletion)(void* context, const KivoInfoDictionary* info);

typedef void (*KivoRegisterForNowPlayingNotificationsFunction)(kivo::Scheduler* queue);
typedef void (*KivoGetNowPlayingApplicationPIDFunction)(kivo::Scheduler* queue, KivoPIDCompletion completion,
                                                        void* context);
typedef void (*KivoGetNowPlayingApplicationIsPlayingFunction)(kivo::Scheduler* queue,
                                                              KivoIsPlayingCompletion completion, void* context);
typedef void (*KivoGetNowPlayingInfoFunction)(kivo::Scheduler* queue, KivoInfoCompletion completion, void* context);
}

namespace kivo::platform::mediaremote {

inline constexpr const char* registerForNotificationsName = "MRMediaRemoteRegisterForNowPlayingNotifications";
inline constexpr const char* getPIDName = "MRMediaRemoteGetNowPlayingApplicationPID";
inline constexpr const char* getIsPlayingName = "MRMediaRemoteGetNowPlayingApplicationIsPlaying";
inline constexpr const char* getInfoName = "MRMediaRemoteGetNowPlayingInfo";

inline constexpr const char* infoDidChangeNotification = "kMRMediaRemoteNowPlayingInfoDidChangeNotification";
inline constexpr const char* isPlayingDidChangeNotification =
    "kMRMediaRemoteNowPlayingApplicationIsPlayingDidChangeNotification";
inline constexpr const char* applicationDidChangeNotification =
    "kMRMediaRemoteNowPlayingApplicationDidChangeNotification";
inline constexpr const char* clientStateDidChangeNotification =
    "kMRMediaRemoteNowPlayingApplicationClientStateDidChange";

inline constexpr const char* titleKey = "kMRMediaRemoteNowPlayingInfoTitle";
inline constexpr const char* artistKey = "kMRMediaRemoteNowPlayingInfoArtist";
inline constexpr const char* albumKey = "kMRMediaRemoteNowPlayingInfoAlbum";
inline constexpr const char* artworkDataKey = "kMRMediaRemoteNowPlayingInfoArtworkData";
inline constexpr const char* artworkIdentifierKey = "kMRMediaRemoteNowPlayingInfoArtworkIdentifier";

} // namespace kivo::platform::mediaremote

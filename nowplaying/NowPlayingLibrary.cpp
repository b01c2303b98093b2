// The library's one export: turns the calling process into a now-playing reporter that writes JSON lines
// to standard output until its standard input closes.

#include "nowplaying/NowPlayingStream.h"

#include "platform/core/Paths.h"
#include "platform/core/RunLoop.h"
#include "platform/mediaremote/MediaRemoteFramework.h"
#include "platform/mediaremote/NotificationCenter.h"
#include "platform/services/NowPlaying.h"

#include <cerrno>
#include <chrono>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace kivo::nowplaying {
namespace {
namespace mediaremote = platform::mediaremote;

// Held while one line is written, so the process never ends in the middle of a line.
std::timed_mutex outputMutex;

// A reader that closes our input but stops reading our output would hold the writer forever; the
// process ends anyway after this long.
constexpr std::chrono::seconds lineFinishLimit{2};

void writeLine(const std::string& line) {
    std::lock_guard lock(outputMutex);
    std::string data = line + "\n";
    std::size_t written = 0;
    while (written < data.size()) {
        auto count = ::write(STDOUT_FILENO, data.data() + written, data.size() - written);
        if (count < 0 && errno == EINTR) continue;
        if (count <= 0) return;
        written += static_cast<std::size_t>(count);
    }
}

void watchStdin() {
    char buffer[64];
    for (;;) {
        auto count = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (count > 0) continue;
        if (count < 0 && errno == EINTR) continue;
        break;
    }
    // The lock is never released: no line starts after this point.
    (void)outputMutex.try_lock_for(lineFinishLimit);
    // _exit, not exit: the main thread and the framework's threads are still running and must not see
    // the process's objects destroyed under them.
    _exit(0);
}

template <typename Function> Function lookUp(void* framework, const char* name) {
    return reinterpret_cast<Function>(dlsym(framework, name));
}

// Completions of the framework are C callbacks with a context; each one owns its context.
template <typename Argument> struct Completion {
    std::function<void(Argument)> function;
    static void call(void* context, Argument argument) {
        std::unique_ptr<Completion> self(static_cast<Completion*>(context));
        self->function(argument);
    }
};

InfoDictionary dictionaryOf(const KivoInfoDictionary& info) {
    InfoDictionary dictionary;
    for (std::size_t i = 0; i < info.count; ++i) {
        const auto& value = info.values[i];
        if (!value.key) continue;
        InfoValue converted;
        switch (value.type) {
        case kivoInfoString: converted.type = InfoValue::Type::string; break;
        case kivoInfoData: converted.type = InfoValue::Type::data; break;
        case kivoInfoNumber: converted.type = InfoValue::Type::number; break;
        case kivoInfoBoolean: converted.type = InfoValue::Type::boolean; break;
        default: continue;
        }
        if (value.bytes) converted.bytes.assign(reinterpret_cast<const char*>(value.bytes), value.length);
        converted.number = value.number;
        dictionary[value.key] = std::move(converted);
    }
    return dictionary;
}

std::optional<MediaRemoteFunctions> loadMediaRemote() {
    std::string path;
    try {
        path = platform::resolvePlatformPath(platform::mediaRemoteFrameworkPath).string();
    } catch (const std::exception&) {
        return std::nullopt;
    }
    void* framework = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!framework) return std::nullopt;
    auto registerForNotifications =
        lookUp<KivoRegisterForNowPlayingNotificationsFunction>(framework, mediaremote::registerForNotificationsName);
    auto getPID = lookUp<KivoGetNowPlayingApplicationPIDFunction>(framework, mediaremote::getPIDName);
    auto getIsPlaying = lookUp<KivoGetNowPlayingApplicationIsPlayingFunction>(framework, mediaremote::getIsPlayingName);
    auto getInfo = lookUp<KivoGetNowPlayingInfoFunction>(framework, mediaremote::getInfoName);
    if (!registerForNotifications || !getPID || !getIsPlaying || !getInfo) return std::nullopt;

    MediaRemoteFunctions functions;
    functions.registerForNotifications = [registerForNotifications](Scheduler& queue) {
        registerForNotifications(&queue);
    };
    functions.getPID = [getPID](Scheduler& queue, std::function<void(std::int32_t)> done) {
        using C = Completion<std::int32_t>;
        getPID(&queue, &C::call, new C{std::move(done)});
    };
    functions.getIsPlaying = [getIsPlaying](Scheduler& queue, std::function<void(std::uint8_t)> done) {
        using C = Completion<std::uint8_t>;
        getIsPlaying(&queue, &C::call, new C{std::move(done)});
    };
    functions.getInfo = [getInfo](Scheduler& queue, std::function<void(const std::optional<InfoDictionary>&)> done) {
        using C = Completion<const KivoInfoDictionary*>;
        auto convert = [done = std::move(done)](const KivoInfoDictionary* info) {
            done(info ? std::optional<InfoDictionary>(dictionaryOf(*info)) : std::nullopt);
        };
        getInfo(&queue, &C::call, new C{std::move(convert)});
    };
    return functions;
}
} // namespace
} // namespace kivo::nowplaying

extern "C" __attribute__((visibility("default"))) void kivo_nowplaying_stream() {
    using namespace kivo::nowplaying;
    auto functions = loadMediaRemote();
    if (!functions) _exit(2);

    auto& mainQueue = kivo::platform::RunLoop::current();
    // Lives for the rest of the process, which this call never returns to.
    static auto* stream = new NowPlayingStream(mainQueue, std::move(*functions), writeLine);
    stream->registerForNotifications();
    for (const char* name : nowPlayingNotificationNames)
        kivo::platform::NotificationCenter::defaultCenter().addObserver(
            name, [](const std::string&) { stream->scheduleRefresh(); });
    std::thread(watchStdin).detach();
    stream->refresh();
    stream->startPolling();
    for (;;) {
        mainQueue.run();
        pause();
    }
}

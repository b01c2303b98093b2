/*
 * Runs the refresh cycle: each refresh chains the three framework queries, with every completion
 * starting the next one on the main queue. The last completion passes all three answers to the
 * emitter, which decides whether writeLine_ gets a line. Refreshes come from startPolling's
 * self-renewing timer and from scheduleRefresh. Completions capture this, so the stream must
 * outlive every pending query.
 */
#include "nowplaying/NowPlayingStream.h"

namespace kivo::nowplaying {

const std::array<const char*, 4> nowPlayingNotificationNames = {
    "kMRMediaRemoteNowPlayingInfoDidChangeNotification",
    "kMRMediaRemoteNowPlayingApplicationIsPlayingDidChangeNotification",
    "kMRMediaRemoteNowPlayingApplicationDidChangeNotification",
    "kMRMediaRemoteNowPlayingApplicationClientStateDidChange",
};

NowPlayingStream::NowPlayingStream(Scheduler& mainQueue, MediaRemoteFunctions functions,
                                   std::function<void(const std::string& line)> writeLine)
    : mainQueue_(mainQueue), functions_(std::move(functions)), writeLine_(std::move(writeLine)) {}

void NowPlayingStream::registerForNotifications() { functions_.registerForNotifications(mainQueue_); }

void NowPlayingStream::refresh() {
    functions_.getPID(mainQueue_, [this](std::int32_t pid) {
        functions_.getIsPlaying(mainQueue_, [this, pid](std::uint8_t playing) {
            // PID and playing state travel in the captures, so overlapping refreshes each pair
            // their own answers.
            functions_.getInfo(mainQueue_, [this, pid, playing](const std::optional<InfoDictionary>& info) {
                if (auto line = emitter_.emit(pid, playing, info)) writeLine_(*line);
            });
        });
    });
}

void NowPlayingStream::startPolling() {
    mainQueue_.postAfter(pollInterval, [this] { poll(); });
}

void NowPlayingStream::poll() {
    // Scheduled before the refresh so the ticks keep their pace however long a refresh takes.
    mainQueue_.postAfter(pollInterval, [this] { poll(); });
    refresh();
}

void NowPlayingStream::scheduleRefresh() {
    mainQueue_.post([this] { refresh(); });
}

} // namespace kivo::nowplaying

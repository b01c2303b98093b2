/*
 * Tests NowPlayingStream against a FakeMediaRemote on a VirtualScheduler. refresh asks for the
 * pid, then playing, then info, each only after the previous answer has arrived on the queue.
 * startPolling repeats the refresh every 2 seconds, and scheduleRefresh may be called from any
 * thread. The stream writes a line through its callback only when the state differs from the last
 * line.
 */
#include "nowplaying/NowPlayingStream.h"

#include "common/VirtualTime.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <thread>
#include <vector>

namespace kivo::nowplaying {
namespace {

// Answers like the framework: later, on the queue it is given, with the state at the time of the call.
struct FakeMediaRemote {
    std::int32_t pid = 0;
    std::uint8_t playing = 0;
    std::optional<InfoDictionary> info;
    // When not empty, each info request takes the next of these instead.
    std::deque<std::optional<InfoDictionary>> scriptedInfo;
    // Every request in order, by name, so tests can check both sequencing and counts.
    std::vector<std::string> calls;
    // Set when the stream registers, to show that notifications are tied to the same queue the
    // stream was given.
    Scheduler* registeredQueue = nullptr;

    MediaRemoteFunctions functions() {
        MediaRemoteFunctions f;
        f.registerForNotifications = [this](Scheduler& queue) { registeredQueue = &queue; };
        // The answer is captured when the call is made, so changes to the fake after a request do
        // not reach that request's answer.
        f.getPID = [this](Scheduler& queue, std::function<void(std::int32_t)> done) {
            calls.push_back("pid");
            queue.post([done, answer = pid] { done(answer); });
        };
        f.getIsPlaying = [this](Scheduler& queue, std::function<void(std::uint8_t)> done) {
            calls.push_back("playing");
            queue.post([done, answer = playing] { done(answer); });
        };
        f.getInfo = [this](Scheduler& queue, std::function<void(const std::optional<InfoDictionary>&)> done) {
            calls.push_back("info");
            auto answer = info;
            if (!scriptedInfo.empty()) {
                answer = scriptedInfo.front();
                scriptedInfo.pop_front();
            }
            queue.post([done, answer] { done(answer); });
        };
        return f;
    }
    // Counts info requests, which tells how many refreshes got as far as their last step.
    int infoRequests() const { return static_cast<int>(std::count(calls.begin(), calls.end(), "info")); }
};

InfoDictionary titled(const std::string& title) {
    return {{"kMRMediaRemoteNowPlayingInfoTitle", {InfoValue::Type::string, title, 0}}};
}

// The exact line for a record whose info holds only a title.
std::string lineFor(int pid, int playing, const std::string& title) {
    return "{\"pid\":" + std::to_string(pid) + ",\"playing\":" + std::to_string(playing) + ",\"title\":\"" + title +
           "\",\"artist\":\"\",\"album\":\"\",\"artworkKey\":\"\"}";
}

class NowPlayingStreamTest : public ::testing::Test {
  protected:
    VirtualScheduler queue;
    FakeMediaRemote framework;
    std::vector<std::string> lines;
    // Declared after queue and framework because it is built from them, and members initialize in
    // declaration order.
    NowPlayingStream stream{queue, framework.functions(), [this](const std::string& line) { lines.push_back(line); }};

    // Registers, refreshes once, starts the 2-second poll, then runs the queue so the first line
    // is written before the test goes on.
    void start() {
        stream.registerForNotifications();
        stream.refresh();
        stream.startPolling();
        queue.runUntilIdle();
    }
};

TEST_F(NowPlayingStreamTest, AsksInTurnForPIDPlayingAndInfoOnTheMainQueue) {
    stream.registerForNotifications();
    EXPECT_EQ(framework.registeredQueue, &queue);
    stream.refresh();
    // Each question waits for the answer to the one before.
    EXPECT_EQ(framework.calls, (std::vector<std::string>{"pid"}));
    queue.runUntilIdle();
    EXPECT_EQ(framework.calls, (std::vector<std::string>{"pid", "playing", "info"}));
    EXPECT_EQ(lines, (std::vector<std::string>{lineFor(0, 0, "")}));
}

// There is no request at 1.99 s, one at 2.0 s, and four more over the next 8 s, giving 6. The
// state never changes, so only one line is written.
TEST_F(NowPlayingStreamTest, PollsEveryTwoSecondsWithoutRepeatingLines) {
    framework.pid = 12;
    framework.playing = 1;
    framework.info = titled("Song");
    start();
    EXPECT_EQ(lines, (std::vector<std::string>{lineFor(12, 1, "Song")}));
    EXPECT_EQ(framework.infoRequests(), 1);

    queue.advance(Seconds(1.99));
    EXPECT_EQ(framework.infoRequests(), 1);
    queue.advance(Seconds(0.01));
    EXPECT_EQ(framework.infoRequests(), 2);
    queue.advance(Seconds(8.0));
    EXPECT_EQ(framework.infoRequests(), 6);
    EXPECT_EQ(lines.size(), 1u);
}

// The change at 0.5 s has no notification, so it waits for the poll at 2.0 s: at 1.9 s there is
// still one line.
TEST_F(NowPlayingStreamTest, AChangeWithoutANotificationShowsAtTheNextPoll) {
    framework.playing = 1;
    start();
    queue.advance(Seconds(0.5));
    framework.playing = 0;
    queue.advance(Seconds(1.4));
    EXPECT_EQ(lines.size(), 1u);
    queue.advance(Seconds(0.1));
    EXPECT_EQ(lines, (std::vector<std::string>{lineFor(0, 1, ""), lineFor(0, 0, "")}));
}

TEST_F(NowPlayingStreamTest, ANotificationFromAnyThreadRefreshesAtOnce) {
    start();
    framework.info = titled("Next");
    // Called from a different thread, the refresh only takes effect once the queue runs on this
    // one.
    std::thread poster([this] { stream.scheduleRefresh(); });
    poster.join();
    queue.runUntilIdle();
    EXPECT_EQ(lines, (std::vector<std::string>{lineFor(0, 0, ""), lineFor(0, 0, "Next")}));
    // An unchanged state after a notification writes nothing.
    stream.scheduleRefresh();
    queue.runUntilIdle();
    EXPECT_EQ(lines.size(), 2u);
}

// Both refreshes start before any answer. The scripted info gives them different answers in call
// order, and each writes its own line.
TEST_F(NowPlayingStreamTest, OverlappingRefreshesEachEmitWhatTheyWereAnswered) {
    framework.scriptedInfo = {titled("First"), titled("Second")};
    stream.refresh();
    stream.refresh();
    queue.runUntilIdle();
    EXPECT_EQ(lines, (std::vector<std::string>{lineFor(0, 0, "First"), lineFor(0, 0, "Second")}));
}

} // namespace
} // namespace kivo::nowplaying

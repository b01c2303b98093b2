// The library in a process of its own, as its readers run it: a host process that loads it, a machine
// driven through kivo-sim, lines read as they come.

#include "support/TestSupport.h"

#include "platform/core/Process.h"
#include "platform/services/NowPlaying.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kivo::test {
namespace {

using namespace std::chrono_literals;

// The host with its standard input held open by the test and its output read line by line.
class HostProcess {
  public:
    HostProcess() {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
        platform::SpawnRequest request;
        request.executable = KIVO_NOWPLAYING_HOST_PATH;
        request.arguments = {KIVO_NOWPLAYING_LIBRARY_PATH};
        request.stdinFd = in[0];
        request.stdoutFd = out[1];
        request.stderrFd = err[1];
        request.ownProcessGroup = true;
        pid_ = platform::spawnProcess(request);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        input_ = in[1];
        output_ = out[0];
        error_ = err[0];
    }
    ~HostProcess() {
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        for (int fd : {input_, output_, error_})
            if (fd >= 0) close(fd);
    }

    // The next whole line of standard output, or nothing when none comes within the limit.
    std::optional<std::string> readLine(std::chrono::milliseconds limit = hangBound) {
        auto deadline = std::chrono::steady_clock::now() + scaled(limit);
        for (;;) {
            if (auto end = buffer_.find('\n'); end != std::string::npos) {
                auto line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return line;
            }
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0 || !readSome(output_, buffer_, left)) return std::nullopt;
        }
    }

    void closeInput() {
        close(input_);
        input_ = -1;
    }

    // Waits for the end; the exit status, or nothing when the process is still running at the limit.
    std::optional<int> wait(std::chrono::milliseconds limit = hangBound) {
        bool ended = waitUntil(
            [&] {
                int status = 0;
                if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
                status_ = platform::exitStatusOf(status);
                return true;
            },
            limit);
        if (!ended) return std::nullopt;
        pid_ = -1;
        return status_;
    }

    // Waits until some output has arrived (it stays in the buffer).
    bool waitForOutput(std::chrono::milliseconds limit = hangBound) {
        return !buffer_.empty() || readSome(output_, buffer_, test::scaled(limit));
    }

    // What is left in the output stream until it ends, and the error stream once the process has ended.
    std::string restOfOutput() {
        while (readSome(output_, buffer_, test::scaled(hangBound))) {
        }
        return std::exchange(buffer_, std::string());
    }
    std::string errorOutput() {
        std::string text;
        while (readSome(error_, text, test::scaled(hangBound))) {
        }
        return text;
    }

  private:
    static bool readSome(int fd, std::string& into, std::chrono::milliseconds limit) {
        pollfd entry{fd, POLLIN, 0};
        if (poll(&entry, 1, static_cast<int>(limit.count())) <= 0) return false;
        char chunk[4096];
        auto count = read(fd, chunk, sizeof chunk);
        if (count <= 0) return false;
        into.append(chunk, static_cast<std::size_t>(count));
        return true;
    }

    pid_t pid_ = -1;
    int input_ = -1, output_ = -1, error_ = -1;
    int status_ = -1;
    std::string buffer_;
};

void sim(const std::vector<std::string>& arguments) {
    auto result = runSim(arguments);
    ASSERT_EQ(result.status, 0) << result.err;
}

// Lets the running library answer one more info request, so whatever it would write for the state
// as it is now has been written before the test goes on.
void waitForAnotherInfoRequest(std::int64_t after) {
    ASSERT_TRUE(waitUntil([&] { return platform::nowPlayingInfoRequests() > after; }));
}

TEST(NowPlayingProcess, StreamsEachChangeOnceAndEndsWhenInputCloses) {
    TempMachine machine;
    sim({"nowplaying", "set", "pid=501", "playing=1", "title=First", "artist=AC/DC", "album=Live", "artwork-id=cover",
         "artwork:data=fbff"});
    HostProcess host;
    EXPECT_EQ(
        host.readLine(),
        R"({"pid":501,"playing":1,"title":"First","artist":"AC\/DC","album":"Live","artworkKey":"cover-2","artwork":"+\/8="})");

    // A change that leaves every reported value as it was: the framework notifies, nothing is written.
    auto requests = platform::nowPlayingInfoRequests();
    sim({"nowplaying", "set", "title=First", "kMRMediaRemoteNowPlayingInfoElapsedTime:number=42"});
    waitForAnotherInfoRequest(requests);

    sim({"nowplaying", "set", "playing=0"});
    EXPECT_EQ(host.readLine(),
              R"({"pid":501,"playing":0,"title":"First","artist":"AC\/DC","album":"Live","artworkKey":"cover-2"})");

    // A poll of the unchanged state writes nothing either.
    requests = platform::nowPlayingInfoRequests();
    waitForAnotherInfoRequest(requests);

    // A new track with artwork of the same identifier and size gets the artwork again.
    sim({"nowplaying", "set", "title=Second", "artwork:data=0001"});
    EXPECT_EQ(
        host.readLine(),
        R"({"pid":501,"playing":0,"title":"Second","artist":"AC\/DC","album":"Live","artworkKey":"cover-2","artwork":"AAE="})");

    // Artwork without an identifier on the same track: a new key, sent once.
    sim({"nowplaying", "set", "-artwork-id", "artwork:data=616263"});
    EXPECT_EQ(
        host.readLine(),
        R"({"pid":501,"playing":0,"title":"Second","artist":"AC\/DC","album":"Live","artworkKey":"-3","artwork":"YWJj"})");

    // Wrong types read as absent; no dictionary at all reads as an empty one.
    sim({"nowplaying", "set", "title:number=7", "artwork:string=abc"});
    EXPECT_EQ(host.readLine(),
              R"({"pid":501,"playing":0,"title":"","artist":"AC\/DC","album":"Live","artworkKey":""})");
    sim({"nowplaying", "set", "info=none", "pid=0"});
    EXPECT_EQ(host.readLine(), R"({"pid":0,"playing":0,"title":"","artist":"","album":"","artworkKey":""})");

    host.closeInput();
    EXPECT_EQ(host.wait(), 0);
    EXPECT_EQ(host.restOfOutput(), "");
    EXPECT_EQ(host.errorOutput(), "");
}

std::string bigLine(const std::string& title, std::size_t groups) {
    // Bytes 0xfb 0xfb 0xfb encode as "+/v7".
    std::string line = R"({"pid":1,"playing":1,"title":")" + title + R"(","artist":"","album":"","artworkKey":"-)" +
                       std::to_string(groups * 3) + R"(","artwork":")";
    line.reserve(line.size() + groups * 5 + 2);
    for (std::size_t i = 0; i < groups; ++i) line += "+\\/v7";
    return line + "\"}";
}

TEST(NowPlayingProcess, ClosingInputWhileALineIsWrittenEndsAfterTheWholeLine) {
    TempMachine machine;
    TempFolder folder;
    // Artwork large enough that its line goes out in many pieces through the pipe.
    constexpr std::size_t groups = 1 << 18;
    auto artwork = folder.write("cover.bin", std::string(groups * 3, '\xfb'));
    sim({"nowplaying", "set", "pid=1", "playing=1", "title=Big", "artwork:file=" + artwork.string()});
    HostProcess host;
    // Compared by size and content so a failure does not print megabytes.
    auto first = host.readLine().value_or("");
    EXPECT_EQ(first.size(), bigLine("Big", groups).size());
    EXPECT_TRUE(first == bigLine("Big", groups));

    // A new track sends the artwork again; input closes once that line has begun.
    sim({"nowplaying", "set", "title=Bigger"});
    ASSERT_TRUE(host.waitForOutput());
    host.closeInput();
    auto rest = host.restOfOutput();
    EXPECT_EQ(rest.size(), bigLine("Bigger", groups).size() + 1);
    EXPECT_TRUE(rest == bigLine("Bigger", groups) + "\n");
    EXPECT_EQ(host.wait(), 0);
    EXPECT_EQ(host.errorOutput(), "");
}

TEST(NowPlayingProcess, AnUnusableFrameworkEndsWithStatusTwoAndNoOutput) {
    const std::vector<std::vector<std::string>> faults = {
        {"missing"},
        {"without", "MRMediaRemoteRegisterForNowPlayingNotifications"},
        {"without", "MRMediaRemoteGetNowPlayingApplicationPID"},
        {"without", "MRMediaRemoteGetNowPlayingApplicationIsPlaying"},
        {"without", "MRMediaRemoteGetNowPlayingInfo"},
    };
    TempMachine machine;
    sim({"nowplaying", "set", "pid=3", "playing=1", "title=Song"});
    for (const auto& fault : faults) {
        std::vector<std::string> arguments = {"nowplaying", "framework"};
        arguments.insert(arguments.end(), fault.begin(), fault.end());
        sim(arguments);
        ProcessOptions options;
        options.timeout = hangBound;
        auto result = runProcess(KIVO_NOWPLAYING_HOST_PATH, {KIVO_NOWPLAYING_LIBRARY_PATH}, options);
        EXPECT_EQ(result.status, 2) << fault.back();
        EXPECT_EQ(result.out, "") << fault.back();
        EXPECT_EQ(result.err, "") << fault.back();
    }
    // Back in place, the framework answers again.
    sim({"nowplaying", "framework", "present"});
    HostProcess host;
    EXPECT_EQ(host.readLine(), R"({"pid":3,"playing":1,"title":"Song","artist":"","album":"","artworkKey":""})");
    host.closeInput();
    EXPECT_EQ(host.wait(), 0);
}

TEST(NowPlayingProcess, TheLibraryExportsOnlyTheStreamFunction) {
    void* library = dlopen(KIVO_NOWPLAYING_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(library, nullptr) << dlerror();
    EXPECT_NE(dlsym(library, "kivo_nowplaying_stream"), nullptr);
    // Functions of the platform layer it is built with stay inside it.
    EXPECT_EQ(dlsym(library, "_ZN4kivo8platform11machineRootB5cxx11Ev"), nullptr);
    EXPECT_EQ(dlsym(library, "_ZN4kivo10nowplaying12base64EncodeB5cxx11ESt17basic_string_viewIcSt11char_traitsIcEE"),
              nullptr);
    dlclose(library);
}

} // namespace
} // namespace kivo::test

/*
 * Starts a tool from the bundle's resources, either directly or under a StandInParent, with one
 * pipe for each standard stream, then lets the test write to its input and read its output and
 * errors as they arrive. Reads go through readInto, which polls one descriptor against a scaled
 * deadline. Output read past the wanted text stays in outputBuffer_ for the next readOutput or
 * readLine. exitWithin reaps the tool and keeps its status; the destructor closes input, ends the
 * tool and closes the read ends.
 */
#include "support/ToolProcess.h"

#include "support/TestSupport.h"

#include "platform/core/Process.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <stdexcept>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <utility>

namespace kivo::test {
namespace {
// Appends what arrives on the descriptor until the text is there (when given), the stream ends or the
// limit passes.
void readInto(std::string& text, int fd, std::chrono::milliseconds limit, const std::string& until) {
    auto deadline = std::chrono::steady_clock::now() + scaled(limit);
    // A wanted text already in the buffer ends the loop before any read, so readLine returns a
    // line left from an earlier read without waiting.
    while (until.empty() || text.find(until) == std::string::npos) {
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd entry{fd, POLLIN, 0};
        int ready = poll(&entry, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        // Zero means the deadline passed; any other poll failure ends the read too.
        if (ready <= 0) break;
        char buffer[256];
        ssize_t n = read(fd, buffer, sizeof buffer);
        // Zero bytes means the tool closed its end of the stream.
        if (n <= 0) break;
        text.append(buffer, static_cast<std::size_t>(n));
    }
}
} // namespace

ToolProcess::ToolProcess(const std::string& tool, const std::vector<std::string>& arguments, Parent parent) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
    if (parent == Parent::standIn) {
        parent_ = std::make_unique<StandInParent>(toolPath(tool), arguments, in[0], out[1], err[1]);
        pid_ = parent_->childPid();
    } else {
        platform::SpawnRequest request;
        request.executable = toolPath(tool);
        request.arguments = arguments;
        request.stdinFd = in[0];
        request.stdoutFd = out[1];
        request.stderrFd = err[1];
        pid_ = platform::spawnProcess(request);
    }
    running_ = true;
    // The tool's ends are closed here so that closing input_ gives the tool end of file, and its
    // exit gives the readers end of stream.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    input_ = in[1];
    output_ = out[0];
    error_ = err[0];
    ::signal(SIGPIPE, SIG_IGN);
}

ToolProcess::~ToolProcess() {
    closeInput();
    if (parent_) {
        parent_.reset(); // ends the tool with it
    } else if (running_) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    close(output_);
    close(error_);
}

std::string ToolProcess::readOutput(const std::string& until, std::chrono::milliseconds limit) {
    readInto(outputBuffer_, output_, limit, until);
    // Returns everything buffered, including text after `until`, and empties the buffer.
    return std::exchange(outputBuffer_, std::string());
}

std::optional<std::string> ToolProcess::readLine(std::chrono::milliseconds limit) {
    readInto(outputBuffer_, output_, limit, "\n");
    auto end = outputBuffer_.find('\n');
    if (end == std::string::npos) return std::nullopt;
    auto line = outputBuffer_.substr(0, end);
    outputBuffer_.erase(0, end + 1);
    return line;
}

std::string ToolProcess::readErrors(std::chrono::milliseconds limit, const std::string& until) {
    std::string text;
    readInto(text, error_, limit, until);
    return text;
}

void ToolProcess::send(const std::string& text) {
    // A short write throws rather than retrying; with SIGPIPE ignored, writing to a tool that has
    // gone fails here instead of ending the test program.
    if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
        throw std::runtime_error("write to the tool failed");
}

void ToolProcess::closeInput() {
    if (input_ >= 0) close(input_);
    input_ = -1;
}

void ToolProcess::signal(int number) const {
    if (running_) kill(pid_, number);
}

std::optional<int> ToolProcess::exitWithin(std::chrono::milliseconds limit) {
    if (!running_) return status_;
    if (parent_) {
        status_ = parent_->childExitWithin(limit); // scaled there
    } else {
        waitUntil(
            [&] {
                int status = 0;
                // With WNOHANG, waitpid returns 0 while the tool still runs.
                if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
                status_ = platform::exitStatusOf(status);
                return true;
            },
            limit);
    }
    // Once a status is known, later calls return it without waiting and signal sends nothing.
    running_ = !status_;
    return status_;
}

} // namespace kivo::test

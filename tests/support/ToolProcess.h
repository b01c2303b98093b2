#pragma once

#include "support/TestSupport.h"

#include "platform/core/Machine.h"
#include "platform/core/Process.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <fcntl.h>
#include <fstream>
#include <poll.h>
#include <stdexcept>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace kivo::test {

// A long-running tool fed through a pipe on its standard input, as the application runs it.
class ToolProcess {
  public:
    ToolProcess(const std::string& tool, const std::vector<std::string>& arguments) {
        int in[2], out[2], err[2];
        if (pipe2(in, O_CLOEXEC) || pipe2(out, O_CLOEXEC) || pipe2(err, O_CLOEXEC)) throw std::runtime_error("pipe");
        platform::SpawnRequest request;
        request.executable = toolPath(tool);
        request.arguments = arguments;
        request.stdinFd = in[0];
        request.stdoutFd = out[1];
        request.stderrFd = err[1];
        pid_ = platform::spawnProcess(request);
        close(in[0]);
        close(out[1]);
        close(err[1]);
        input_ = in[1];
        output_ = out[0];
        error_ = err[0];
        ::signal(SIGPIPE, SIG_IGN);
    }
    ~ToolProcess() {
        closeInput();
        if (pid_ > 0) {
            kill(pid_, SIGKILL);
            waitpid(pid_, nullptr, 0);
        }
        close(output_);
        close(error_);
    }
    ToolProcess(const ToolProcess&) = delete;
    ToolProcess& operator=(const ToolProcess&) = delete;

    pid_t pid() const { return pid_; }

    // Reads standard output until the text arrived, the stream ended or the limit passed.
    std::string readOutput(const std::string& until, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
        return readWithin(output_, limit, until);
    }
    // Reads standard error the same way; without a text, until the stream ends or the limit passes.
    std::string readErrors(std::chrono::milliseconds limit, const std::string& until = {}) {
        return readWithin(error_, limit, until);
    }
    void send(const std::string& text) {
        if (write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
            throw std::runtime_error("write to the tool failed");
    }
    void closeInput() {
        if (input_ >= 0) close(input_);
        input_ = -1;
    }
    void signal(int number) const { kill(pid_, number); }
    std::optional<int> exitWithin(std::chrono::milliseconds limit) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        for (;;) {
            int status = 0;
            if (waitpid(pid_, &status, WNOHANG) == pid_) {
                pid_ = -1;
                return platform::exitStatusOf(status);
            }
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            usleep(10000);
        }
    }

  protected:
    // Reads until the end of the stream, the limit, or (when given) the text has arrived.
    static std::string readWithin(int fd, std::chrono::milliseconds limit, const std::string& until) {
        std::string text;
        auto deadline = std::chrono::steady_clock::now() + limit;
        while (until.empty() || text.find(until) == std::string::npos) {
            auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) break;
            pollfd p{fd, POLLIN, 0};
            if (poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
            char buffer[256];
            ssize_t n = read(fd, buffer, sizeof buffer);
            if (n <= 0) break;
            text.append(buffer, static_cast<std::size_t>(n));
        }
        return text;
    }

  private:
    pid_t pid_ = -1;
    int input_ = -1, output_ = -1, error_ = -1;
};

// The journal's events of one type, oldest first.
inline std::vector<nlohmann::json> journalEvents(const std::string& type) {
    std::vector<nlohmann::json> events;
    std::ifstream journal(platform::machineRoot() / "events.jsonl");
    for (std::string line; std::getline(journal, line);) {
        auto event = nlohmann::json::parse(line, nullptr, false);
        if (event.is_object() && event.value("type", std::string()) == type) events.push_back(event);
    }
    return events;
}

} // namespace kivo::test

#pragma once

#include "core/process/ChildProcess.h"

#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace kivo::test {

// One child a controller launched, as a test sees it: what it was asked to run, what the controller did
// with it, and the test's hands on what the child says and when it ends.
class FakeChild {
  public:
    ChildProcessOptions options;
    std::string input; // every byte written to standard input
    bool inputClosed = false;
    int terminateCalls = 0;
    bool released = false;     // the controller destroyed its ChildProcess
    bool delivering = true;    // false once the controller stopped its deliveries
    std::string errorTail;     // what errorTail() reports
    bool refusesInput = false; // writes fail, as to a child that closed its input

    // A line of standard output, delivered on the child's scheduler as the real one is.
    void emitLine(const std::string& line) {
        deliverOn_->post([this, line, handlers = handlers_] {
            if (!released && delivering && handlers.onLine) handlers.onLine(line);
        });
    }
    // The child ends with the status (its exit code, or the signal that ended it).
    void exit(int status) {
        status_ = status;
        deliverOn_->post([this, status, handlers = handlers_] {
            if (!released && delivering && handlers.onExit) handlers.onExit(status);
        });
    }
    std::optional<int> status() const { return status_; }

  private:
    friend class FakeChildProcessLauncher;
    ChildProcessHandlers handlers_;
    Scheduler* deliverOn_ = nullptr;
    std::optional<int> status_;
};

class FakeChildProcessLauncher final : public ChildProcessLauncher {
  public:
    // Every launch in order; the children stay here after the controller lets go of them.
    std::vector<std::shared_ptr<FakeChild>> children;
    // When set, the next launch throws it instead of starting anything.
    std::exception_ptr failNextLaunch;
    // Called with each child as it starts, before launch returns: what a child says at once (a ready
    // line) is scripted here.
    std::function<void(FakeChild&)> onLaunch;

    std::unique_ptr<ChildProcess> launch(const ChildProcessOptions& options, ChildProcessHandlers handlers,
                                         Scheduler& deliverOn) override {
        if (auto failure = std::exchange(failNextLaunch, nullptr)) std::rethrow_exception(failure);
        auto child = std::make_shared<FakeChild>();
        child->options = options;
        child->handlers_ = std::move(handlers);
        child->deliverOn_ = &deliverOn;
        children.push_back(child);
        if (onLaunch) onLaunch(*child);
        return std::make_unique<Process>(child, static_cast<pid_t>(90000 + children.size()));
    }

    FakeChild& last() { return *children.back(); }

  private:
    class Process final : public ChildProcess {
      public:
        Process(std::shared_ptr<FakeChild> child, pid_t pid) : child_(std::move(child)), pid_(pid) {}
        ~Process() override { child_->released = true; }
        pid_t pid() const override { return pid_; }
        bool writeInput(std::string_view bytes) override {
            if (child_->options.input != ChildStream::pipe || child_->inputClosed || child_->refusesInput ||
                child_->status())
                return false;
            child_->input.append(bytes);
            return true;
        }
        void closeInput() override { child_->inputClosed = true; }
        void terminate() override {
            if (!child_->status()) ++child_->terminateCalls;
        }
        std::optional<int> exitStatus() const override { return child_->status(); }
        std::string errorTail() const override { return child_->errorTail; }
        void stopDelivering() override { child_->delivering = false; }

      private:
        std::shared_ptr<FakeChild> child_;
        pid_t pid_;
    };
};

} // namespace kivo::test

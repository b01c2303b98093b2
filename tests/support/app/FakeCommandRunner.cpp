/*
 * Answers command runs from a script keyed by the exact path and argument list, and records each
 * call under one mutex before looking it up. The scripting helpers answer, fail, hang and respond
 * all wrap their behaviour in an Answer that takes the call, and store it through script, so a
 * later script for the same key replaces the earlier one. runChecked copies the matching Answer
 * while holding the lock and runs it only after releasing it. An answer that blocks, or calls back
 * into calls or locate, therefore cannot deadlock. helperToolRunner hands out callbacks bound to
 * this object, so the object must outlive the runner it returns.
 */
#include "support/app/FakeCommandRunner.h"

#include "core/process/CommandRunner.h"

#include <gtest/gtest.h>

#include <cmath>

namespace kivo::test {
namespace {

// Gives the path followed by each argument in single quotes, so /bin/ls with arguments -l and "a
// b" shows as /bin/ls '-l' 'a b'; empty or spaced arguments stay visible in failure messages.
std::string describe(const CommandCall& call) {
    std::string text = call.path;
    for (const auto& argument : call.arguments) text += " '" + argument + "'";
    return text;
}

} // namespace

void PrintTo(const CommandCall& call, std::ostream* out) {
    *out << describe(call);
    // The time-out is shown only when one was given, as its count of seconds.
    if (call.timeout) *out << " (time-out " << call.timeout->count() << " s)";
}

std::string FakeCommandRunner::toolPath(const std::string& name) { return "/bundle/Contents/Resources/" + name; }

void FakeCommandRunner::script(const std::string& path, std::vector<std::string> arguments, Answer answer) {
    std::lock_guard lock(mutex_);
    script_[{path, std::move(arguments)}] = std::move(answer);
}

void FakeCommandRunner::answer(const std::string& path, std::vector<std::string> arguments, std::string output) {
    script(path, std::move(arguments), [output = std::move(output)](const CommandCall&) { return output; });
}

void FakeCommandRunner::fail(const std::string& path, std::vector<std::string> arguments, std::string message) {
    script(path, std::move(arguments),
           [message = std::move(message)](const CommandCall&) -> std::string { throw CommandError::failed(message); });
}

void FakeCommandRunner::hang(const std::string& path, std::vector<std::string> arguments) {
    script(path, std::move(arguments), [](const CommandCall& call) -> std::string {
        // A zero or negative time-out counts as none, so a hang scripted for such a call fails the
        // test instead of blocking it.
        if (!call.timeout || call.timeout->count() <= 0) {
            ADD_FAILURE() << "A command that hangs was run without a time-out: " << describe(call);
            throw CommandError::failed("Command hung without a time-out.");
        }
        // The runner's own message: whole seconds, rounded down.
        auto seconds = static_cast<long long>(std::floor(call.timeout->count()));
        // A time-out of 2.9 seconds floors to 2, giving "Command timed out after 2 seconds."
        throw CommandError::failed("Command timed out after " + std::to_string(seconds) + " seconds.");
    });
}

void FakeCommandRunner::respond(const std::string& path, std::vector<std::string> arguments,
                                std::function<std::string()> answer) {
    script(path, std::move(arguments), [answer = std::move(answer)](const CommandCall&) { return answer(); });
}

void FakeCommandRunner::removeTool(const std::string& name) {
    std::lock_guard lock(mutex_);
    removedTools_.insert(name);
}

void FakeCommandRunner::clear() {
    std::lock_guard lock(mutex_);
    script_.clear();
    removedTools_.clear();
    calls_.clear();
}

std::string FakeCommandRunner::runChecked(const std::string& path, const std::vector<std::string>& arguments,
                                          std::optional<Seconds> timeout) {
    CommandCall call{path, arguments, timeout};
    Answer answer;
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(call);
        auto scripted = script_.find({path, arguments});
        // The Answer is copied rather than held by iterator, so it can run after the lock is
        // released even if another thread rescripts or clears in the meantime.
        if (scripted != script_.end()) answer = scripted->second;
    }
    if (!answer) {
        // ADD_FAILURE marks the test failed, while the throw still gives the caller the
        // CommandError a real failed run would give.
        ADD_FAILURE() << "Unscripted command: " << describe(call);
        throw CommandError::failed("Unscripted command: " + describe(call));
    }
    return answer(call);
}

std::optional<std::filesystem::path> FakeCommandRunner::locate(const std::string& name) const {
    std::lock_guard lock(mutex_);
    // A removed tool is hidden even if calls to it are scripted; any other name is found at
    // toolPath, whether or not it has a script.
    if (removedTools_.count(name)) return std::nullopt;
    return toolPath(name);
}

HelperToolRunner FakeCommandRunner::helperToolRunner() {
    return {[this](const std::string& name) { return locate(name); },
            [this](const std::string& path, const std::vector<std::string>& arguments, Seconds timeout) {
                return runChecked(path, arguments, timeout);
            }};
}

std::vector<CommandCall> FakeCommandRunner::calls() const {
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<std::vector<std::string>> FakeCommandRunner::argumentLists() const {
    std::vector<std::vector<std::string>> lists;
    // Works on a snapshot from calls(), so the lock is not held while the lists are built.
    for (const auto& call : calls()) lists.push_back(call.arguments);
    return lists;
}

} // namespace kivo::test

#pragma once

#include "common/Clock.h"
#include "core/process/HelperToolRunner.h"

#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace kivo::test {

struct CommandCall {
    std::string path;
    std::vector<std::string> arguments;
    std::optional<Seconds> timeout;
    bool operator==(const CommandCall&) const = default;
};

// How a failed expectation shows a call.
void PrintTo(const CommandCall& call, std::ostream* out);

// Stands in for the command runner and the tool locator. Each call is answered from a script keyed by
// its exact path and arguments, and every call is recorded in order, scripted or not. An unscripted
// call fails the test and throws, so a command the test did not expect is never silently answered.
// Safe to call from any thread; a scripted answer runs outside the runner's lock, so it may block.
class FakeCommandRunner {
  public:
    // Where locate finds a helper tool (a path that is never run for real).
    static std::string toolPath(const std::string& name);

    // Scripting a call again replaces its answer.
    // The call prints the output and succeeds.
    void answer(const std::string& path, std::vector<std::string> arguments, std::string output);
    // The call fails with a CommandError whose message is the one given.
    void fail(const std::string& path, std::vector<std::string> arguments, std::string message);
    // The call never ends by itself: it fails with the runner's time-out message for the time-out it was
    // given. Without a time-out it would hang the test, so that fails the test.
    void hang(const std::string& path, std::vector<std::string> arguments);
    // The call's answer is whatever the function returns or throws.
    void respond(const std::string& path, std::vector<std::string> arguments, std::function<std::string()> answer);
    // locate no longer finds the tool.
    void removeTool(const std::string& name);
    // Forgets the script, the removed tools and the calls.
    void clear();

    // runCommandChecked's contract: the output, or a CommandError.
    std::string runChecked(const std::string& path, const std::vector<std::string>& arguments,
                           std::optional<Seconds> timeout = std::nullopt);
    std::optional<std::filesystem::path> locate(const std::string& name) const;
    // The runner as the application's shell takes it; it calls back into this object.
    HelperToolRunner helperToolRunner();

    std::vector<CommandCall> calls() const;
    // The argument lists of the calls, in order.
    std::vector<std::vector<std::string>> argumentLists() const;

  private:
    using Key = std::pair<std::string, std::vector<std::string>>;
    using Answer = std::function<std::string(const CommandCall&)>;
    void script(const std::string& path, std::vector<std::string> arguments, Answer answer);

    mutable std::mutex mutex_;
    std::map<Key, Answer> script_;
    std::set<std::string> removedTools_;
    std::vector<CommandCall> calls_;
};

} // namespace kivo::test

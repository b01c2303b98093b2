#pragma once

#include "common/Scheduler.h"
#include "common/Timer.h"

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace kivo::platform {
class FileWatch;
}

namespace kivo {

// One piece of start-up work that reads a machine file, or asks a service that reads one.
struct StartUpStep {
    // How the step is known (in a log line and in its tests).
    std::string name;
    // The machine service whose file the step reads: "workspace" for "workspace.json".
    std::string file;
    // What the step does once the file reads.
    std::string does;
    // Does the work (at launch and each time it is done again); may leave part of it to a later turn.
    std::function<void()> run;
    // True while the last run met the file unreadable, so the work is still owed.
    std::function<bool()> owed;
};

// The one way start-up work that reads a machine file is done: each step is run when it is added (its
// launch) and, while it is owed, again each time its file turns readable after failing, without the user
// doing anything. A machine file that could not be read is the operating system failing; once it reads,
// the work is done as a launch that read it would have done it. A step whose later run (an activation,
// a change of setting) meets the file unreadable is owed again and done again the same way.
//
// The file is followed by change notification while a step owes it, and looked at every lookInterval
// as the fallback (a folder that cannot be watched, a change the notification missed). A step is run
// again only when its file reads and has changed since the step last ran, so a step that owes for as
// long as its file stays as it was is not run over and over. Main thread only.
class StartUpSteps {
  public:
    static constexpr Seconds lookInterval{1.0};

    StartUpSteps(Scheduler& main, std::filesystem::path machineRoot);
    ~StartUpSteps();
    StartUpSteps(const StartUpSteps&) = delete;
    StartUpSteps& operator=(const StartUpSteps&) = delete;

    // Registers the step and runs it: its launch.
    void add(StartUpStep step);

    // Every registered step, in the order they were added.
    std::vector<const StartUpStep*> steps() const;

    // Looks at the file of every owed step now (a notification or the fallback calls it).
    void look();

  private:
    // What tells a file apart from the one before it: device and inode, size, modification and status
    // change times, and the kind of file.
    using Identity = std::tuple<std::uint64_t, std::uint64_t, std::int64_t, std::int64_t, std::int64_t, unsigned>;
    std::optional<Identity> identityOf(const std::string& file) const;
    bool reads(const std::string& file) const;
    void watch(const std::string& file);

    struct Entry {
        StartUpStep step;
        // The file as it was when the step last ran; nothing when there was none.
        std::optional<Identity> ranWith;
    };

    Scheduler& main_;
    std::filesystem::path root_;
    std::vector<std::unique_ptr<Entry>> entries_;
    std::map<std::string, std::unique_ptr<platform::FileWatch>> watches_;
    RepeatingTimer timer_;
    bool looking_ = false;
};

} // namespace kivo

#include "core/base/StartUpSteps.h"

#include "platform/core/FileWatch.h"
#include "platform/core/StateStore.h"

#include <sys/stat.h>

namespace kivo {

StartUpSteps::StartUpSteps(Scheduler& main, std::filesystem::path machineRoot)
    : main_(main), root_(std::move(machineRoot)), timer_(main) {}

StartUpSteps::~StartUpSteps() {
    timer_.stop();
    watches_.clear();
}

void StartUpSteps::add(StartUpStep step) {
    auto& entry = *entries_.emplace_back(std::make_unique<Entry>(Entry{std::move(step), std::nullopt}));
    entry.ranWith = identityOf(entry.step.file);
    entry.step.run();
    if (!timer_.isRunning()) timer_.start(lookInterval, [this] { look(); });
}

std::vector<const StartUpStep*> StartUpSteps::steps() const {
    std::vector<const StartUpStep*> steps;
    for (const auto& entry : entries_) steps.push_back(&entry->step);
    return steps;
}

std::optional<StartUpSteps::Identity> StartUpSteps::identityOf(const std::string& file) const {
    struct stat status {};
    if (::lstat(platform::stateFile(root_, file).c_str(), &status) != 0) return std::nullopt;
    return Identity{static_cast<std::uint64_t>(status.st_dev),
                    static_cast<std::uint64_t>(status.st_ino),
                    static_cast<std::int64_t>(status.st_size),
                    static_cast<std::int64_t>(status.st_mtim.tv_sec) * 1000000000 + status.st_mtim.tv_nsec,
                    static_cast<std::int64_t>(status.st_ctim.tv_sec) * 1000000000 + status.st_ctim.tv_nsec,
                    static_cast<unsigned>(status.st_mode & S_IFMT)};
}

bool StartUpSteps::reads(const std::string& file) const {
    try {
        platform::readStateSnapshot(root_, file);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void StartUpSteps::watch(const std::string& file) {
    auto& watch = watches_[file];
    if (watch) {
        // A folder made (or made again) since is watched from now on.
        watch->rearm();
        return;
    }
    watch = std::make_unique<platform::FileWatch>(platform::stateFile(root_, file), main_, [this] { look(); });
}

void StartUpSteps::look() {
    // A step's run may end in a nested look (a dialog's loop): one look at a time.
    if (looking_) return;
    looking_ = true;
    // Steps may be added by a run: by index, over the steps there were when the look began.
    const std::size_t count = entries_.size();
    for (std::size_t i = 0; i < count; ++i) {
        auto& entry = *entries_[i];
        if (!entry.step.owed()) continue;
        watch(entry.step.file);
        // Looked at before it is read: a change between the two is seen at the next look.
        const auto identity = identityOf(entry.step.file);
        if (identity == entry.ranWith || !reads(entry.step.file)) continue;
        entry.ranWith = identity;
        entry.step.run();
    }
    looking_ = false;
}

} // namespace kivo

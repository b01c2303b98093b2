// One spell without a picture while kivo holds the built-in panel off: whether the panel was brought back
// (or tried) in it, how many tries failed, the back-off before the next one and the warning said meanwhile.
// The episode begins with the first try and ends when the panel is back or another display shows a
// picture; nothing of it outlives that, nor the run.
#pragma once

#include "common/Clock.h"
#include "common/Scheduler.h"
#include "common/Timer.h"

#include <functional>
#include <string>

namespace kivo {

class BuiltInRestoreEpisode {
  public:
    // `retry`: decide again on fresh readings once a back-off has passed. `changed`: the warning changed.
    BuiltInRestoreEpisode(Scheduler& main, std::function<void()> retry, std::function<void()> changed)
        : retryTimer_(main), retry_(std::move(retry)), changed_(std::move(changed)) {}

    // Tried in this spell: not again until it ends or the back-off after a failed try has passed.
    bool tried() const { return tried_; }
    void markTried() { tried_ = true; }
    int failures() const { return failures_; }
    // The try failed: the next one after a back-off that grows with each failure, said until the end.
    void failed(const std::string& error);
    // The panel is back, or another picture is: no more tries, and no warning.
    void end();
    const std::string& warning() const { return warning_; }

  private:
    void setWarning(std::string text);

    bool tried_ = false;
    int failures_ = 0;
    std::string warning_;
    OneShotTimer retryTimer_;
    std::function<void()> retry_;
    std::function<void()> changed_;
};

} // namespace kivo

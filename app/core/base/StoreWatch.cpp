#include "core/base/StoreWatch.h"

namespace kivo {

void StoreWatch::start(const std::filesystem::path& file, std::function<void()> look) {
    stop();
    look_ = std::move(look);
    notification_ = std::make_unique<platform::FileWatch>(file, main_, [this] { look_(); });
    timer_.start(storeWatchInterval, [this] {
        // A folder made (or made again) since is watched from now on.
        notification_->rearm();
        look_();
    });
}

void StoreWatch::stop() {
    timer_.stop();
    notification_.reset();
}

} // namespace kivo

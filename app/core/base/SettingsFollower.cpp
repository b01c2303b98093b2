#include "core/base/SettingsFollower.h"

#include <algorithm>
#include <memory>
#include <thread>

namespace kivo {

namespace {
struct Follower {
    std::set<std::string> keys;
    std::function<void()> reload;
};

struct Following {
    std::shared_ptr<Follower> follower;
    platform::UserDefaults::Observation observation;
};
} // namespace

platform::UserDefaults::Observation followSettingsFile(platform::UserDefaults& defaults, Scheduler& main,
                                                       std::set<std::string> keys, std::function<void()> reload) {
    auto following = std::make_shared<Following>();
    following->follower = std::make_shared<Follower>(Follower{std::move(keys), std::move(reload)});
    std::weak_ptr<Follower> weak = following->follower;
    // The file is read again on the main thread, where the follower was made: the reload runs there and
    // then, before anything else on that thread can act on the values from before. From another thread it
    // is posted.
    following->observation = defaults.observeReadChanges(
        [weak, main = &main, thread = std::this_thread::get_id()](const std::vector<std::string>& changed) {
            auto follower = weak.lock();
            if (!follower) return;
            if (!follower->keys.empty() && std::none_of(changed.begin(), changed.end(), [&](const std::string& key) {
                    return follower->keys.contains(key);
                }))
                return;
            if (std::this_thread::get_id() == thread) return follower->reload();
            main->post([weak] {
                if (auto follower = weak.lock()) follower->reload();
            });
        });
    return platform::UserDefaults::Observation(following);
}

} // namespace kivo

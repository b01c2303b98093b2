#include "platform/mediaremote/NotificationCenter.h"

#include <memory>
#include <vector>

namespace kivo::platform {

NotificationCenter& NotificationCenter::defaultCenter() {
    // Never destroyed: observers may be posted to while the process ends.
    static auto* center = new NotificationCenter;
    return *center;
}

int NotificationCenter::addObserver(const std::string& name, Block block) {
    std::lock_guard lock(mutex_);
    int token = nextToken_++;
    observers_.emplace(token, Observer{name, std::make_shared<Block>(std::move(block))});
    return token;
}

void NotificationCenter::removeObserver(int token) {
    std::lock_guard lock(mutex_);
    observers_.erase(token);
}

void NotificationCenter::post(const std::string& name) {
    std::vector<std::shared_ptr<Block>> blocks;
    {
        std::lock_guard lock(mutex_);
        for (const auto& [token, observer] : observers_)
            if (observer.name == name) blocks.push_back(observer.block);
    }
    // Outside the lock, so a block may add or remove observers.
    for (const auto& block : blocks) (*block)(name);
}

} // namespace kivo::platform

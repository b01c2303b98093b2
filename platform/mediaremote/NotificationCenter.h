#pragma once

#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>

namespace kivo::platform {

// The process's default notification centre: observers by notification name, any sender, no queue. A
// block runs on the thread that posts the notification.
//
// It lives in a shared library of its own so that every module loaded into a process (the now-playing
// library, the framework that posts) reaches the one centre of that process.
class NotificationCenter {
  public:
    using Block = std::function<void(const std::string& name)>;

    static NotificationCenter& defaultCenter();

    // Returns a token for removeObserver.
    int addObserver(const std::string& name, Block block);
    void removeObserver(int token);
    void post(const std::string& name);

  private:
    struct Observer {
        std::string name;
        std::shared_ptr<Block> block;
    };
    std::mutex mutex_;
    std::map<int, Observer> observers_;
    int nextToken_ = 1;
};

} // namespace kivo::platform

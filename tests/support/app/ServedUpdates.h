#pragma once

#include "common/VirtualTimeEnvironment.h"
#include "core/services/UpdateController.h"
#include "platform/services/Bundle.h"
#include "platform/services/UserDefaults.h"
#include "support/TestSupport.h"

#include <nlohmann/json.hpp>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kivo::test {

// A public key that decodes to 32 bytes; nothing is installed from these feeds, so no signature is checked.
inline const std::string someUpdateKey = "9N0hyjYXn/f8qOWuPRQLwrUo5pWsoPOwKcRHGLv8zuE=";

// The information file of kivo 1.0 (build "1") whose updates read the given feed.
inline std::string infoWithUpdates(const std::string& feedURL) {
    return nlohmann::json{{"CFBundleIdentifier", "com.kivokit.app"},
                          {"CFBundleShortVersionString", "1.0"},
                          {"CFBundleVersion", "1"},
                          {updateFeedURLKey, feedURL},
                          {updatePublicKeyKey, someUpdateKey}}
        .dump();
}

// A feed naming a release of the given build and display version; its archive is never fetched.
inline std::string feedOf(const std::string& version, const std::string& displayVersion) {
    return nlohmann::json{{"version", version},
                          {"displayVersion", displayVersion},
                          {"bundleIdentifier", "com.kivokit.app"},
                          {"url", "https://updates.example/kivo.tar.gz"},
                          {"size", 10},
                          {"signature", "c2ln"}}
        .dump();
}

// The updater's windows as the events they show ("found 2.1", "up to date", an error's text). A found
// window stays open until the test answers through pending.
class HeldUpdateWindows : public UpdateUserDriver {
  public:
    explicit HeldUpdateWindows(std::vector<std::string>& events) : events_(events) {}
    void showUpdateFound(const UpdateItem& item, std::function<void(bool)> reply) override {
        events_.push_back("found " + item.displayVersion);
        pending = std::move(reply);
    }
    void showUpdateNotFound() override { events_.push_back("up to date"); }
    void showUpdaterError(const std::string& message) override { events_.push_back(message); }

    std::function<void(bool install)> pending;

  private:
    std::vector<std::string>& events_;
};

// kivo 1.0 with updates on: the real updater, on the test's virtual time, reading a feed the test serves
// from memory.
class ServedUpdates {
  public:
    explicit ServedUpdates(VirtualTimeEnvironment& time) : time_(time) {}

    // A controller whose first published values are in.
    std::unique_ptr<UpdateController> makeController() {
        auto controller = std::make_unique<UpdateController>(UpdateEnvironment{
            .main = time_.main(),
            .background = time_.background(),
            .defaults = platform::UserDefaults::standard(),
            .bundle = bundle_,
            .userDriver = &windows,
            .willInstallUpdate = {},
            .relaunch = {},
            .fetch =
                [this](const std::string&, std::uint64_t) {
                    ++reads;
                    return feed;
                },
        });
        time_.runUntilIdle();
        return controller;
    }

    // What the next read of the feed gives; nothing: the read fails.
    std::optional<std::string> feed = feedOf("1", "1.0");
    int reads = 0;
    std::vector<std::string> events;
    HeldUpdateWindows windows{events};

  private:
    VirtualTimeEnvironment& time_;
    TempFolder folder_;
    // "kivo.app", from its information file's path.
    platform::Bundle bundle_{
        folder_.write("kivo.app/Contents/Info.json", infoWithUpdates("https://updates.example/kivo/feed.json"))
            .parent_path()
            .parent_path()};
};

} // namespace kivo::test

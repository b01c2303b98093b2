#include "Sim.h"

#include "platform/core/Journal.h"
#include "platform/core/Machine.h"

#include <nlohmann/json.hpp>

#include <iostream>
#include <poll.h>
#include <sys/inotify.h>
#include <unistd.h>

namespace kivo::sim {
namespace {

void print(const std::vector<platform::JournalEvent>& events) {
    for (const auto& event : events) {
        nlohmann::ordered_json line = {
            {"type", event.type}, {"data", event.data}, {"pid", event.pid}, {"time", event.time}};
        std::cout << line.dump() << "\n";
    }
    std::cout.flush();
}

// Prints the journal, one JSON object per line, and with --follow keeps printing what is appended until
// it is stopped.
int events(const std::vector<std::string>& arguments) {
    std::string prefix;
    bool follow = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        if (arguments[i] == "--follow") {
            follow = true;
        } else if (arguments[i] == "--type" && i + 1 < arguments.size()) {
            prefix = arguments[++i];
        } else {
            throw UsageError("events takes [--type PREFIX] [--follow]");
        }
    }
    auto root = platform::machineRoot();
    platform::JournalPosition position;
    if (!follow) {
        print(platform::readJournalAdvancing(root, position, prefix));
        return std::cout ? 0 : 1;
    }

    // A journal that cannot be read is said once and read again at the next change; following ends only
    // when nobody reads the output any more.
    std::string reported;
    auto readOn = [&] {
        try {
            print(platform::readJournalAdvancing(root, position, prefix));
            reported.clear();
        } catch (const platform::MachineError& error) {
            if (reported != error.what()) std::cerr << "kivo-sim: " << error.what() << std::endl;
            reported = error.what();
        }
        return static_cast<bool>(std::cout);
    };
    int watch = inotify_init1(IN_CLOEXEC);
    if (watch >= 0) inotify_add_watch(watch, root.c_str(), IN_MODIFY | IN_CREATE | IN_MOVED_TO);
    while (readOn()) {
        // Without inotify the journal is read every half second.
        pollfd ready{watch, POLLIN, 0};
        if (watch >= 0 && poll(&ready, 1, 500) > 0) {
            char buffer[4096];
            [[maybe_unused]] auto drained = read(watch, buffer, sizeof buffer);
        } else if (watch < 0) {
            usleep(500 * 1000);
        }
    }
    return 1;
}

const bool registered = [] {
    registerVerb({"events",
                  "  events [--type PREFIX] [--follow]   print the event journal, one JSON line per event;\n"
                  "                            --follow keeps printing new events until stopped",
                  events});
    return true;
}();
} // namespace
} // namespace kivo::sim

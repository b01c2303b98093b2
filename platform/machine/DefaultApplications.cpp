#include "platform/machine/DefaultMachine.h"

#include "platform/core/StateStore.h"

#include <filesystem>

namespace kivo::platform {

// Three ordinary applications with windows on both displays and Dock icons, and the Dock's own process (which sends the
// quit event when "Quit" is chosen in an icon's menu). The first application is frontmost.
void writeDefaultApplications(const std::filesystem::path& root, bool empty) {
    updateState(root, "workspace", [&](nlohmann::json& state) {
        state["applications"] = nlohmann::json::array();
        state["windows"] = nlohmann::json::array();
        if (empty) return;
        auto app = [](int pid, const char* identifier, const char* name, const char* policy, bool active) {
            return nlohmann::json{{"pid", pid},
                                  {"bundleIdentifier", identifier},
                                  {"name", name},
                                  {"bundlePath", std::string("/Applications/") + name + ".app"},
                                  {"activationPolicy", policy},
                                  {"hidden", false},
                                  {"active", active},
                                  {"dockIcon", std::string(policy) == "regular"},
                                  {"simulated", true}};
        };
        state["applications"] = {
            app(40101, "com.example.notes", "Notes", "regular", true),
            app(40102, "com.example.browser", "Browser", "regular", false),
            app(40103, "com.apple.finder", "Finder", "regular", false),
            app(40090, "com.apple.dock", "Dock", "prohibited", false),
        };
        state["applications"][3]["bundlePath"] = "/System/Library/CoreServices/Dock.app";
        state["applications"][2]["bundlePath"] = "/System/Library/CoreServices/Finder.app";
        auto window = [](unsigned number, int owner, const char* ownerName, const char* title, double x, double y) {
            return nlohmann::json{{"number", number}, {"ownerPid", owner}, {"ownerName", ownerName}, {"title", title},
                                  {"layer", 0},       {"alpha", 1.0},      {"onScreen", true},       {"x", x},
                                  {"y", y},           {"width", 900.0},    {"height", 600.0}};
        };
        // Front to back; the last two sit on the external display, which starts at x 1512. Notes also
        // has a fixed-size dialog behind its main window.
        auto dialog = window(205, 40101, "Notes", "Export", 400, 300);
        dialog.update({{"width", 420.0}, {"height", 180.0}, {"subrole", "AXDialog"}, {"resizable", false}});
        state["windows"] = {
            window(201, 40101, "Notes", "Shopping list", 120, 90),
            window(202, 40102, "Browser", "Start Page", 200, 140),
            window(203, 40103, "Finder", "Documents", 60, 60),
            dialog,
            window(204, 40102, "Browser", "Downloads", 1800, 200),
            window(206, 40103, "Finder", "Pictures", 2400, 600),
        };
    });
}

} // namespace kivo::platform

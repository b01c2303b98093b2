/*
 * Writes the input-device and keyboard-layout state of a fresh machine through two separate
 * updateState calls, one on the "hid" document and one on the "input-sources" document. The "hid"
 * document always gets its fault switches, system parameters, next registry id and a devices
 * array, which is filled with four devices only when the machine is not empty. The "input-sources"
 * update is outside the empty check, so two enabled, selectable layouts and a current selection
 * are written in both cases.
 */
#include "platform/machine/DefaultMachine.h"

#include "platform/core/StateStore.h"

#include <filesystem>

namespace kivo::platform {

// The keyboards, the mouse, the trackpad and the input sources of a fresh machine. An empty machine has no devices but
// keeps its keyboard layouts: a system always has at least one.
void writeDefaultKeyboardsAndInputSources(const std::filesystem::path& root, bool empty) {
    // Each key here is assigned whole, so running this on a folder that already has state replaces
    // these fields instead of adding to them.
    updateState(root, "hid", [&](nlohmann::json& state) {
        // Larger than every registryID given to the default devices below (the highest is
        // 4294968350), so an id handed out from here cannot collide with one of them.
        state["nextRegistryID"] = 4294968400ull;
        // Every fault switch starts off.
        state["faults"] = {{"registry", false},
                           {"managerOpen", false},
                           {"eventSystemClient", false},
                           {"serviceList", false},
                           {"hidSystem", false}};
        state["systemParameters"] = {{"HIDUseLinearScalingMouseAcceleration", true}};
        // Reset before the empty check, so an empty machine still has a "devices" key, holding an
        // empty array rather than nothing.
        state["devices"] = nlohmann::json::array();
        if (empty) return;
        // Turns page/usage pairs into the objects DeviceUsagePairs holds. For example, {{1, 6},
        // {12, 1}} becomes [{"DeviceUsagePage":1,"DeviceUsage":6},
        // {"DeviceUsagePage":12,"DeviceUsage":1}].
        auto pairs = [](std::initializer_list<std::pair<int, int>> list) {
            auto array = nlohmann::json::array();
            for (auto [page, usage] : list) array.push_back({{"DeviceUsagePage", page}, {"DeviceUsage", usage}});
            return array;
        };
        // Devices are pushed in rising registryID order: built-in keyboard, external keyboard,
        // mouse, trackpad.
        state["devices"].push_back({{"registryID", 4294968101ull},
                                    {"properties",
                                     {{"Product", "Built-in Keyboard"},
                                      {"Manufacturer", "Kivo Labs"},
                                      {"VendorID", 7504},
                                      {"ProductID", 833},
                                      {"LocationID", 0},
                                      {"Transport", "SPI"},
                                      {"Built-In", true},
                                      {"PrimaryUsagePage", 1},
                                      {"PrimaryUsage", 6},
                                      {"DeviceUsagePairs", pairs({{1, 6}, {12, 1}})}}}});
        // Unlike the built-in keyboard, this one has a SerialNumber, a Bluetooth transport and no
        // "Built-In" key.
        state["devices"].push_back({{"registryID", 4294968202ull},
                                    {"properties",
                                     {{"Product", "Compact Keyboard"},
                                      {"Manufacturer", "Northwind Input"},
                                      {"VendorID", 9176},
                                      {"ProductID", 4097},
                                      {"SerialNumber", "CK2041-7731"},
                                      {"LocationID", 0},
                                      {"Transport", "Bluetooth"},
                                      {"PrimaryUsagePage", 1},
                                      {"PrimaryUsage", 6},
                                      {"DeviceUsagePairs", pairs({{1, 6}, {12, 1}})}}}});
        // The only USB device, and the only one with a non-zero LocationID.
        state["devices"].push_back({{"registryID", 4294968303ull},
                                    {"properties",
                                     {{"Product", "Travel Mouse"},
                                      {"Manufacturer", "Northwind Input"},
                                      {"VendorID", 9176},
                                      {"ProductID", 8210},
                                      {"LocationID", 338690048},
                                      {"Transport", "USB"},
                                      {"PrimaryUsagePage", 1},
                                      {"PrimaryUsage", 2},
                                      {"DeviceUsagePairs", pairs({{1, 2}, {1, 1}})},
                                      {"HIDPointerAccelerationType", "HIDMouseAcceleration"},
                                      // 0.6875 in 16.16 fixed point; 400 dots per inch, also 16.16.
                                      {"HIDMouseAcceleration", 45056},
                                      {"HIDPointerResolution", 26214400}}}});
        // Shares its acceleration and resolution values with the mouse, but names the trackpad
        // acceleration type and key instead of the mouse ones.
        state["devices"].push_back({{"registryID", 4294968350ull},
                                    {"properties",
                                     {{"Product", "Built-in Trackpad"},
                                      {"Manufacturer", "Kivo Labs"},
                                      {"VendorID", 7504},
                                      {"ProductID", 834},
                                      {"LocationID", 0},
                                      {"Transport", "SPI"},
                                      {"Built-In", true},
                                      {"PrimaryUsagePage", 1},
                                      {"PrimaryUsage", 2},
                                      {"DeviceUsagePairs", pairs({{1, 2}, {1, 1}})},
                                      {"HIDPointerAccelerationType", "HIDTrackpadAcceleration"},
                                      {"HIDTrackpadAcceleration", 45056},
                                      {"HIDPointerResolution", 26214400}}}});
    });
    // The empty return above only leaves the "hid" lambda, so this runs for an empty machine too.
    updateState(root, "input-sources", [&](nlohmann::json& state) {
        state["faults"] = {{"list", false}, {"select", false}};
        state["sources"] = nlohmann::json::array({{{"id", "kivo.keylayout.US"},
                                                   {"name", "U.S."},
                                                   {"category", "keyboard"},
                                                   {"enabled", true},
                                                   {"selectable", true}},
                                                  {{"id", "kivo.keylayout.German"},
                                                   {"name", "German"},
                                                   {"category", "keyboard"},
                                                   {"enabled", true},
                                                   {"selectable", true}}});
        // Names the id of the first source in the list above, so the current selection is always
        // one of the listed layouts.
        state["current"] = "kivo.keylayout.US";
    });
}

} // namespace kivo::platform

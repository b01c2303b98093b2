// The one table of what each key kivo keeps in user defaults holds, as the merge treats it. A key kivo
// writes is declared here with the shape it writes; the merge takes the kind from here and never from the
// value (a list of sectors that happens to be ascending is still a list by position).
#include "platform/services/StoredMerge.h"

#include "platform/services/DomainErrors.h"

namespace kivo::platform {
namespace {

using Shape = StoredShape;
using Table = std::map<std::string, std::map<std::string, StoredShape>>;

// A shortcut as kivo stores it: its key code, its modifiers and the label it shows.
Shape shortcut() {
    return Shape::fieldsOf({{"keyCode", Shape::number()}, {"modifiers", Shape::number()}, {"label", Shape::text()}});
}

Shape mouseEnhancements() {
    return Shape::fieldsOf({{"pointerEnabled", Shape::flag()},
                            {"pointerSpeed", Shape::number()},
                            {"smoothScrollEnabled", Shape::flag()},
                            {"scrollDuration", Shape::number()},
                            {"scrollAcceleration", Shape::number()},
                            {"scrollBrake", Shape::number()},
                            {"turboLeftClick", Shape::flag()},
                            {"turboRightClick", Shape::flag()},
                            {"turboInterval", Shape::number()},
                            {"turboRandom", Shape::flag()},
                            {"turboIntervalMax", Shape::number()},
                            {"turboPaused", Shape::flag()},
                            {"turboToggleShortcut", shortcut()},
                            {"turboToggleButton", Shape::number()}});
}

const Table& table() {
    static const Table shapes = [] {
        const auto flag = Shape::flag(), number = Shape::number(), text = Shape::text(), set = Shape::set();
        // Display and device keys -> an integer (a display ID, an input, a power reading, an original value).
        const auto integers = Shape::dictionaryOf(number);
        Table table;
        table["com.kivokit.app"] = {
            // Settings of the pages.
            {"appearance", text},
            {"theme", text},
            {"glassOpacity", number},
            {"interfaceSoundsEnabled", flag},
            {"kivoSoundVolume", number},
            {"permissionSetupDeclined", flag},
            {"permissionsSigningRequirement", text},
            {"KIVOAutomaticallyChecksForUpdates", flag},
            {"KIVOUpdateFeedURL", text},
            {"KIVOUpdatePublicKey", text},
            // Displays.
            {"keepAwakeDuration", number},
            {"keepAwakePlusDuration", number},
            {"KIVOOwnsClosedDisplaySleepOverride", flag},
            {"KIVODisabledDisplayIDs", set},
            {"KIVOBrightnessDisabledDisplays", set},
            {"KIVODDCPowerMonitors", set},
            {"KIVODDCPowerReadings", integers},
            {"KIVODisabledExternalDisplays", integers},
            {"KIVODisabledExternalTwins", integers},
            {"KIVOInputsBeforeKivo", integers},
            {"KIVODisplayNames", Shape::dictionaryOf(text)},
            // Windows.
            {"windowManagementEnabled", flag},
            {"windowThrowModifierMask", number},
            {"windowDockClickMode", text},
            // The action of each of the eight sectors, by position.
            {"windowThrowSectors", Shape::positionsOf(text)},
            {"windowActionShortcuts", Shape::documentOf(Shape::dictionaryOf(shortcut()))},
            {"windowActionDisabledShortcuts", set},
            // Keyboard.
            {"keyboardAutomationEnabled", flag},
            {"keyboardAutomationDisconnectedSource", text},
            {"keyboardAutomationConnectedSource", text},
            {"keyboardAutomationSwitchMode", text},
            {"keyboardAutomationSelectedDevice", text},
            {"keyboardAutomationSelectedDeviceName", Shape::nameOf("keyboardAutomationSelectedDevice")},
            // Mouse.
            {"selectedMouseDeviceID", text},
            {"selectedMouseDeviceName", Shape::nameOf("selectedMouseDeviceID")},
            {"invertMouseScroll", flag},
            {"mouseAccelerationDisabled", flag},
            {"migratedMouseAccelerationV2", flag},
            {"mouseAccelerationOriginals", integers},
            {"mousePointerResolutionOriginals", integers},
            {"mouseEnhancementsByDevice", Shape::documentOf(Shape::dictionaryOf(mouseEnhancements()))},
            // By device key, a mouse's enhancements before the changes made once the settings read but before the
            // profile file did.
            {"mouseEnhancementsBeforeMarksRead", Shape::documentOf(Shape::dictionaryOf(mouseEnhancements()))},
            // The remembered mice, each with the keys it was known by, in their order.
            {"mouseMemory",
             Shape::documentOf(Shape::fieldsOf(
                 {{"entries", Shape::recordsOf(Shape::fieldsOf(
                                  {{"id", text}, {"name", text}, {"keys", Shape::positionsOf(text)}}))}}))},
            {"mouseConnectedBeside",
             Shape::documentOf(Shape::fieldsOf({{"boot", text}, {"beside", Shape::dictionaryOf(set)}}))},
            {"mouseProfileMigrations", Shape::documentOf(Shape::recordsOf(Shape::fieldsOf(
                                           {{"id", text}, {"from", text}, {"to", text}, {"replace", flag}})))},
        };
        // The copy of the sleep override's record that a damaged settings file cannot take with it.
        table["com.kivokit.app.sleep"] = {{"KIVOOwnsClosedDisplaySleepOverride", flag}};
        // The Dock's settings kivo changes on its Windows page.
        table["com.apple.dock"] = {{"autohide", flag}, {"autohide-delay", number}, {"autohide-time-modifier", number}};
        return table;
    }();
    return shapes;
}

} // namespace

const StoredShape* storedShapeOf(const std::string& domain, const std::string& key) {
    const auto& shapes = table();
    // The application's domain and its sleep record's are named by the bundle the process runs as.
    const auto application = applicationDomainName();
    auto keys = shapes.find(domain == application              ? std::string("com.kivokit.app")
                            : domain == application + ".sleep" ? std::string("com.kivokit.app.sleep")
                                                               : domain);
    if (keys == shapes.end()) return nullptr;
    auto shape = keys->second.find(key);
    return shape == keys->second.end() ? nullptr : &shape->second;
}

std::map<std::string, std::vector<std::string>> storedShapeKeys() {
    std::map<std::string, std::vector<std::string>> keys;
    for (const auto& [domain, shapes] : table())
        for (const auto& [key, shape] : shapes) keys[domain].push_back(key);
    return keys;
}

} // namespace kivo::platform

#include "core/input/HIDDeviceMonitor.h"

#include "platform/services/Hid.h"

namespace kivo {
namespace {

// A service counts when its primary usage is the one watched, and also when it reports none or
// something that is not a number: such a service may be any kind of device.
bool counts(const nlohmann::json& properties, std::int64_t usage) {
    if (!properties.is_object()) return true;
    auto value = properties.find("PrimaryUsage");
    if (value == properties.end() || !value->is_number()) return true;
    return platform::integerProperty(properties, "PrimaryUsage") == usage;
}

} // namespace

HIDDeviceMonitor::HIDDeviceMonitor(std::int64_t usage, Scheduler& scheduler)
    : pendingChange_(scheduler), usage_(usage),
      // Only events appended from now on are seen, so what is connected already is never reported.
      subscription_(platform::subscribeJournal("hid.device.", scheduler,
                                               [this](const platform::JournalEvent& event) { handle(event); })) {}

void HIDDeviceMonitor::handle(const platform::JournalEvent& event) {
    if (event.type != platform::hidDeviceAddedEvent && event.type != platform::hidDeviceRemovedEvent) return;
    auto properties = event.data.is_object() ? event.data.value("properties", nlohmann::json()) : nlohmann::json();
    if (counts(properties, usage_)) scheduleChange();
}

void HIDDeviceMonitor::scheduleChange() {
    pendingChange_.start(debounce, [this] {
        if (onChange) onChange();
    });
}

} // namespace kivo

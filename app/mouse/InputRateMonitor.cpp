/*
 * Measures how many movement events per second the chosen mouse's services produce. start installs
 * a listen-only tap on the main run loop whose callback counts events from the registry IDs, plus
 * a repeating timer that turns the count into a rate for onSample; stop removes both and reports
 * zero. The alive flag keeps a tap callback that outlives the monitor from touching it.
 */
#include "mouse/InputRateMonitor.h"

#include <algorithm>
#include <cmath>

namespace kivo {

using platform::InputEventType;

InputRateMonitor::InputRateMonitor(Scheduler& main, std::function<bool()> listenPreflight)
    : main_(main), listenPreflight_(std::move(listenPreflight)), timer_(main),
      lastSampleTime_(main.clock().uptime().count()) {}

InputRateMonitor::~InputRateMonitor() {
    *alive_ = false;
    timer_.stop();
    if (port_) port_->invalidate();
}

void InputRateMonitor::start(std::set<std::uint64_t> ids) {
    // The IDs are replaced even while running, so a running monitor counts the new services
    // without a new tap.
    registryIDs = std::move(ids);
    if (port_) return;
    // Without listen access no tap is made and the monitor stays stopped.
    if (listenPreflight_ && !listenPreflight_()) return;
    std::weak_ptr<bool> alive = alive_;
    auto tap = platform::EventTap::create(
        platform::eventMaskBit(InputEventType::mouseMoved) | platform::eventMaskBit(InputEventType::leftMouseDragged) |
            platform::eventMaskBit(InputEventType::rightMouseDragged) |
            platform::eventMaskBit(InputEventType::otherMouseDragged),
        [this, alive](const platform::InputEvent& event) -> std::optional<platform::InputEvent> {
            // The tap runs on the main run loop, the monitor's own thread.
            if (auto living = alive.lock(); living && *living) handleEvent(event);
            return std::nullopt;
        },
        platform::TapPlacement::tail, platform::TapMode::listenOnly);
    if (!tap) return;
    // On failure the tap is discarded and port_ stays empty, so a later start tries again.
    if (!tap->createRunLoopSource()) {
        tap->invalidate();
        return;
    }
    port_ = std::move(tap);
    // Reset so the first rate covers only the time since the tap went live.
    lastSampleTime_ = main_.clock().uptime().count();
    port_->addToRunLoop(main_);
    port_->setEnabled(true);
    timer_.start(sampleInterval, [this] { takeSample(); });
}

void InputRateMonitor::stop() {
    timer_.stop();
    if (port_) {
        port_->removeFromRunLoop();
        port_->invalidate();
        port_.reset();
    }
    // Reporting 0 brings the shown rate down at once rather than at the next sample.
    count = 0;
    if (onSample) onSample(0);
}

void InputRateMonitor::handleEvent(const platform::InputEvent& event) {
    // Tap-disabled notices are not movement and are not counted.
    if (event.type == InputEventType::tapDisabledByTimeout || event.type == InputEventType::tapDisabledByUserInput)
        return;
    if (event.senderID != 0 && registryIDs.contains(event.senderID)) ++count;
}

void InputRateMonitor::takeSample() {
    double now = main_.clock().uptime().count();
    double elapsed = now - lastSampleTime_;
    // Elapsed time is floored at 0.01 s to avoid dividing by zero; 30 events over 0.5 s give 60.
    int rate = static_cast<int>(std::round(count / std::max(elapsed, 0.01)));
    count = 0;
    lastSampleTime_ = now;
    if (onSample) onSample(rate);
    // A tap the system disabled is switched back on at each sample.
    if (port_ && !port_->isEnabled()) port_->setEnabled(true);
}

} // namespace kivo

/*
 * Keeps one full-screen overlay window over a display and republishes it on every apply: up to
 * level 1 the window's dim alpha is 1 minus the level, above 1 a multiply-composited
 * extended-range view is cleared to the level. The window is built on the first apply that finds a
 * screen, then only moved and republished.
 */
#include "XDRHelper.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace kivo::overlay {

XDRHelper::XDRHelper(std::uint32_t displayID, double level, XDRSystem& system)
    : displayID_(displayID), requestedLevel_(level), system_(system) {}

bool XDRHelper::apply(double level) {
    // Kept while no screen shows the display (it mirrors another), so the next placement shows it.
    requestedLevel_ = level;
    auto screen = system_.screenOf(displayID_);
    // No screen means nothing is published; the level stays stored for refresh.
    if (!screen) return false;
    double maxEDR = system_.maximumPotentialEDR(displayID_);
    double effective = xdrEffectiveLevel(level, maxEDR);

    if (window_) {
        window_->x = screen->x;
        window_->y = screen->y;
        window_->width = screen->width;
        window_->height = screen->height;
        if (effective > 1.0) {
            // The moved window is still published with its previous dim and boost state.
            if (!makeEDRView(effective)) {
                system_.publishWindow(*window_);
                return false;
            }
            window_->dimAlpha = 0.0;
        } else {
            // Level exactly 1 lands here with alpha 0 and the boost view hidden and paused.
            window_->dimAlpha = 1.0 - effective;
            if (window_->boost) {
                window_->boost->paused = true;
                window_->boost->hidden = true;
            }
        }
        system_.publishWindow(*window_);
        return true;
    }

    platform::OverlayWindow window;
    window.displayID = displayID_;
    window.x = screen->x;
    window.y = screen->y;
    window.width = screen->width;
    window.height = screen->height;
    window.level = windowLevel;
    window.collectionBehavior = windowCollectionBehavior;
    window.ignoresMouseEvents = true;
    window.sharedOnScreenCapture = true; // unlike the colour tool's window, this one is not excluded
    window.dimAlpha = effective < 1.0 ? 1.0 - effective : 0.0;
    // Stays hidden until any needed boost view exists, so a failed first boost publishes an
    // invisible window.
    window.visible = false;
    window_ = window;
    if (effective > 1.0 && !makeEDRView(effective)) {
        system_.publishWindow(*window_);
        return false;
    }
    window_->visible = true;
    system_.publishWindow(*window_);
    return true;
}

bool XDRHelper::makeEDRView(double effectiveLevel) {
    if (!window_) return false;
    // The view is created once and reused; only creation needs a graphics device.
    if (!window_->boost) {
        if (!system_.graphicsDeviceAvailable()) return false;
        platform::OverlayBoostView view;
        view.compositingFilter = "multiply";
        view.framesPerSecond = framesPerSecond;
        view.extendedDynamicRange = true;
        window_->boost = view;
    }
    window_->boost->clearColor = {effectiveLevel, effectiveLevel, effectiveLevel, 1.0};
    window_->boost->hidden = false;
    window_->boost->paused = false;
    return true;
}

// Examples: 0 gives 0.01; 2.5 on a screen with maxEDR 1.6 gives 1.6; maxEDR 0.8 is raised to 1, so
// 2.5 gives 1.
double xdrEffectiveLevel(double requested, double maxEDR) {
    double floor = requested <= xdrLowestLevel ? xdrLowestLevel : requested;
    return std::min(std::max(maxEDR, 1.0), floor);
}

std::string probeLine(const std::vector<EDRScreen>& screens) {
    auto records = nlohmann::json::array();
    // Yields a JSON array such as [{"displayId":1,"maxEDR":2.0}], and "[]" for no screens.
    for (const auto& screen : screens) records.push_back({{"displayId", screen.displayID}, {"maxEDR", screen.maxEDR}});
    return records.dump();
}

} // namespace kivo::overlay

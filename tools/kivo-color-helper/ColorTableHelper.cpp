/*
 * Dims or boosts one display by writing its gamma tables as a baseline scaled by the requested
 * level. For levels above 1 it also keeps a one-point extended-dynamic-range window on the
 * display's screen. setLevel takes a new level, refresh reapplies it once the display is back or
 * after another writer changed the tables, and finish restores the baseline and hides the window.
 * baseline_ holds the tables scaled from and applied_ the tables last written over them.
 * lastWrite_ keeps the pair from the last successful write, so tables this helper wrote are not
 * taken as a new baseline.
 */
#include "ColorTableHelper.h"

#include "ColorLevels.h"

namespace kivo::overlay {

ColorTableHelper::ColorTableHelper(std::uint32_t displayID, double level, ColorTableSystem& system)
    : displayID_(displayID), requestedLevel_(level), system_(system) {}

platform::GammaTables ColorTableHelper::baselineFrom(const platform::GammaTables& shown) const {
    // If the display still shows the last write, the real baseline is the one that write was
    // scaled from. For example, baseline 1.0 scaled by 0.5 shows 0.5; without this check 0.5 would
    // become the baseline, and scaling again by 0.5 would show 0.25.
    if (lastWrite_ && tablesMatch(shown, lastWrite_->second)) return lastWrite_->first;
    return shown;
}

bool ColorTableHelper::setLevel(double level) {
    requestedLevel_ = clampColorLevel(level);
    // While no screen shows the display (it mirrors another) the level waits for one: the sender takes
    // it as given, and it is the level to show once the display is back.
    waiting_ = !system_.screenOf(displayID_);
    if (waiting_) return false;
    if (isNeutral(requestedLevel_)) {
        restoreTables();
        orderWindowOut();
        return true;
    }
    if (requestedLevel_ > 1.0)
        showEDRWindow();
    else
        orderWindowOut();
    return applyLevel();
}

bool ColorTableHelper::applyLevel() {
    // The baseline is read only once, until restoreTables or refresh replaces it.
    if (!baseline_) {
        auto shown = system_.readTables(displayID_);
        if (!shown) return false;
        baseline_ = baselineFrom(*shown);
    }
    auto scaled = scaledTables(*baseline_, requestedLevel_);
    if (!system_.writeTables(displayID_, scaled)) return false;
    applied_ = scaled;
    lastWrite_ = std::make_pair(*baseline_, scaled);
    return true;
}

void ColorTableHelper::restoreTables() {
    if (baseline_ && applied_) {
        auto shown = system_.readTables(displayID_);
        // Someone else's tables are left alone.
        if (shown && tablesMatch(*shown, *applied_) && system_.writeTables(displayID_, *baseline_))
            lastWrite_ = std::make_pair(*baseline_, *baseline_);
    }
    // Both are cleared even when the restore was skipped or failed, so the next level starts from
    // a fresh read.
    baseline_.reset();
    applied_.reset();
}

void ColorTableHelper::showEDRWindow() {
    auto screen = system_.screenOf(displayID_);
    if (!screen) return;
    // One point at the screen's bottom-left corner (y grows downward).
    const double x = screen->x, y = screen->y + screen->height - 1.0;
    if (window_) {
        // Nothing is republished when the window is already visible at this position.
        if (window_->x == x && window_->y == y && window_->visible) return;
        window_->x = x;
        window_->y = y;
        window_->visible = true;
        system_.publishWindow(*window_);
        return;
    }
    // Without a graphics device no window is created, and levels above 1 rest on the tables alone.
    if (!system_.graphicsDeviceAvailable()) return;
    platform::OverlayWindow window;
    window.displayID = displayID_;
    window.x = x;
    window.y = y;
    window.width = 1;
    window.height = 1;
    window.level = windowLevel;
    window.collectionBehavior = windowCollectionBehavior;
    window.ignoresMouseEvents = true;
    window.sharedOnScreenCapture = false;
    platform::OverlayBoostView view;
    view.clearColor = {2, 2, 2, 1};
    view.framesPerSecond = framesPerSecond;
    view.extendedDynamicRange = true;
    window.boost = view;
    window.visible = true;
    window_ = window;
    system_.publishWindow(*window_);
}

void ColorTableHelper::orderWindowOut() {
    if (!window_ || !window_->visible) return;
    window_->visible = false;
    system_.publishWindow(*window_);
}

void ColorTableHelper::refresh() {
    if (!system_.screenOf(displayID_)) return;
    if (waiting_) {
        // A display that has come back gets the stored level as if it had just been set.
        setLevel(requestedLevel_);
        return;
    }
    if (requestedLevel_ > 1.0) showEDRWindow();
    if (isNeutral(requestedLevel_)) return;
    auto shown = system_.readTables(displayID_);
    if (!shown) return;
    // Tables that still match were written by this helper, so there is nothing to do; otherwise
    // the shown tables, or the baseline behind the last write, become the new baseline and the
    // level is reapplied.
    if (applied_ && tablesMatch(*shown, *applied_)) return;
    baseline_ = baselineFrom(*shown);
    applied_.reset();
    applyLevel();
}

void ColorTableHelper::finish() {
    restoreTables();
    orderWindowOut();
}

} // namespace kivo::overlay

#pragma once

#include "common/OverlayLevels.h"
#include "platform/services/Overlays.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kivo::overlay {

// What the XDR tool uses of the machine; tests give it a fake one.
class XDRSystem {
  public:
    virtual ~XDRSystem() = default;
    virtual std::optional<ScreenPlace> screenOf(std::uint32_t displayID) = 0;
    virtual double maximumPotentialEDR(std::uint32_t displayID) = 0;
    virtual bool graphicsDeviceAvailable() = 0;
    virtual void publishWindow(const platform::OverlayWindow& window) = 0;
};

// A full-screen overlay over one display: a black layer dims below level 1, an extended-range view
// composited with multiply boosts above it.
class XDRHelper {
  public:
    XDRHelper(std::uint32_t displayID, double level, XDRSystem& system);

    bool apply(double level);
    bool makeEDRView(double effectiveLevel);
    void refresh() { apply(requestedLevel_); }

    double requestedLevel() const { return requestedLevel_; }
    const std::optional<platform::OverlayWindow>& window() const { return window_; }

    static constexpr int windowLevel = 20 + 1; // one above the Dock's level
    static constexpr unsigned windowCollectionBehavior = 0x40111;
    static constexpr int framesPerSecond = 30;

  private:
    std::uint32_t displayID_;
    double requestedLevel_;
    XDRSystem& system_;
    std::optional<platform::OverlayWindow> window_;
};

// The level the overlay shows: at least 0.01, at most the screen's headroom (and never below 1 as a cap).
inline constexpr double xdrLowestLevel = 0.01;
double xdrEffectiveLevel(double requested, double maxEDR);

// One probe record per screen, in the system's screen order.
struct EDRScreen {
    std::uint32_t displayID;
    double maxEDR;
};
std::string probeLine(const std::vector<EDRScreen>& screens);

} // namespace kivo::overlay

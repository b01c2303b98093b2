#pragma once

#include "common/OverlayLevels.h"
#include "platform/services/Gamma.h"
#include "platform/services/Overlays.h"

#include <cstdint>
#include <optional>

namespace kivo::overlay {

// What the tool uses of the machine; tests give it a fake one.
class ColorTableSystem {
  public:
    virtual ~ColorTableSystem() = default;
    virtual std::optional<ScreenPlace> screenOf(std::uint32_t displayID) = 0;
    virtual std::optional<platform::GammaTables> readTables(std::uint32_t displayID) = 0;
    virtual bool writeTables(std::uint32_t displayID, const platform::GammaTables& tables) = 0;
    // A drawing device with a command queue for the extended-range view.
    virtual bool graphicsDeviceAvailable() = 0;
    virtual void publishWindow(const platform::OverlayWindow& window) = 0;
};

// Keeps one display's colour tables scaled by the requested level, with a one-point extended-range
// window while the level is above 1.
class ColorTableHelper {
  public:
    ColorTableHelper(std::uint32_t displayID, double level, ColorTableSystem& system);

    bool setLevel(double level);
    bool applyLevel();
    void restoreTables();
    void showEDRWindow();
    void orderWindowOut();
    void refresh();
    // Ending: the display's own tables back, the window hidden.
    void finish();

    double requestedLevel() const { return requestedLevel_; }
    const std::optional<platform::OverlayWindow>& window() const { return window_; }

    static constexpr int windowLevel = 24;
    static constexpr unsigned windowCollectionBehavior = 0x111;
    static constexpr int framesPerSecond = 10;

  private:
    // Tables read back as a new baseline, unless they are what this tool wrote itself: scaling those
    // again would compound the dimming.
    platform::GammaTables baselineFrom(const platform::GammaTables& shown) const;

    std::uint32_t displayID_;
    double requestedLevel_;
    // The requested level came while no screen showed the display and is not shown yet.
    bool waiting_ = false;
    ColorTableSystem& system_;
    std::optional<platform::GammaTables> baseline_;
    std::optional<platform::GammaTables> applied_;
    // The last write, kept past restores: the baseline it came from and what it showed.
    std::optional<std::pair<platform::GammaTables, platform::GammaTables>> lastWrite_;
    std::optional<platform::OverlayWindow> window_;
};

} // namespace kivo::overlay

#pragma once

#include "displays/DisplayNames.h"

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

namespace kivo {

// What the window system reports of one display right now, as opposed to the last list the display
// tool printed.
struct LiveDisplay {
    bool online = false;
    bool active = false;
    std::uint32_t vendor = 0;
    std::uint32_t model = 0;
    std::uint32_t serial = 0;
    std::uint32_t mirrorOf = 0;
    std::int64_t originX = 0; // truncated towards zero
    std::int64_t originY = 0;
    std::optional<std::int32_t> currentModeID;
};

// The display controller's direct questions to the window system. Answers may be cached: the controller
// calls invalidate() when the configuration changed, so a slider step reads nothing from disk.
class DisplaySystem {
  public:
    virtual ~DisplaySystem() = default;
    // The identifiers of the displays that have screens.
    virtual std::set<std::uint32_t> screenIDs() = 0;
    // The screens with their names, in the window system's order.
    virtual std::vector<ScreenName> screenNames() = 0;
    // The display of the main screen.
    virtual std::optional<std::uint32_t> mainDisplayID() = 0;
    // Nothing for a display that is not connected.
    virtual std::optional<LiveDisplay> liveDisplay(std::uint32_t id) = 0;
    // True while the displays sleep with the system: a monitor then reports standby by itself. Read fresh.
    virtual bool displaysAsleep() { return false; }
    virtual void invalidate() = 0;
};

// The machine's display server, read once per invalidate().
class PlatformDisplaySystem final : public DisplaySystem {
  public:
    std::set<std::uint32_t> screenIDs() override;
    std::vector<ScreenName> screenNames() override;
    std::optional<std::uint32_t> mainDisplayID() override;
    std::optional<LiveDisplay> liveDisplay(std::uint32_t id) override;
    bool displaysAsleep() override;
    void invalidate() override { cached_ = false; }

  private:
    void load();
    bool cached_ = false;
    std::set<std::uint32_t> screens_;
    std::vector<ScreenName> names_;
    std::optional<std::uint32_t> main_;
    std::map<std::uint32_t, LiveDisplay> displays_;
};

} // namespace kivo

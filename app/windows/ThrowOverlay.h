#pragma once

#include "windows/WindowGeometry.h"

#include <optional>

namespace kivo {

// The Window Throw overlay: a transparent, click-through panel over one screen that marks where the
// hold began and outlines where the window will go. Implemented by the interface; the window manager
// only calls it.
class ThrowOverlay {
  public:
    virtual ~ThrowOverlay() = default;
    // Puts the panel over the screen (created on first use) and brings it to the front without
    // activating the application. Preview and origin are in the screen space.
    virtual void show(const Screen& screen, const std::optional<Rect>& preview, Point origin) = 0;
    // Takes the panel off screen, keeping it for the next show.
    virtual void orderOut() = 0;
    // Closes and releases the panel; the next show makes a new one.
    virtual void close() = 0;
};

} // namespace kivo

#pragma once

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

// Frames, points and screens of the window feature, in the screen space: one plane for all displays,
// origin at the bottom-left corner of the main display, y upwards, in points.

namespace kivo {

struct Point {
    double x = 0, y = 0;
    bool operator==(const Point&) const = default;
};

struct Rect {
    double x = 0, y = 0, width = 0, height = 0;
    double minX() const { return x; }
    double minY() const { return y; }
    double maxX() const { return x + width; }
    double maxY() const { return y + height; }
    double midX() const { return x + width / 2; }
    double midY() const { return y + height / 2; }
    Point origin() const { return {x, y}; }
    Point center() const { return {midX(), midY()}; }
    // The half-open test: the maximum edges are outside.
    bool contains(Point point) const;
    bool operator==(const Rect&) const = default;
};

// "(x, y, width, height)" and "(x, y)" with each number in the default decimal form (720.0, 608.5).
std::string describe(const Rect& rect);
std::string describe(const Point& point);
std::ostream& operator<<(std::ostream& out, const Rect& rect);
std::ostream& operator<<(std::ostream& out, const Point& point);

// The smallest rectangle with whole-number edges that holds the given one.
Rect integral(const Rect& rect);
// Each of origin and size rounded to the nearest whole point.
Rect roundedToPoints(const Rect& rect);

struct Screen {
    Rect frame;
    Rect visibleFrame;
    bool operator==(const Screen&) const = default;
};

// All four numbers finite, width and height greater than 1.
bool isUsableRect(const Rect& rect);
// The frame made to fit inside the visible frame: never larger, moved in, edges made whole.
Rect fitFrameToVisibleFrame(const Rect& frame, const Rect& visible);
// The origin that puts a window of the frame's size inside the visible frame; too large a frame keeps
// the visible frame's minimum.
Point clampOriginToVisibleFrame(const Rect& frame, const Rect& visible);
// Every edge within the tolerance; false without an actual frame or with a value that is not a number.
bool framesMatch(const std::optional<Rect>& actual, const Rect& target, double tolerance);
// The first screen whose frame holds the point (half-open), else the first that holds it edges
// included.
std::optional<Screen> screenContaining(const std::vector<Screen>& screens, Point point);

// Drags shorter than this choose no sector, short upward flicks to the top edge aside.
inline constexpr double throwMinimumDistance = 38;
// The sector (0 right, counter-clockwise in 45° steps) of a drag from origin to point.
std::optional<int> throwSector(const std::optional<Rect>& screenFrame, Point origin, Point point);
// The frame the overlay shows for an action: a layout action's rectangle on the screen's visible frame,
// the window's own size centred for "center", nothing for every other action.
std::optional<Rect> throwPreviewFrame(const std::string& action, const Screen& screen, const Rect& windowFrame);

// 0 for a value that is not finite; otherwise rounded half away from zero and clamped to ±2^62.
std::int64_t roundedInt(double value);

// Flips a rectangle between the screen space and the top-left space of the window server and the
// Accessibility interface, given the height of the main display's bounds.
Rect flipped(const Rect& rect, double mainHeight);
Point flipped(Point point, double mainHeight);

} // namespace kivo

/*
 * Geometry helpers on rectangles and points in a bottom-left-origin space: text forms, making
 * edges whole or rounded, fitting or clamping a frame into a visible frame, tolerant frame
 * comparison, finding the screen under a point, and converting to and from a top-left origin by
 * the main display height. throwSector turns a drag into one of eight 45-degree sectors.
 * throwPreviewFrame gives the frame a layout action would produce.
 */
#include "windows/WindowGeometry.h"

#include "windows/WindowActions.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <numbers>
#include <ostream>

namespace kivo {

namespace {
// The platform's default decimal form: the shortest text that reads back, with ".0" on whole numbers.
std::string number(double value) {
    if (std::isnan(value)) return "nan";
    if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
    char buffer[64];
    // Without a format, to_chars writes the shortest text that reads back. 5 gives "5", which
    // becomes "5.0", while "1e+20" already holds an 'e' and is kept.
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string text(buffer, result.ptr);
    if (text.find_first_of(".e") == std::string::npos) text += ".0";
    return text;
}
} // namespace

bool Rect::contains(Point point) const {
    // Half-open: a point on the max edge belongs to the neighbouring screen, not this one.
    return point.x >= minX() && point.x < maxX() && point.y >= minY() && point.y < maxY();
}

// Appended piece by piece: GCC 12 cannot bound the copy of `"(" + number` in a Release build.
std::string describe(const Rect& rect) {
    std::string text = "(";
    text += number(rect.x);
    text += ", ";
    text += number(rect.y);
    text += ", ";
    text += number(rect.width);
    text += ", ";
    text += number(rect.height);
    return text += ')';
}

std::string describe(const Point& point) {
    std::string text = "(";
    text += number(point.x);
    text += ", ";
    text += number(point.y);
    return text += ')';
}

std::ostream& operator<<(std::ostream& out, const Rect& rect) { return out << describe(rect); }
std::ostream& operator<<(std::ostream& out, const Point& point) { return out << describe(point); }

Rect integral(const Rect& rect) {
    // Low edges are floored and high edges ceiled, so the result always covers the input. {0.4, 0,
    // 9.2, 1} gives x 0 and width ceil(9.6) = 10.
    double x0 = std::floor(rect.minX()), y0 = std::floor(rect.minY());
    double x1 = std::ceil(rect.maxX()), y1 = std::ceil(rect.maxY());
    return {x0, y0, x1 - x0, y1 - y0};
}

Rect roundedToPoints(const Rect& rect) {
    // Each field is rounded on its own, so the far edge may differ by a point from what integral
    // gives.
    return {std::round(rect.x), std::round(rect.y), std::round(rect.width), std::round(rect.height)};
}

bool isUsableRect(const Rect& rect) {
    // Non-finite values, or a side of 1 or less, make a rectangle unusable.
    return std::isfinite(rect.x) && std::isfinite(rect.y) && std::isfinite(rect.width) && std::isfinite(rect.height) &&
           rect.width > 1 && rect.height > 1;
}

Rect fitFrameToVisibleFrame(const Rect& frame, const Rect& visible) {
    // Either input unusable returns the frame untouched.
    if (!isUsableRect(frame) || !isUsableRect(visible)) return frame;
    double width = std::min(frame.width, visible.width);
    double height = std::min(frame.height, visible.height);
    // Shrinks first, then clamps the origin. A frame {1300, 0, 400, 300} on {0, 0, 1440, 900} gets
    // x = min(1300, 1040) = 1040.
    double x = std::min(std::max(frame.minX(), visible.minX()), visible.maxX() - width);
    double y = std::min(std::max(frame.minY(), visible.minY()), visible.maxY() - height);
    return integral({x, y, width, height});
}

Point clampOriginToVisibleFrame(const Rect& frame, const Rect& visible) {
    // Keeps the size. When the frame is wider than the visible frame, the inner max pins the left
    // edge to the visible minX.
    double x = std::min(std::max(frame.minX(), visible.minX()), std::max(visible.minX(), visible.maxX() - frame.width));
    double y =
        std::min(std::max(frame.minY(), visible.minY()), std::max(visible.minY(), visible.maxY() - frame.height));
    return {x, y};
}

bool framesMatch(const std::optional<Rect>& actual, const Rect& target, double tolerance) {
    if (!actual) return false;
    // Each field is compared within tolerance, inclusive; a missing frame never matches.
    return std::abs(actual->x - target.x) <= tolerance && std::abs(actual->y - target.y) <= tolerance &&
           std::abs(actual->width - target.width) <= tolerance && std::abs(actual->height - target.height) <= tolerance;
}

std::optional<Screen> screenContaining(const std::vector<Screen>& screens, Point point) {
    for (const auto& screen : screens)
        if (screen.frame.contains(point)) return screen;
    // A second pass with closed edges, so a point on the outer right or top edge of the desktop
    // still finds a screen.
    for (const auto& screen : screens) {
        const auto& f = screen.frame;
        if (f.minX() <= point.x && point.x <= f.maxX() && f.minY() <= point.y && point.y <= f.maxY()) return screen;
    }
    return std::nullopt;
}

std::optional<int> throwSector(const std::optional<Rect>& screenFrame, Point origin, Point point) {
    double dx = point.x - origin.x, dy = point.y - origin.y;
    double distance = std::hypot(dx, dy);
    // The negated test also rejects a NaN distance.
    if (!(distance > 0)) return std::nullopt;
    constexpr double pi = std::numbers::pi;
    // Shifting by pi/8 centres each 45-degree sector on its direction. Straight up gives
    // floor(2.5) = 2; just below leftward gives -4, which the modulo maps to 4.
    auto k = static_cast<long long>(std::floor((std::atan2(dy, dx) + pi / 8) / (pi / 4)));
    int sector = static_cast<int>(((k % 8) + 8) % 8);
    if (distance >= throwMinimumDistance) return sector;
    // A short flick up to the top edge of the screen still maximises.
    if (sector == 2 && screenFrame && dy > 0 && screenFrame->contains(origin) && point.y >= screenFrame->maxY() - 8) {
        // The allowance is 65% of the distance from the origin to the top. When that is 4 or more,
        // a drag at least that long counts. Closer than that, any drag of 4 or more counts.
        double reach = 0.65 * (screenFrame->maxY() - origin.y);
        if (reach >= 4) {
            if (reach < throwMinimumDistance && distance >= reach) return 2;
        } else if (distance >= 4) {
            return 2;
        }
    }
    return std::nullopt;
}

std::optional<Rect> throwPreviewFrame(const std::string& action, const Screen& screen, const Rect& windowFrame) {
    const auto& v = screen.visibleFrame;
    if (auto unit = unitRectForAction(action)) return unitFrameOn(*unit, v);
    // The centre preview keeps fractional edges, unlike the rounded frame the plan writes.
    if (action == "center")
        return Rect{v.midX() - windowFrame.width / 2, v.midY() - windowFrame.height / 2, windowFrame.width,
                    windowFrame.height};
    return std::nullopt;
}

std::int64_t roundedInt(double value) {
    // Non-finite values become 0, and clamping to 2^62 keeps the conversion within the int64
    // range.
    if (!std::isfinite(value)) return 0;
    constexpr double limit = 4611686018427387904.0; // 2^62
    return static_cast<std::int64_t>(std::clamp(std::round(value), -limit, limit));
}

Rect flipped(const Rect& rect, double mainHeight) {
    // Converts between bottom-left and top-left origins; applying it twice returns the input. With
    // height 900, y 0 and height 100 become y 800.
    return {rect.x, mainHeight - rect.y - rect.height, rect.width, rect.height};
}

Point flipped(Point point, double mainHeight) { return {point.x, mainHeight - point.y}; }

} // namespace kivo

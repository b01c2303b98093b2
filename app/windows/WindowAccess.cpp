/*
 * Finds, reads and moves other applications' windows through Accessibility, in a space flipped
 * about the main screen's height. currentLookup caches the on-screen window list per list object,
 * height and trust state; ownedWindows caches each application's Accessibility windows inside that
 * lookup. windowUnderPoint matches listed windows to Accessibility windows by frame distance and
 * falls back to a system-wide hit test. Windows of this process outside its ordinary set block a
 * point instead of being taken. applyWindowFrame orders position and size writes by whether the
 * window grows, then clamps to the visible frame and reports result bits with a text.
 */
#include "windows/WindowAccess.h"

#include "platform/core/Machine.h"
#include "platform/services/Privacy.h"
#include "platform/services/ScreenLayout.h"
#include "platform/services/Workspace.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace kivo {

using platform::AXElement;
using platform::AXError;
using platform::AXValue;
namespace ax = platform::ax;
namespace axName = platform::axName;

namespace {
// Absent when the read fails or the value holds an alternative other than T.
template <typename T> std::optional<T> attribute(const AXElement& element, const char* name) {
    AXValue value;
    if (ax::copyAttribute(element, name, value) != AXError::success) return std::nullopt;
    if (auto* typed = std::get_if<T>(&value)) return *typed;
    return std::nullopt;
}

// False both when the query fails and when the attribute is not settable.
bool settable(const AXElement& element, const char* name) {
    bool answer = false;
    return ax::isAttributeSettable(element, name, answer) == AXError::success && answer;
}

std::string codeText(AXError code) { return std::to_string(static_cast<int>(code)); }
} // namespace

// Frames are flipped about the main screen's height, wherever the system has put it.
std::optional<double> mainDisplayHeight() {
    try {
        auto screens = platform::readScreens();
        // The first screen readScreens lists is taken as the main one; an empty list or a
        // MachineError gives no height, and callers then produce no frame.
        if (!screens.empty()) return screens.front().height;
    } catch (const platform::MachineError&) {
    }
    return std::nullopt;
}

std::vector<Screen> currentScreens() {
    std::vector<Screen> screens;
    try {
        auto visible = platform::readVisibleScreens();
        std::optional<double> height;
        for (const auto& screen : visible)
            if (screen.main) height = screen.frame.height;
        // Without a screen marked main nothing can be flipped, so the list comes back empty; a
        // MachineError from reading the screens does the same.
        if (!height) return screens;
        auto convert = [&](const platform::ScreenRect& r) {
            return flipped(Rect{r.x, r.y, r.width, r.height}, *height);
        };
        for (const auto& screen : visible) screens.push_back({convert(screen.frame), convert(screen.visibleFrame)});
    } catch (const platform::MachineError&) {
    }
    return screens;
}

std::set<std::uint32_t> WindowAccess::ownOrdinaryWindowNumbers() const {
    // An unset callback counts as no ordinary windows of our own.
    return own_.ordinaryWindowNumbers ? own_.ordinaryWindowNumbers() : std::set<std::uint32_t>{};
}

std::optional<std::uint32_t> WindowAccess::ownKeyWindowNumber() const {
    return own_.keyWindowNumber ? own_.keyWindowNumber() : std::nullopt;
}

std::optional<AccessibleWindow> WindowAccess::focusedWindow(std::optional<pid_t> pid) const {
    // Without a pid, the frontmost application's is used; if it cannot be read, there is no
    // window.
    if (!pid) {
        std::optional<platform::RunningApplication> front;
        try {
            front = platform::workspace::frontmostApplication();
        } catch (const platform::MachineError&) {
        }
        if (!front) return std::nullopt;
        pid = front->pid;
    }
    // For this process a window is returned only when the key window exists and is one of its
    // ordinary windows.
    if (*pid == ownPid_) {
        auto key = ownKeyWindowNumber();
        if (!key || !ownOrdinaryWindowNumbers().contains(*key)) return std::nullopt;
    }
    auto app = ax::application(*pid);
    // Tries the focused window, then the main window, then the first entry of the windows list.
    for (const char* name : {axName::focusedWindow, axName::mainWindow})
        if (auto window = attribute<AXElement>(app, name)) return AccessibleWindow{*window, *pid};
    if (auto windows = attribute<std::vector<AXElement>>(app, axName::windows); windows && !windows->empty())
        return AccessibleWindow{windows->front(), *pid};
    return std::nullopt;
}

const WindowAccess::Lookup* WindowAccess::currentLookup() const {
    auto height = mainDisplayHeight();
    std::shared_ptr<const std::vector<platform::WindowEntry>> list;
    bool trusted = false;
    try {
        list = platform::workspace::onScreenWindowList();
        trusted = platform::accessibilityTrusted();
    } catch (const platform::MachineError&) {
        // A failure to read either the list or the trust state gives no lookup, as does a missing
        // main height just below.
        return nullptr;
    }
    if (!height) return nullptr;
    // The cache is reused only while the same list object (shared_ptr equality), height and trust
    // state come back; any change rebuilds it, dropping the owned windows and the last answer.
    if (lookup_ && lookup_->list == list && lookup_->height == *height && lookup_->trusted == trusted) return &*lookup_;
    lookup_.emplace(Lookup{list, *height, trusted, {}, {}, {}});
    for (const auto& entry : *list) {
        // Skips entries with no alpha, an alpha of zero or less, or a layer other than 0, then
        // frames that are not usable after flipping.
        if (!entry.alpha || entry.layer != 0 || !(*entry.alpha > 0)) continue;
        Rect frame = flipped(Rect{entry.x, entry.y, entry.width, entry.height}, *height);
        if (!isUsableRect(frame)) continue;
        lookup_->windows.push_back({entry.ownerPid, entry.number, frame});
    }
    return &*lookup_;
}

const WindowAccess::Owned& WindowAccess::ownedWindows(pid_t pid) const {
    // Needs lookup_ to be set; callers reach this only after currentLookup returned one. Results
    // stay cached per pid for the life of that lookup.
    auto& owned = lookup_->owned;
    if (auto it = owned.find(pid); it != owned.end()) return it->second;
    Owned windows;
    AXValue value;
    auto read = ax::copyAttribute(ax::application(pid), axName::windows, value);
    // invalidUIElement marks the pid as no application, so the search moves on to the next entry;
    // any other failure, or a value that is not an element list, marks it unreachable, which stops
    // the search.
    if (read == AXError::invalidUIElement) {
        windows.application = false;
    } else if (auto* elements = std::get_if<std::vector<AXElement>>(&value); read != AXError::success || !elements) {
        windows.reachable = false;
    } else {
        // Windows without a readable, usable frame are dropped; movable needs both position and
        // size to be settable.
        for (const auto& element : *elements)
            // The height the lookup was made for: reading the screens again for each window costs more than
            // the frame itself once many displays are attached.
            if (auto frame = readWindowFrame(element, lookup_->height))
                windows.windows.push_back(
                    {element, *frame, settable(element, axName::position) && settable(element, axName::size)});
    }
    return owned.emplace(pid, std::move(windows)).first->second;
}

std::vector<WindowAccess::Listed> WindowAccess::listedUnder(Point point, const Lookup& lookup,
                                                            const std::set<std::uint32_t>& own, bool allOwn) const {
    std::vector<Listed> result;
    for (const auto& window : lookup.windows) {
        if (!window.frame.contains(point)) continue;
        // Keeps the lookup's order. Unless allOwn is set, our own windows outside the ordinary set
        // are left out.
        if (!allOwn && window.pid == ownPid_ && !own.contains(window.number)) continue;
        result.push_back(window);
    }
    return result;
}

std::optional<std::vector<AccessibleWindow::OnScreenWindow>> WindowAccess::onScreenWindows(Point point) const {
    auto* lookup = currentLookup();
    // No lookup gives no answer, not an empty list.
    if (!lookup) return std::nullopt;
    std::vector<AccessibleWindow::OnScreenWindow> result;
    for (const auto& window : listedUnder(point, *lookup, ownOrdinaryWindowNumbers()))
        result.push_back({window.pid, window.frame});
    return result;
}

std::vector<AccessibleWindow> WindowAccess::accessibilityWindows(pid_t pid) const {
    std::vector<AccessibleWindow> result;
    if (auto windows = attribute<std::vector<AXElement>>(ax::application(pid), axName::windows))
        for (const auto& window : *windows) result.push_back({window, pid});
    return result;
}

std::optional<AccessibleWindow> WindowAccess::hitTestWindow(Point point) const {
    auto height = mainDisplayHeight();
    if (!height) return std::nullopt;
    AXElement hit;
    // The hit test takes the unflipped y: with a main height of 1000, a point at y 200 is asked at
    // 800.
    if (ax::elementAtPosition(ax::systemWide(), point.x, *height - point.y, hit) != AXError::success)
        return std::nullopt;
    if (hit.pid == ownPid_) return std::nullopt;
    AXElement current = hit;
    // Walks up at most 32 parents, looking for an element whose role is a window.
    for (int looked = 0; looked < 32; ++looked) {
        if (attribute<std::string>(current, axName::role) == axName::windowRole)
            return AccessibleWindow{current, hit.pid};
        auto parent = attribute<AXElement>(current, axName::parent);
        if (!parent) break;
        current = *parent;
    }
    // Otherwise takes the first Accessibility window of the hit's pid whose frame contains the
    // point.
    if (hit.pid > 0)
        for (const auto& window : accessibilityWindows(hit.pid))
            if (auto frame = readWindowFrame(window.element); frame && frame->contains(point)) return window;
    return std::nullopt;
}

std::optional<AccessibleWindow> WindowAccess::windowUnderPoint(Point point) const {
    ax::ReadBatch batch;
    auto* lookup = currentLookup();
    // Without a lookup, only the hit test is tried.
    if (!lookup) return hitTestWindow(point);
    auto own = ownOrdinaryWindowNumbers();
    // The last answer is reused for the same point and the same own set; a rebuilt lookup carries
    // no last answer, so a changed list, height or trust state forces a new search.
    if (lookup->last && lookup->last->point == point && lookup->last->own == own) return lookup->last->window;
    auto window = windowUnderPoint(point, *lookup, own);
    lookup_->last = Lookup::Answer{point, std::move(own), window};
    return window;
}

std::optional<AccessibleWindow> WindowAccess::windowUnderPoint(Point point, const Lookup& lookup,
                                                               const std::set<std::uint32_t>& own) const {
    // Our own windows are kept here so that one of ours outside the ordinary set can stop the
    // search below.
    auto entries = listedUnder(point, lookup, own, true);
    // Without a listed window under the point there is nothing the hit test could be matched against.
    if (entries.empty()) return std::nullopt;
    // Distance is the largest of the four differences; frames 100,100,800,600 and 104,98,800,610
    // are 10 apart.
    auto distance = [](const Rect& a, const Rect& b) {
        return std::max(
            {std::abs(a.x - b.x), std::abs(a.y - b.y), std::abs(a.width - b.width), std::abs(a.height - b.height)});
    };
    // The first window of an application under the point is the one the user sees there: when it cannot be
    // moved or reached, nothing is taken rather than a window behind it.
    for (const auto& entry : entries) {
        // kivo's own sheet, dialog or panel: no action takes it, nor what it covers.
        if (entry.pid == ownPid_ && !own.contains(entry.number)) return std::nullopt;
        const auto& owned = ownedWindows(entry.pid);
        if (!owned.application) continue;
        if (!owned.reachable) return std::nullopt;
        const Known* best = nullptr;
        double bestDistance = 0;
        for (const auto& window : owned.windows) {
            if (!window.frame.contains(point)) continue;
            double d = distance(window.frame, entry.frame);
            if (!best || d < bestDistance) {
                best = &window;
                bestDistance = d;
            }
        }
        // The tolerance is 8% of the entry's shorter side, but at least 24 points: an 800x600
        // entry allows 48, while a 200x150 entry allows 24. An application with no window that
        // close is passed over for the next entry.
        if (best && bestDistance <= std::max(0.08 * std::min(entry.frame.width, entry.frame.height), 24.0)) {
            // A matched window that cannot be moved or resized ends the search without a window.
            if (!best->movable) return std::nullopt;
            return AccessibleWindow{best->element, entry.pid};
        }
    }
    // Fallback: the hit window must be movable and resizable, and it must lie within 24 points in
    // x, y, width and height of a listed entry of the same pid.
    auto hit = hitTestWindow(point);
    if (!hit || !canMoveAndResize(hit->element)) return std::nullopt;
    auto frame = readWindowFrame(hit->element);
    if (!frame) return std::nullopt;
    for (const auto& entry : entries)
        if (entry.pid == hit->pid && std::abs(entry.frame.x - frame->x) <= 24 &&
            std::abs(entry.frame.y - frame->y) <= 24 && std::abs(entry.frame.width - frame->width) <= 24 &&
            std::abs(entry.frame.height - frame->height) <= 24)
            return hit;
    return std::nullopt;
}

std::string WindowAccess::windowTitle(const AXElement& element) {
    auto title = attribute<std::string>(element, axName::title);
    // An unreadable or empty title reads as "window".
    return title && !title->empty() ? *title : "window";
}

bool WindowAccess::canMoveAndResize(const AXElement& element) {
    bool position = false, size = false;
    return ax::isAttributeSettable(element, axName::position, position) == AXError::success &&
           ax::isAttributeSettable(element, axName::size, size) == AXError::success && position && size;
}

// Reads the screens on each call; the two-argument form lets a caller reuse one height for many
// frames.
std::optional<Rect> WindowAccess::readWindowFrame(const AXElement& element) {
    auto height = mainDisplayHeight();
    if (!height) return std::nullopt;
    return readWindowFrame(element, *height);
}

std::optional<Rect> WindowAccess::readWindowFrame(const AXElement& element, double mainHeight) {
    auto position = attribute<platform::AXPoint>(element, axName::position);
    auto size = attribute<platform::AXSize>(element, axName::size);
    if (!position || !size) return std::nullopt;
    // Flips the top-left origin: position y 100 with height 300 and main height 1000 gives frame y
    // 600.
    Rect frame{position->x, mainHeight - position->y - size->height, size->width, size->height};
    if (!isUsableRect(frame)) return std::nullopt;
    return frame;
}

FrameApplyResult WindowAccess::applyWindowFrame(const AXElement& element, pid_t pid, const Rect& target,
                                                const Rect& visible) {
    if (!isUsableRect(target) || !isUsableRect(visible)) return {0, "invalid window or display frame"};
    // Applications that serve assistive tools animate every change while this is on; it goes off for the
    // move and comes back after, whatever happens.
    std::vector<AXElement> restoreEnhanced;
    // Turns the setting off on the window, then on its application, only where it was on and the
    // write succeeded. Restore turns them back on in reverse order when the function returns by
    // any path, including the early return below.
    for (const auto& holder : {element, ax::application(pid)})
        if (attribute<bool>(holder, axName::enhancedUserInterface) == true &&
            ax::setAttribute(holder, axName::enhancedUserInterface, false) == AXError::success)
            restoreEnhanced.push_back(holder);
    struct Restore {
        std::vector<AXElement>& elements;
        ~Restore() {
            for (auto it = elements.rbegin(); it != elements.rend(); ++it)
                ax::setAttribute(*it, axName::enhancedUserInterface, true);
        }
    } restore{restoreEnhanced};

    // One read of the screens for every frame below.
    auto height = mainDisplayHeight();
    if (!height) return {0, "invalid frame"};
    auto before = readWindowFrame(element, *height);
    auto positionWrite = [&](const Rect& frame) {
        return ax::setAttribute(element, axName::position, platform::AXPoint{frame.minX(), *height - frame.maxY()});
    };
    auto sizeWrite = [&] {
        return ax::setAttribute(element, axName::size, platform::AXSize{target.width, target.height});
    };

    AXError s1 = AXError::success, s2 = AXError::success, p = AXError::success;
    bool sizeWritten = false;
    // With a known frame, size is written only when it differs by more than 1 point; growing by
    // more than 1 moves first, so 800x600 to 1000x600 writes position, then size.
    if (before) {
        // Growing: move first, so the screen edge does not cut the new size.
        if (before->width + 1 < target.width || before->height + 1 < target.height) positionWrite(target);
        if (std::abs(before->width - target.width) > 1 || std::abs(before->height - target.height) > 1) {
            s1 = sizeWrite();
            sizeWritten = true;
        }
    } else {
        // With no readable frame, the size is always written, and the position follows below.
        s1 = sizeWrite();
        sizeWritten = true;
    }
    auto now = readWindowFrame(element, *height);
    // Position is written when the frame cannot be read or its origin is more than 1 point off;
    // this write, not the one made when growing, is what p records.
    if (!now || std::abs(now->x - target.x) > 1 || std::abs(now->y - target.y) > 1) p = positionWrite(target);
    // The size is written again after the position, as a size written at the old position may have
    // been cut; s2 records it.
    if (sizeWritten && s1 == AXError::success) s2 = sizeWrite();
    auto after = readWindowFrame(element, *height);
    bool ok = p == AXError::success && s1 == AXError::success && s2 == AXError::success;
    if (after) {
        // The result of the clamping write is not counted in ok; only the frame read after it is
        // compared.
        auto origin = clampOriginToVisibleFrame(*after, visible);
        if (std::abs(origin.x - after->x) > 1 || std::abs(origin.y - after->y) > 1) {
            positionWrite(Rect{origin.x, origin.y, after->width, after->height});
            after = readWindowFrame(element, *height);
        }
    }
    // frameMatched is only set together with frameWritesOK, and needs the final frame within 8 of
    // the target.
    bool matched = framesMatch(after, target, 8);
    std::string text = "target " + describe(target) + ", before " + (before ? describe(*before) : "unavailable") +
                       ", position " + codeText(p) + ", size " + codeText(s1) + "/" + codeText(s2) + ", actual " +
                       (after ? describe(*after) : "unavailable");
    return {(ok ? frameWritesOK : 0) | (ok && matched ? frameMatched : 0), text};
}

} // namespace kivo

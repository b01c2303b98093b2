/*
 * Answers Accessibility requests against the machine's "workspace" state. Reads work on an indexed
 * copy of that state, which is rebuilt only when the stored document changes; inside a ReadBatch,
 * every read on the thread shares one copy, one trust answer and one Dock item list. Writes and
 * actions run inside updateState against the live document, then drop the batch's cached state and
 * record an "ax.write" journal event with the resulting code. Every request first passes
 * admission, which checks trust, then whether the target application exists, has not terminated
 * and is responsive. The public wrappers turn any failure to read or write the machine into
 * cannotComplete.
 */
#include "platform/services/Accessibility.h"

#include "platform/core/Journal.h"
#include "platform/core/Machine.h"
#include "platform/core/MachineFailure.h"
#include "platform/core/StateStore.h"
#include "platform/services/Dock.h"
#include "platform/services/Privacy.h"
#include "platform/services/Workspace.h"

#include <algorithm>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unistd.h>
#include <unordered_map>

namespace kivo::platform {

namespace {
// Both the reads and the updates below use this one state document.
constexpr const char* service = "workspace";

// The windows Accessibility offers, looked up by owner and number: made once per change of the
// workspace's state (a new state is a new document) and shared by every read until the next change.
struct AccessibleState {
    // The pointers in the fields below point into the document behind source, so they must not be
    // used after this struct lets go of source.
    StateSnapshot source;
    std::vector<const nlohmann::json*> windows; // front to back
    // Keyed by pid. When a pid appears more than once, emplace keeps the first entry.
    std::unordered_map<pid_t, const nlohmann::json*> applications;
    // Keyed by windowKey(owner, number), again keeping the first duplicate.
    std::unordered_map<std::uint64_t, const nlohmann::json*> windowByOwnerAndNumber;
    // Holds every window of each owner, duplicates included, in the same front-to-back order as
    // windows.
    std::unordered_map<pid_t, std::vector<const nlohmann::json*>> windowsOfOwner;
    // The first application with the Dock's bundle identifier, or null when the state has none.
    const nlohmann::json* dockApplication = nullptr;
};

// The open batch of this thread: the snapshot its reads share, read on first need.
struct Batch {
    // The number of ReadBatch objects alive on this thread. While it is above zero, the reads
    // below fill and reuse the cached fields instead of asking again.
    int depth = 0;
    std::shared_ptr<const AccessibleState> state;
    // Left empty until first asked, and forgetSnapshot does not clear it, so the trust answer
    // stays fixed for the whole batch.
    std::optional<bool> trusted;
    std::optional<std::vector<DockItem>> dock;
};
// Each thread has its own batch, so a batch opened on one thread never freezes what another thread
// reads.
thread_local Batch batch;

// Windows that an application draws itself are in the window server's list like any other. The window
// server places them, so a position or size write lands on the entry and the owner follows it; the
// other requests (minimize, full screen, the close button) go to the owner alone, through the journal.
bool isApplicationDrawn(const nlohmann::json& window) {
    // A window without the field counts as drawn by the window server.
    return booleanField(window, workspace::applicationDrawnField, false);
}

// Puts the pid in the high 32 bits and the number in the low 32 bits; pid 40101 with window 201
// gives (40101 << 32) | 201. The pid goes through uint32 first so a negative pid cannot
// sign-extend into the high bits.
std::uint64_t windowKey(pid_t pid, std::uint32_t number) {
    return static_cast<std::uint64_t>(static_cast<std::uint32_t>(pid)) << 32 | number;
}

// Builds every lookup table in a single pass over the document.
std::shared_ptr<const AccessibleState> indexed(StateSnapshot source) {
    auto state = std::make_shared<AccessibleState>();
    state->source = std::move(source);
    const auto& document = *state->source;
    // The first entry of a pid, and of a window, is the one that counts.
    for (const auto& app : arrayField(document, "applications")) {
        // A missing pid is read as 0.
        state->applications.emplace(integerField<pid_t>(app, "pid", 0), &app);
        if (!state->dockApplication && stringField(app, "bundleIdentifier", "") == dockBundleIdentifier)
            state->dockApplication = &app;
    }
    // Windows are indexed in document order, which is front to back.
    for (const auto& window : arrayField(document, "windows")) {
        pid_t owner = integerField<pid_t>(window, "ownerPid", 0);
        state->windows.push_back(&window);
        state->windowByOwnerAndNumber.emplace(windowKey(owner, integerField<std::uint32_t>(window, "number", 0)),
                                              &window);
        state->windowsOfOwner[owner].push_back(&window);
    }
    return state;
}

// The three statics are shared by all threads and guarded by the mutex. The reader is replaced
// when machineRoot changes, and the state is re-indexed only when the reader returns a snapshot
// different from the last one, so an unchanged document costs only a comparison. Callers keep
// their shared_ptr, so a rebuild never frees a state that is still in use.
std::shared_ptr<const AccessibleState> readAccessibleState() {
    // Asked for on every pointer move over windows, so the state is held by a reader of its own.
    static std::mutex mutex;
    static std::optional<StateReader> reader;
    static std::shared_ptr<const AccessibleState> last;
    // Read before the lock is taken, so this lookup is not serialized with the others.
    auto root = machineRoot();
    std::lock_guard lock(mutex);
    if (!reader || reader->root() != root) reader.emplace(std::move(root), service);
    const auto& source = reader->read();
    if (!last || last->source != source) last = indexed(source);
    return last;
}

// Inside a batch, the first call reads the state and every later call returns that same copy, even
// if the machine changes in the meantime, until forgetSnapshot or the end of the batch.
std::shared_ptr<const AccessibleState> snapshot() {
    if (batch.depth > 0) {
        if (!batch.state) batch.state = readAccessibleState();
        return batch.state;
    }
    return readAccessibleState();
}

bool trusted() {
    if (batch.depth > 0) {
        if (!batch.trusted) batch.trusted = accessibilityTrusted();
        return *batch.trusted;
    }
    return accessibilityTrusted();
}

// Returns a copy in both cases, so a caller can index into it while the cache changes.
std::vector<DockItem> currentDockItems() {
    if (batch.depth > 0) {
        if (!batch.dock) batch.dock = dockItems();
        return *batch.dock;
    }
    return dockItems();
}

// Called after every write, so the next read in a batch sees the change. The cached trust answer
// is kept.
void forgetSnapshot() {
    batch.state.reset();
    batch.dock.reset();
}

// Linear search over a raw document. admit uses it during updates, where no index exists.
const nlohmann::json* findApp(const nlohmann::json& state, pid_t pid) {
    for (const auto& app : arrayField(state, "applications"))
        if (integerField<pid_t>(app, "pid", 0) == pid) return &app;
    return nullptr;
}

const nlohmann::json* findApp(const AccessibleState& state, pid_t pid) {
    auto it = state.applications.find(pid);
    return it == state.applications.end() ? nullptr : it->second;
}

// Mutable lookup used to write to an application. Returns null when "applications" is not an
// array.
nlohmann::json* findApp(nlohmann::json& state, pid_t pid) {
    auto& list = state["applications"];
    if (!list.is_array()) return nullptr;
    for (auto& app : list)
        if (integerField<pid_t>(app, "pid", 0) == pid) return &app;
    return nullptr;
}

const nlohmann::json* findWindow(const AccessibleState& state, pid_t pid, std::uint32_t number) {
    auto it = state.windowByOwnerAndNumber.find(windowKey(pid, number));
    return it == state.windowByOwnerAndNumber.end() ? nullptr : it->second;
}

bool isMinimized(const nlohmann::json& window) { return booleanField(window, "minimized", false); }

// The element carries the window's owner and number, with depth 0.
AXElement windowElement(const nlohmann::json& window) {
    return {AXElement::Kind::window, integerField<pid_t>(window, "ownerPid", 0),
            integerField<std::uint32_t>(window, "number", 0), 0};
}

// Returns a static empty list for an owner with no windows, so callers can loop without checking
// for absence.
const std::vector<const nlohmann::json*>& windowsOf(const AccessibleState& state, pid_t pid) {
    static const std::vector<const nlohmann::json*> none;
    auto it = state.windowsOfOwner.find(pid);
    return it == state.windowsOfOwner.end() ? none : it->second;
}

// Takes the window named by focusedWindow if it exists and is not minimized; otherwise the
// frontmost non-minimized window of the application; otherwise nothing. For example, if
// focusedWindow is 205 and 205 is minimized, the answer is the application's first listed window
// that is not minimized.
std::optional<AXElement> focusedWindowOf(const AccessibleState& state, const nlohmann::json& app) {
    pid_t pid = integerField<pid_t>(app, "pid", 0);
    if (auto number = integerField<std::uint32_t>(app, "focusedWindow"))
        if (auto* window = findWindow(state, pid, *number); window && !isMinimized(*window))
            return windowElement(*window);
    for (const auto* window : windowsOf(state, pid))
        if (!isMinimized(*window)) return windowElement(*window);
    return std::nullopt;
}

// Every call starts here: trust, the application and its responsiveness.
AXError admitApplication(const nlohmann::json* app, const AXElement& element) {
    // Trust is checked first, so without it even system-wide requests fail with apiDisabled.
    if (!trusted()) return AXError::apiDisabled;
    if (element.kind == AXElement::Kind::systemWide) return AXError::success;
    // An application that is missing and one marked terminated both answer invalidUIElement.
    if (!app || booleanField(*app, "terminated", false)) return AXError::invalidUIElement;
    if (booleanField(*app, "unresponsive", false)) return AXError::cannotComplete;
    return AXError::success;
}
// The system-wide element has no application, so no lookup is made for it.
AXError admit(const nlohmann::json& state, const AXElement& element) {
    return admitApplication(element.kind == AXElement::Kind::systemWide ? nullptr : findApp(state, element.pid),
                            element);
}
AXError admit(const AccessibleState& state, const AXElement& element) {
    return admitApplication(element.kind == AXElement::Kind::systemWide ? nullptr : findApp(state, element.pid),
                            element);
}

// Recorded for failed writes too: the event carries the result code as an int.
void journalWrite(const AXElement& element, const std::string& attribute, const nlohmann::json& value, AXError code) {
    tryPostJournalEvent("ax.write", {{"pid", element.pid},
                                     {"window", element.window},
                                     {"attribute", attribute},
                                     {"value", value},
                                     {"code", static_cast<int>(code)}});
}

// A point becomes [x, y] and a size becomes [width, height]. Any other alternative becomes null.
nlohmann::json describeValue(const AXValue& value) {
    if (auto* b = std::get_if<bool>(&value)) return *b;
    if (auto* s = std::get_if<std::string>(&value)) return *s;
    if (auto* p = std::get_if<AXPoint>(&value)) return {p->x, p->y};
    if (auto* s = std::get_if<AXSize>(&value)) return {s->width, s->height};
    return nullptr;
}

// A write fault of one kind: its code while it lasts.
std::optional<AXError> takeFault(nlohmann::json& window, const char* kind) {
    // A fault is an object under faults.<kind> with an optional "code" (failure by default) and
    // "remaining". With remaining 2, the first write fails and leaves 1; the second write fails
    // and removes the fault. Without "remaining", the fault lasts until it is removed from the
    // state.
    auto faults = window.find("faults");
    if (faults == window.end() || !faults->is_object()) return std::nullopt;
    auto fault = faults->find(kind);
    if (fault == faults->end() || !fault->is_object()) return std::nullopt;
    auto code = integerField<std::int32_t>(*fault, "code", static_cast<std::int32_t>(AXError::failure));
    if (auto remaining = integerField<int>(*fault, "remaining")) {
        if (*remaining <= 1)
            faults->erase(kind);
        else
            (*fault)["remaining"] = *remaining - 1;
    }
    return static_cast<AXError>(code);
}

// The next write is swallowed: it reports success and changes nothing.
bool swallowWrite(nlohmann::json& window) {
    // snapBack swallows every write without ever running out. ignoreWrites counts down instead:
    // with 2, two writes are swallowed and the third is applied, leaving the counter at 0.
    auto faults = window.find("faults");
    if (faults == window.end() || !faults->is_object()) return false;
    if (booleanField(*faults, "snapBack", false)) return true;
    auto ignore = integerField<int>(*faults, "ignoreWrites", 0);
    if (ignore <= 0) return false;
    (*faults)["ignoreWrites"] = ignore - 1;
    return true;
}

bool frameUnreadable(const nlohmann::json& window) {
    return booleanField(objectField(window, "faults"), "unreadableFrame", false);
}

// A bound that is missing or not above zero means there is no bound. With minWidth 300 and
// maxWidth 800, 1000 becomes 800 and 200 becomes 300. The maximum is applied first, so if the
// minimum exceeds the maximum, the minimum wins.
double limited(double value, const nlohmann::json& window, const char* minimum, const char* maximum) {
    double low = numberField(window, minimum, 0.0), high = numberField(window, maximum, 0.0);
    if (high > 0) value = std::min(value, high);
    if (low > 0) value = std::max(value, low);
    return value;
}
} // namespace

// Depth is mixed in only for content elements, so elements of other kinds that differ only in
// depth hash the same. Parts are combined with the multiplier 1000003.
std::size_t AXElement::hash() const {
    std::size_t h = std::hash<int>()(static_cast<int>(kind));
    for (std::size_t part : {static_cast<std::size_t>(pid), static_cast<std::size_t>(window),
                             static_cast<std::size_t>(kind == Kind::content ? depth : 0)})
        h = h * 1000003u ^ std::hash<std::size_t>()(part);
    return h;
}

namespace ax {

AXElement systemWide() { return {AXElement::Kind::systemWide, 0, 0, 0}; }
AXElement application(pid_t pid) { return {AXElement::Kind::application, pid, 0, 0}; }

// Works on one snapshot for the whole call. It handles the application, Dock item, close button
// and content kinds first, then falls through to window attributes.
AXError copyAttributeOnMachine(const AXElement& element, const std::string& attribute, AXValue& value) {
    const auto shared = snapshot();
    const auto& state = *shared;
    if (auto error = admit(state, element); error != AXError::success) return error;
    // Cleared after admission, so any error returned from here on leaves the value empty.
    value = std::monostate{};
    switch (element.kind) {
    case AXElement::Kind::systemWide: return AXError::attributeUnsupported;
    case AXElement::Kind::application: {
        // The lookup cannot return null here, because admit has already rejected a missing
        // application.
        const auto& app = *findApp(state, element.pid);
        // The main window and the focused window get the same answer.
        if (attribute == axName::focusedWindow || attribute == axName::mainWindow) {
            auto window = focusedWindowOf(state, app);
            if (!window) return AXError::noValue;
            value = *window;
        } else if (attribute == axName::windows) {
            std::vector<AXElement> list;
            // Minimized windows are included, in front-to-back order.
            for (const auto* window : windowsOf(state, element.pid)) list.push_back(windowElement(*window));
            value = std::move(list);
        } else if (attribute == axName::title) {
            value = stringField(app, "name", "");
        } else if (attribute == axName::role) {
            value = std::string("AXApplication");
        } else if (attribute == axName::enhancedUserInterface) {
            auto on = booleanField(app, "enhancedUserInterface");
            if (!on) return AXError::noValue;
            value = *on;
        } else {
            return AXError::attributeUnsupported;
        }
        return AXError::success;
    }
    case AXElement::Kind::dockItem: {
        auto items = currentDockItems();
        // For a Dock item, the window field holds an index into the current Dock list. An index
        // beyond the list, for example after the Dock has changed, answers invalidUIElement.
        if (element.window >= items.size()) return AXError::invalidUIElement;
        const auto& item = items[element.window];
        if (attribute == axName::role)
            value = std::string(axName::dockItemRole);
        else if (attribute == axName::subrole)
            value = dockItemSubrole(item.kind);
        else if (attribute == axName::title)
            value = item.title;
        else if (attribute == axName::url && !item.url.empty())
            value = item.url;
        else
            return attribute == axName::url ? AXError::noValue : AXError::attributeUnsupported;
        return AXError::success;
    }
    default: break;
    }
    // The remaining kinds all need a window that is in the index.
    auto* window = findWindow(state, element.pid, element.window);
    if (!window) return AXError::invalidUIElement;
    if (element.kind == AXElement::Kind::closeButton) {
        if (attribute == axName::role)
            value = std::string("AXButton");
        else if (attribute == axName::parent)
            value = windowElement(*window);
        else
            return AXError::attributeUnsupported;
        return AXError::success;
    }
    if (element.kind == AXElement::Kind::content) {
        // Depth counts levels below the window. Depth 3 is a group whose parent is depth 2, then
        // depth 1 is a button, whose parent is the window itself.
        if (attribute == axName::role)
            value = std::string(element.depth > 1 ? "AXGroup" : "AXButton");
        else if (attribute == axName::parent)
            value = element.depth > 1
                        ? AXElement{AXElement::Kind::content, element.pid, element.window, element.depth - 1}
                        : windowElement(*window);
        else
            return AXError::attributeUnsupported;
        return AXError::success;
    }
    if (attribute == axName::position || attribute == axName::size) {
        // The unreadableFrame fault affects only position and size. Other attributes of the window
        // stay readable.
        if (frameUnreadable(*window)) return AXError::cannotComplete;
        if (attribute == axName::position)
            value = AXPoint{numberField(*window, "x", 0.0), numberField(*window, "y", 0.0)};
        else
            value = AXSize{numberField(*window, "width", 0.0), numberField(*window, "height", 0.0)};
    } else if (attribute == axName::title) {
        value = stringField(*window, "title", "");
    } else if (attribute == axName::role) {
        // A window without these fields reports the standard role and subrole.
        value = stringField(*window, "role", axName::windowRole);
    } else if (attribute == axName::subrole) {
        value = stringField(*window, "subrole", axName::standardWindow);
    } else if (attribute == axName::minimized) {
        value = isMinimized(*window);
    } else if (attribute == axName::fullScreen) {
        value = booleanField(*window, "fullScreen", false);
    } else if (attribute == axName::parent) {
        value = application(element.pid);
    } else if (attribute == axName::closeButton) {
        // A window has a close button unless its "closeButton" field is false.
        if (!booleanField(*window, "closeButton", true)) return AXError::noValue;
        value = AXElement{AXElement::Kind::closeButton, element.pid, element.window, 0};
    } else if (attribute == axName::enhancedUserInterface) {
        auto on = booleanField(*window, "enhancedUserInterface");
        if (!on) return AXError::noValue;
        value = *on;
    } else {
        return AXError::attributeUnsupported;
    }
    return AXError::success;
}

// Answers success with settable false for kinds that have nothing settable, such as the
// system-wide element, Dock items, close buttons and content.
AXError isAttributeSettableOnMachine(const AXElement& element, const std::string& attribute, bool& settable) {
    const auto shared = snapshot();
    const auto& state = *shared;
    if (auto error = admit(state, element); error != AXError::success) return error;
    settable = false;
    if (element.kind == AXElement::Kind::application) {
        settable = attribute == axName::enhancedUserInterface;
        return AXError::success;
    }
    if (element.kind != AXElement::Kind::window) return AXError::success;
    auto* window = findWindow(state, element.pid, element.window);
    if (!window) return AXError::invalidUIElement;
    if (attribute == axName::position) settable = booleanField(*window, "movable", true);
    if (attribute == axName::size || attribute == axName::fullScreen)
        settable = booleanField(*window, "resizable", true);
    // Minimized and enhancedUserInterface are settable on any window, regardless of its movable
    // and resizable fields.
    if (attribute == axName::minimized || attribute == axName::enhancedUserInterface) settable = true;
    return AXError::success;
}

// Admission and the write both happen inside one updateState, against the live document rather
// than the cached snapshot. result carries the outcome out of the lambda.
AXError setAttributeOnMachine(const AXElement& element, const std::string& attribute, const AXValue& value) {
    AXError result = AXError::success;
    updateState(service, [&](nlohmann::json& state) {
        if (result = admit(state, element); result != AXError::success) return;
        if (element.kind == AXElement::Kind::application) {
            if (attribute != axName::enhancedUserInterface || !std::holds_alternative<bool>(value)) {
                result = AXError::attributeUnsupported;
                return;
            }
            (*findApp(state, element.pid))["enhancedUserInterface"] = std::get<bool>(value);
            return;
        }
        nlohmann::json* window = nullptr;
        if (element.kind == AXElement::Kind::window)
            for (auto& entry : state["windows"])
                if (integerField<std::uint32_t>(entry, "number", 0) == element.window &&
                    integerField<pid_t>(entry, "ownerPid", 0) == element.pid)
                    window = &entry;
        // A window element whose window is gone answers invalidUIElement. Any other kind answers
        // attributeUnsupported.
        if (!window) {
            result =
                element.kind == AXElement::Kind::window ? AXError::invalidUIElement : AXError::attributeUnsupported;
            return;
        }
        // Checks run in this order: value type, movable, fault, swallow. A fault therefore uses up
        // one of its remaining counts only when the value and window already allow the move.
        if (attribute == axName::position) {
            auto* point = std::get_if<AXPoint>(&value);
            if (!point)
                result = AXError::illegalArgument;
            else if (!booleanField(*window, "movable", true))
                result = AXError::attributeUnsupported;
            else if (auto fault = takeFault(*window, "position"))
                result = *fault;
            else if (!swallowWrite(*window)) {
                (*window)["x"] = point->x;
                (*window)["y"] = point->y;
            }
        } else if (attribute == axName::size) {
            // Follows the same order as position, and clamps each dimension to the window's own
            // limits before storing it.
            auto* size = std::get_if<AXSize>(&value);
            if (!size)
                result = AXError::illegalArgument;
            else if (!booleanField(*window, "resizable", true))
                result = AXError::attributeUnsupported;
            else if (auto fault = takeFault(*window, "size"))
                result = *fault;
            else if (!swallowWrite(*window)) {
                (*window)["width"] = limited(size->width, *window, "minWidth", "maxWidth");
                (*window)["height"] = limited(size->height, *window, "minHeight", "maxHeight");
            }
        } else if (attribute == axName::minimized || attribute == axName::fullScreen ||
                   attribute == axName::enhancedUserInterface) {
            // For windows the application draws, minimized and fullScreen are not stored but still
            // answer success: the journal event below reaches the owner, which applies the change
            // itself.
            if (!std::holds_alternative<bool>(value))
                result = AXError::illegalArgument;
            else if (attribute == axName::fullScreen && !booleanField(*window, "resizable", true))
                result = AXError::attributeUnsupported;
            else if (!isApplicationDrawn(*window) || attribute == axName::enhancedUserInterface)
                (*window)[attribute == axName::minimized    ? "minimized"
                          : attribute == axName::fullScreen ? "fullScreen"
                                                            : "enhancedUserInterface"] = std::get<bool>(value);
        } else {
            result = AXError::attributeUnsupported;
        }
    });
    // Done even after a failed write, so later reads in a batch never return a snapshot taken
    // before this call.
    forgetSnapshot();
    // Every attempt is recorded with its result.
    journalWrite(element, attribute, describeValue(value), result);
    return result;
}

// Only pressing a close button is supported.
AXError performActionOnMachine(const AXElement& element, const std::string& action) {
    AXError result = AXError::success;
    updateState(service, [&](nlohmann::json& state) {
        if (result = admit(state, element); result != AXError::success) return;
        if (element.kind != AXElement::Kind::closeButton || action != axName::press) {
            result = AXError::actionUnsupported;
            return;
        }
        auto& windows = state["windows"];
        auto pressed = [&](const nlohmann::json& entry) {
            return integerField<std::uint32_t>(entry, "number", 0) == element.window &&
                   integerField<pid_t>(entry, "ownerPid", 0) == element.pid;
        };
        // The window list is still rebuilt below. For a pressed window that is missing, the
        // rebuild keeps every entry.
        if (std::none_of(windows.begin(), windows.end(), pressed)) result = AXError::invalidUIElement;
        // A window the application draws closes when the application has seen the press.
        nlohmann::json kept = nlohmann::json::array();
        for (auto& entry : windows)
            if (!pressed(entry) || isApplicationDrawn(entry)) kept.push_back(entry);
        windows = std::move(kept);
    });
    forgetSnapshot();
    journalWrite(element, action, nullptr, result);
    return result;
}

// When the root is system-wide or the Dock application, Dock items are hit-tested first. After
// that, windows are tried front to back, and the first one that contains the point answers.
AXError elementAtPositionOnMachine(const AXElement& root, double x, double y, AXElement& element) {
    const auto shared = snapshot();
    const auto& state = *shared;
    if (auto error = admit(state, root); error != AXError::success) return error;
    auto* dock = state.dockApplication;
    pid_t dockPid = dock ? integerField<pid_t>(*dock, "pid", 0) : 0;
    if (root.kind == AXElement::Kind::systemWide || root.pid == dockPid) {
        auto items = currentDockItems();
        for (std::size_t i = 0; i < items.size(); ++i)
            if (dockPid && items[i].contains(x, y)) {
                element = {AXElement::Kind::dockItem, dockPid, static_cast<std::uint32_t>(i), 0};
                return AXError::success;
            }
        // A Dock root that hits no item answers noValue without looking at windows.
        if (root.kind != AXElement::Kind::systemWide) return AXError::noValue;
    }
    for (const auto* entry : state.windows) {
        const auto& window = *entry;
        pid_t owner = integerField<pid_t>(window, "ownerPid", 0);
        // An application root only considers its own windows.
        if (root.kind == AXElement::Kind::application && owner != root.pid) continue;
        if (!booleanField(window, "onScreen", true) || isMinimized(window)) continue;
        // Windows that are off screen, minimized or owned by a hidden application are skipped.
        if (auto* app = findApp(state, owner); app && booleanField(*app, "hidden", false)) continue;
        double wx = numberField(window, "x", 0.0), wy = numberField(window, "y", 0.0);
        // The rectangle is half-open: a window at x 120 with width 900 covers x from 120 up to
        // 1019.99…, so x 1020 misses it.
        if (x < wx || y < wy || x >= wx + numberField(window, "width", 0.0) ||
            y >= wy + numberField(window, "height", 0.0))
            continue;
        // Without a depth field, the hit is a content element at depth 3. Depth 0 answers the
        // window itself.
        auto depth = integerField<std::uint32_t>(window, "depth", 3);
        element = depth == 0 ? windowElement(window)
                             : AXElement{AXElement::Kind::content, owner, windowElement(window).window, depth};
        return AXError::success;
    }
    return AXError::noValue;
}

// Each call answers as the platform does when the application cannot be reached: a machine that cannot
// be read or written makes it "cannot complete".
AXError copyAttribute(const AXElement& element, const std::string& attribute, AXValue& value) {
    // Each wrapper answers cannotComplete instead of letting a machine failure escape.
    return orWhenMachineFails(AXError::cannotComplete,
                              [&] { return copyAttributeOnMachine(element, attribute, value); });
}

AXError isAttributeSettable(const AXElement& element, const std::string& attribute, bool& settable) {
    return orWhenMachineFails(AXError::cannotComplete,
                              [&] { return isAttributeSettableOnMachine(element, attribute, settable); });
}

AXError setAttribute(const AXElement& element, const std::string& attribute, const AXValue& value) {
    return orWhenMachineFails(AXError::cannotComplete,
                              [&] { return setAttributeOnMachine(element, attribute, value); });
}

AXError performAction(const AXElement& element, const std::string& action) {
    return orWhenMachineFails(AXError::cannotComplete, [&] { return performActionOnMachine(element, action); });
}

AXError elementAtPosition(const AXElement& root, double x, double y, AXElement& element) {
    return orWhenMachineFails(AXError::cannotComplete, [&] { return elementAtPositionOnMachine(root, x, y, element); });
}

void setMessagingTimeout(const AXElement&, double) {}

// Only the first ReadBatch on a thread is outermost. Nested ones just raise the depth.
ReadBatch::ReadBatch() : outermost_(batch.depth == 0) { ++batch.depth; }

ReadBatch::~ReadBatch() {
    // When the outermost batch ends, the whole batch is reset, releasing its cached state, trust
    // answer and Dock list.
    if (--batch.depth == 0) batch = Batch{};
}

} // namespace ax

} // namespace kivo::platform

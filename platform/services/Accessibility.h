#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <sys/types.h>
#include <variant>
#include <vector>

// The Accessibility interface over the machine's applications and their windows: elements, attributes,
// settable tests, writes, actions and hit testing, with the platform's error codes. The windows live
// in the "workspace" state (see Workspace.h), one entry per window, front to back:
//
//   {"number": 201, "ownerPid": 40101, "ownerName": "Notes", "title": "Shopping list",
//    "layer": 0, "alpha": 1.0, "onScreen": true,
//    "x": 120, "y": 90, "width": 900, "height": 600,     // top-left origin of the main display, y down
//    "role": "AXWindow", "subrole": "AXStandardWindow",   // defaults when absent
//    "minimized": false, "fullScreen": false,
//    "movable": true, "resizable": true,                  // absent: true
//    "minWidth": 0, "minHeight": 0, "maxWidth": 0, "maxHeight": 0,   // 0 or absent: no limit
//    "closeButton": true, "depth": 3,                     // how deep the element under the pointer sits
//    "faults": {"position": {"code": -25200, "remaining": 1},   // writes of a kind fail with the code
//               "size": {"code": -25200},                       //   ("remaining" absent: every write)
//               "ignoreWrites": 2,          // the next N writes report success and change nothing
//               "snapBack": true,           // every write reports success and the window springs back
//               "unreadableFrame": true}}   // position and size cannot be read
//
// Windows that an application draws itself ("applicationDrawn": true, see OwnWindow in Workspace.h) are
// reached like the others. The window server places them: a position or size write changes the entry,
// and the owner follows it. Minimizing, full screen and the close button are the owner's to do: the
// write or press succeeds, leaves the entry as it is, and reaches the owner through the journal.
//
// An application entry may add "focusedWindow" (a window number), "enhancedUserInterface" (Bool) and
// "unresponsive" (true: every call to it fails with cannotComplete, after the messaging time-out).
// Every write and action goes into the journal as "ax.write" {pid, window, attribute, value, code}.

namespace kivo::platform {

// Results, numbered as the platform numbers them.
enum class AXError : std::int32_t {
    success = 0,
    failure = -25200,
    illegalArgument = -25201,
    invalidUIElement = -25202,
    cannotComplete = -25204,
    attributeUnsupported = -25205,
    actionUnsupported = -25206,
    apiDisabled = -25211, // this process is not trusted for Accessibility
    noValue = -25212,
};

// A reference to one element. Elements of the same window compare equal and hash alike, whoever made
// them.
struct AXElement {
    enum class Kind : std::uint8_t { systemWide, application, window, closeButton, content, dockItem };
    Kind kind = Kind::systemWide;
    pid_t pid = 0;
    std::uint32_t window = 0; // window number; the dock item's index for a dock item
    std::uint32_t depth = 0;  // content: how many levels below its window
    bool operator==(const AXElement&) const = default;
    std::size_t hash() const;
};

struct AXPoint {
    double x = 0, y = 0;
    bool operator==(const AXPoint&) const = default;
};
struct AXSize {
    double width = 0, height = 0;
    bool operator==(const AXSize&) const = default;
};

using AXValue = std::variant<std::monostate, bool, std::string, AXPoint, AXSize, AXElement, std::vector<AXElement>>;

namespace ax {

AXElement systemWide();
AXElement application(pid_t pid);

AXError copyAttribute(const AXElement& element, const std::string& attribute, AXValue& value);
AXError isAttributeSettable(const AXElement& element, const std::string& attribute, bool& settable);
AXError setAttribute(const AXElement& element, const std::string& attribute, const AXValue& value);
AXError performAction(const AXElement& element, const std::string& action);
// The deepest element at a point (top-left space) of the system-wide element or of one application.
AXError elementAtPosition(const AXElement& root, double x, double y, AXElement& element);
// The messaging time-out; this machine never waits, so it only records the setting.
void setMessagingTimeout(const AXElement& element, double seconds);

// Reads made on this thread while a batch is open share one snapshot of the machine's windows, so a
// walk over many windows reads the machine once. Writes go through and refresh the snapshot.
class ReadBatch {
  public:
    ReadBatch();
    ~ReadBatch();
    ReadBatch(const ReadBatch&) = delete;
    ReadBatch& operator=(const ReadBatch&) = delete;

  private:
    bool outermost_ = false;
};

} // namespace ax

// Names of the attributes, roles and actions the machine knows.
namespace axName {
inline constexpr const char* focusedWindow = "AXFocusedWindow";
inline constexpr const char* mainWindow = "AXMainWindow";
inline constexpr const char* windows = "AXWindows";
inline constexpr const char* title = "AXTitle";
inline constexpr const char* position = "AXPosition";
inline constexpr const char* size = "AXSize";
inline constexpr const char* role = "AXRole";
inline constexpr const char* subrole = "AXSubrole";
inline constexpr const char* parent = "AXParent";
inline constexpr const char* enhancedUserInterface = "AXEnhancedUserInterface";
inline constexpr const char* fullScreen = "AXFullScreen";
inline constexpr const char* minimized = "AXMinimized";
inline constexpr const char* closeButton = "AXCloseButton";
inline constexpr const char* url = "AXURL";
inline constexpr const char* press = "AXPress";
inline constexpr const char* windowRole = "AXWindow";
inline constexpr const char* standardWindow = "AXStandardWindow";
inline constexpr const char* dockItemRole = "AXDockItem";
inline constexpr const char* applicationDockItem = "AXApplicationDockItem";
} // namespace axName

} // namespace kivo::platform

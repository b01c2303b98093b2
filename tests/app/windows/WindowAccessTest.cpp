#include "windows/WindowAccess.h"

#include "platform/control/WindowControl.h"
#include "platform/core/Journal.h"
#include "platform/services/Workspace.h"
#include "support/Property.h"
#include "support/TestSupport.h"

#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <set>

#include <unistd.h>

namespace kivo {
namespace {

namespace ax = platform::ax;
namespace workspace = platform::workspace;

constexpr pid_t notes = 40101;
// The main screen is 1512 × 982; its visible frame in the screen space (bottom-left origin).
constexpr double mainHeight = 982;
const Rect visible{0, 64, 1512, 894};

platform::AXElement windowElement(pid_t pid, std::uint32_t number) {
    return {platform::AXElement::Kind::window, pid, number, 0};
}

// A point given in the window list's space (top-left origin), in the screen space.
Point fromTop(double x, double y) { return {x, mainHeight - y}; }

struct Write {
    std::uint32_t window;
    std::string attribute;
    nlohmann::json value;
    bool operator==(const Write&) const = default;
};
std::ostream& operator<<(std::ostream& out, const Write& write) {
    return out << write.window << " " << write.attribute << " " << write.value.dump();
}

std::vector<Write> writesSince(platform::JournalPosition from, const std::string& attribute = {}) {
    std::vector<Write> writes;
    for (const auto& event : platform::readJournal(from, "ax.write"))
        if (attribute.empty() || event.data.value("attribute", "") == attribute)
            writes.push_back({event.data.value("window", 0u), event.data.value("attribute", ""), event.data["value"]});
    return writes;
}

class WindowAccessTest : public ::testing::Test {
  protected:
    test::TempMachine machine;
    WindowAccess access{{}, getpid()};
};

TEST_F(WindowAccessTest, TheEnhancedInterfaceIsOffForTheMoveAndBackInReverseOrder) {
    platform::setWindowFields(201, {{"enhancedUserInterface", true}});
    platform::setApplicationFields(notes, {{"enhancedUserInterface", true}});
    auto from = platform::journalEnd();
    auto result = WindowAccess::applyWindowFrame(windowElement(notes, 201), notes, {0, 64, 756, 894}, visible);
    EXPECT_EQ(result.bits, frameWritesOK | frameMatched) << result.text;
    // The window first, then its application; back on, the application first.
    EXPECT_EQ(writesSince(from, "AXEnhancedUserInterface"),
              (std::vector<Write>{{201, "AXEnhancedUserInterface", false},
                                  {0, "AXEnhancedUserInterface", false},
                                  {0, "AXEnhancedUserInterface", true},
                                  {201, "AXEnhancedUserInterface", true}}));
    // Every frame write lies between the two.
    auto all = writesSince(from);
    ASSERT_GE(all.size(), 5u);
    for (std::size_t i = 2; i + 2 < all.size(); ++i) EXPECT_NE(all[i].attribute, "AXEnhancedUserInterface") << i;

    // Where it is off or missing, nothing touches it.
    platform::setWindowFields(202, {{"enhancedUserInterface", false}});
    from = platform::journalEnd();
    WindowAccess::applyWindowFrame(windowElement(40102, 202), 40102, {0, 64, 756, 894}, visible);
    EXPECT_TRUE(writesSince(from, "AXEnhancedUserInterface").empty());
}

TEST_F(WindowAccessTest, AGrowingWindowIsMovedBeforeItIsSizedAndAShrinkingOneSizedFirst) {
    // Notes' window: top-left 120, 90, 900 × 600, so (120, 292, 900, 600) in the screen space.
    struct Case {
        const char* what;
        Rect target;
        std::vector<std::string> firstWrites;
    };
    for (const auto& c : std::vector<Case>{
             {"wider, up to the right edge", {512, 292, 1000, 600}, {"AXPosition", "AXSize"}},
             {"taller only", {120, 64, 900, 894}, {"AXPosition", "AXSize"}},
             {"smaller", {120, 392, 600, 400}, {"AXSize"}},
         }) {
        platform::setWindowFields(201, {{"x", 120.0}, {"y", 90.0}, {"width", 900.0}, {"height", 600.0}});
        auto from = platform::journalEnd();
        auto result = WindowAccess::applyWindowFrame(windowElement(notes, 201), notes, c.target, visible);
        EXPECT_EQ(result.bits, frameWritesOK | frameMatched) << c.what << ": " << result.text;
        auto writes = writesSince(from);
        ASSERT_GE(writes.size(), c.firstWrites.size()) << c.what;
        for (std::size_t i = 0; i < c.firstWrites.size(); ++i)
            EXPECT_EQ(writes[i].attribute, c.firstWrites[i]) << c.what << ", write " << i;
    }
}

TEST_F(WindowAccessTest, AnAccessibilityWindowMatchesItsListEntryWithinEightPercentOfTheSmallerSideOrTwentyFourPoints) {
    // Notes' own windows out of the way; a list entry whose frame Accessibility cannot read, and behind it
    // an Accessibility window (off the list) that is offset from it.
    platform::setWindowFields(201, {{"x", 1600.0}});
    platform::setWindowFields(205, {{"x", 1600.0}});
    struct Case {
        double width, height, offset;
        bool accepted;
    };
    for (const auto& c : std::vector<Case>{
             {300, 200, 24, true}, // limit max(16, 24) = 24
             {300, 200, 25, false},
             {300, 200, 30, false},
             {1000, 800, 30, true}, // limit 64
             {1000, 800, 64, true},
             {1000, 800, 65, false},
         }) {
        auto shown = platform::addWindow(notes, "Listed", 100, 700, c.width, c.height);
        platform::setWindowFault(shown, "unreadableFrame", true);
        auto offset =
            platform::addWindow(notes, "Offset", 100 + c.offset, 700, c.width, c.height, {{"onScreen", false}});
        auto found = access.windowUnderPoint(fromTop(100 + c.offset + 10, 710));
        if (c.accepted) {
            ASSERT_TRUE(found) << c.width << " × " << c.height << " off by " << c.offset;
            EXPECT_EQ(*found, (AccessibleWindow{windowElement(notes, offset), notes}));
        } else {
            EXPECT_FALSE(found) << c.width << " × " << c.height << " off by " << c.offset;
        }
        platform::closeWindow(shown);
        platform::closeWindow(offset);
    }
}

// The window under the point is the first one of an application there: when that one cannot be moved,
// cannot be reached or is one of kivo's own that no action takes, there is none, never the window behind
// it that the user did not point at. A list entry that is no window of an application is passed over.
TEST_F(WindowAccessTest, TheWindowUnderThePointIsTheFirstWindowOfAnApplicationThereOrNone) {
    std::uint32_t kivosMain = 0;
    WindowAccess own{{.ordinaryWindowNumbers = [&] { return std::set<std::uint32_t>{kivosMain}; },
                      .keyWindowNumber = [] { return std::nullopt; }},
                     getpid()};
    const AccessibleWindow shoppingList{windowElement(notes, 201), notes};
    struct Case {
        const char* name;
        std::function<void()> arrange; // in front of "Shopping list" at the point
        std::optional<AccessibleWindow> expected;
    };
    const std::vector<Case> cases = {
        {"nothing in front", [] {}, shoppingList},
        {"the fixed-size \"Export\" of the same application", [] { platform::focusWindow(205); }, std::nullopt},
        {"a window of an application that does not answer",
         [] {
             platform::focusWindow(202);
             platform::setApplicationFields(40102, {{"unresponsive", true}});
         },
         std::nullopt},
        {"a window that cannot be moved, over kivo's own",
         [&] {
             workspace::orderOwnWindowFront(kivosMain);
             platform::addWindow(40103, "Info", 350, 250, 200, 150, {{"movable", false}});
         },
         std::nullopt},
        {"kivo's sheet, over kivo's window",
         [&] {
             workspace::orderOwnWindowFront(kivosMain);
             workspace::addOwnWindow({"Permissions", 0, true, 250, 150, 440, 300});
         },
         std::nullopt},
        {"a window whose application has gone",
         [] {
             platform::addWindow(40103, "Left behind", 350, 250, 200, 150);
             platform::setApplicationFields(40103, {{"terminated", true}});
         },
         shoppingList},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempMachine fresh;
        workspace::registerCurrentApplication("com.kivokit.app", "kivo", "", platform::ActivationPolicy::regular);
        // kivo's window under the point, behind "Shopping list".
        kivosMain = workspace::addOwnWindow({"kivo", 0, true, 100, 100, 700, 500});
        platform::focusWindow(201);
        c.arrange();
        EXPECT_EQ(own.windowUnderPoint(fromTop(450, 320)), c.expected);
    }
}

TEST_F(WindowAccessTest, TheHitTestWalksUpThirtyTwoElementsThenLooksThroughTheApplicationsWindows) {
    // A window of Notes that is off screen but covers the point comes first in Notes' window list; the
    // one under the point is in front of everything, with its content the given number of levels deep.
    struct Case {
        int depth;
        bool walkFindsIt;
    };
    for (const auto& c : std::vector<Case>{{0, true}, {3, true}, {31, true}, {32, false}, {40, false}}) {
        auto hit = platform::addWindow(notes, "Deep", 600, 700, 300, 200, {{"depth", c.depth}});
        auto listedFirst = platform::addWindow(notes, "Off screen", 550, 650, 400, 300, {{"onScreen", false}});
        auto found = access.hitTestWindow(fromTop(650, 750));
        ASSERT_TRUE(found) << c.depth;
        EXPECT_EQ(found->element, windowElement(notes, c.walkFindsIt ? hit : listedFirst)) << c.depth;
        EXPECT_EQ(found->pid, notes);
        platform::closeWindow(hit);
        platform::closeWindow(listedFirst);
    }
}

TEST_F(WindowAccessTest, KivosOwnTitledKeyWindowIsItsFocusedWindowAndIsFoundUnderThePointer) {
    workspace::registerCurrentApplication("com.kivokit.app", "kivo", "", platform::ActivationPolicy::regular);
    auto panel = workspace::addOwnWindow({"", 0, true, 200, 200, 300, 200});
    auto main = workspace::addOwnWindow({"kivo", 0, true, 150, 100, 700, 500});
    std::optional<std::uint32_t> key = main;
    WindowAccess own{{.ordinaryWindowNumbers = [&] { return std::set<std::uint32_t>{main}; },
                      .keyWindowNumber = [&] { return key; }},
                     getpid()};
    workspace::activate(getpid());

    const AccessibleWindow mainWindow{windowElement(getpid(), main), getpid()};
    EXPECT_EQ(own.focusedWindow(std::nullopt), mainWindow);
    EXPECT_EQ(own.focusedWindow(getpid()), mainWindow);
    // A Throw over it takes it, not Notes' window behind it.
    EXPECT_EQ(own.windowUnderPoint(fromTop(400, 300)), mainWindow);
    key = panel;
    EXPECT_EQ(own.focusedWindow(std::nullopt), std::nullopt) << "the key window is no ordinary window";
    key = std::nullopt;
    EXPECT_EQ(own.focusedWindow(std::nullopt), std::nullopt);
    // Another application's focused window needs none of this.
    EXPECT_EQ(own.focusedWindow(notes), (AccessibleWindow{windowElement(notes, 201), notes}));
}

// The rule behind a Throw's pick, over any desk: the window under a point is the first window there, when
// its application answers and it can be moved and resized, and none otherwise; never one behind it.
namespace desk {
constexpr std::array<pid_t, 3> applications = {40101, 40102, 40103};

struct Window {
    std::uint32_t number = 0;
    pid_t pid = 0;
    double x = 0, y = 0, width = 0, height = 0; // top-left space
    bool movable = true, resizable = true;
    bool operator==(const Window&) const = default;
};
struct Model {
    std::vector<Window> windows; // front to back
    std::set<pid_t> unresponsive;
    std::uint32_t nextNumber = 101; // a new window takes one above the highest in use, and above 100
};
struct Sut {
    test::TempMachine machine;
    WindowAccess access{{}, getpid()};
    Sut() {
        for (std::uint32_t number = 201; number <= 206; ++number) platform::closeWindow(number);
    }
};
using Command = rc::state::Command<Model, Sut>;

struct AddWindow : Command {
    pid_t pid = applications[*rc::gen::inRange<std::size_t>(0, applications.size())];
    // Whole points, so a look at a half point never falls on an edge.
    double x = *rc::gen::inRange(0, 1000), y = *rc::gen::inRange(30, 700);
    double width = *rc::gen::inRange(40, 500), height = *rc::gen::inRange(40, 300);
    bool movable = *rc::gen::weightedElement<bool>({{3, true}, {1, false}});
    bool resizable = *rc::gen::weightedElement<bool>({{3, true}, {1, false}});

    void checkPreconditions(const Model& model) const override {
        // Two windows of one frame would be told apart by the order of the application's list alone.
        for (const auto& window : model.windows)
            RC_PRE(!(window.x == x && window.y == y && window.width == width && window.height == height));
    }
    void apply(Model& model) const override {
        model.windows.insert(model.windows.begin(), {model.nextNumber++, pid, x, y, width, height, movable, resizable});
    }
    void run(const Model& model, Sut&) const override {
        auto number =
            platform::addWindow(pid, "window", x, y, width, height, {{"movable", movable}, {"resizable", resizable}});
        RC_ASSERT(number == model.nextNumber);
    }
    void show(std::ostream& out) const override {
        out << "add " << pid << " (" << x << ", " << y << ", " << width << ", " << height << ")"
            << (movable ? "" : " unmovable") << (resizable ? "" : " fixed-size");
    }
};

struct Focus : Command {
    std::uint32_t number = 0;
    explicit Focus(const Model& model) {
        if (!model.windows.empty())
            number = model.windows[*rc::gen::inRange<std::size_t>(0, model.windows.size())].number;
    }
    // Shrinking may take away the window's addition.
    void checkPreconditions(const Model& model) const override {
        RC_PRE(std::any_of(model.windows.begin(), model.windows.end(),
                           [&](const Window& window) { return window.number == number; }));
    }
    void apply(Model& model) const override {
        auto it = std::find_if(model.windows.begin(), model.windows.end(),
                               [&](const Window& window) { return window.number == number; });
        auto window = *it;
        model.windows.erase(it);
        model.windows.insert(model.windows.begin(), window);
    }
    void run(const Model&, Sut&) const override { platform::focusWindow(number); }
    void show(std::ostream& out) const override { out << "focus " << number; }
};

struct Unresponsive : Command {
    pid_t pid = applications[*rc::gen::inRange<std::size_t>(0, applications.size())];
    bool on = *rc::gen::arbitrary<bool>();
    void apply(Model& model) const override {
        if (on)
            model.unresponsive.insert(pid);
        else
            model.unresponsive.erase(pid);
    }
    void run(const Model&, Sut&) const override {
        platform::setApplicationFields(pid, {{"unresponsive", on ? nlohmann::json(true) : nlohmann::json()}});
    }
    void show(std::ostream& out) const override { out << pid << (on ? " stops answering" : " answers"); }
};

struct Look : Command {
    double x = *rc::gen::inRange(0, 1500) + 0.5, y = *rc::gen::inRange(30, 980) + 0.5;
    explicit Look(const Model& model) {
        // Mostly inside some window, where the rule has something to say.
        if (!model.windows.empty() && *rc::gen::weightedElement<bool>({{3, true}, {1, false}})) {
            const auto& window = model.windows[*rc::gen::inRange<std::size_t>(0, model.windows.size())];
            x = window.x + *rc::gen::inRange(0, static_cast<int>(window.width)) + 0.5;
            y = window.y + *rc::gen::inRange(0, static_cast<int>(window.height)) + 0.5;
        }
    }
    void run(const Model& model, Sut& sut) const override {
        std::string expected = "none";
        for (const auto& window : model.windows) {
            if (x < window.x || y < window.y || x > window.x + window.width || y > window.y + window.height) continue;
            if (!model.unresponsive.contains(window.pid) && window.movable && window.resizable)
                expected = std::to_string(window.pid) + " #" + std::to_string(window.number);
            break;
        }
        auto found = sut.access.windowUnderPoint(fromTop(x, y));
        auto taken = found ? std::to_string(found->pid) + " #" + std::to_string(found->element.window) : "none";
        RC_ASSERT(taken == expected);
    }
    void show(std::ostream& out) const override { out << "look at " << x << ", " << y; }
};
} // namespace desk

TEST(WindowUnderPointProperty, AThrowTakesTheFirstWindowUnderThePointerOrNone) {
    test::checkProperty(
        [] {
            desk::Sut sut;
            rc::state::check(
                desk::Model{}, sut,
                rc::state::gen::execOneOfWithArgs<desk::AddWindow, desk::AddWindow, desk::Focus, desk::Unresponsive,
                                                  desk::Look, desk::Look, desk::Look>());
        },
        60, 40);
}

} // namespace
} // namespace kivo

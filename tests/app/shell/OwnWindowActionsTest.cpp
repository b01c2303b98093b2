#include "support/UiTest.h"

#include "platform/control/DisplayServerControl.h"
#include "platform/control/WindowControl.h"
#include "platform/core/Journal.h"
#include "platform/services/Accessibility.h"
#include "platform/services/DisplayServer.h"
#include "platform/services/Dock.h"
#include "platform/services/Workspace.h"
#include "shell/App.h"
#include "shell/QtAppWindows.h"
#include "support/TestSupport.h"
#include "ui/MainWindowRoot.h"
#include "ui/PermissionsSheet.h"
#include "windows/WindowManager.h"

#include <QMainWindow>
#include <gtest/gtest.h>

#include <functional>
#include <unistd.h>

namespace kivo {
namespace {

namespace workspace = platform::workspace;
namespace axName = platform::axName;

// The real application on a temporary machine (main screen 1512 × 982, visible frame top-left 0, 24,
// 1512 × 894), with window management on and, in half the runs, its Permissions sheet up.
class OwnWindowActions : public ::testing::TestWithParam<std::tuple<std::size_t, bool>> {
  public:
    // The table's rows act through these.
    void SetUp() override {
        test::testApplication();
        ASSERT_TRUE(MainApp::claimSingleInstance());
        app = std::make_unique<MainApp>();
        windows = app->controllers().windows;
        windows->setEnabled(true);
        main = app->mainWindow();
        if (std::get<1>(GetParam())) openSheet();
        settle();
        mainNumber = numberOf(main);
        ASSERT_NE(mainNumber, 0u);
    }
    void TearDown() override { app.reset(); }

    void settle() {
        for (int pass = 0; pass < 4; ++pass) {
            platform::pollJournal();
            QCoreApplication::processEvents();
        }
    }
    std::uint32_t numberOf(const QWidget* widget) {
        for (const auto& window : app->appWindows()->windows())
            if (window.id == reinterpret_cast<std::uintptr_t>(widget)) return window.number;
        return 0;
    }
    AccessibleWindow mainWindow() const {
        return {{platform::AXElement::Kind::window, getpid(), mainNumber, 0}, getpid()};
    }
    void write(const char* attribute, const platform::AXValue& value) {
        ASSERT_EQ(platform::ax::setAttribute(mainWindow().element, attribute, value), platform::AXError::success);
        settle();
    }
    void perform(const std::string& action) {
        windows->performAction(action, mainWindow());
        settle();
    }
    // The Dock's own part of a click on the window's tile.
    void clickTile() {
        platform::focusWindow(mainNumber);
        settle();
    }
    // The second screen moved left of and above the main one, as "display set ID origin" does.
    void secondScreenLeftAndAbove() {
        auto screens = platform::readScreens();
        ASSERT_GE(screens.size(), 2u);
        const auto id = screens[1].number;
        ASSERT_TRUE(platform::updateDisplayEntry(machine.root(), id, [&](nlohmann::json& entry) {
            entry["originX"] = -static_cast<std::int64_t>(screens[1].width);
            entry["originY"] = -229;
        }));
        platform::postDisplayReconfiguration(machine.root(), id, platform::displayMovedFlag);
        settle();
    }
    // The sheet answered, with its window in front.
    void endSheet() {
        if (!sheet) return;
        static_cast<QDialog*>(sheet)->reject();
        settle();
    }
    // The sheet answered and opened again from the window's toolbar.
    void reopenSheet() {
        if (!sheet) return;
        endSheet();
        openSheet();
    }
    // The Permissions sheet opened from the window's toolbar.
    void openSheet() {
        auto* root = dynamic_cast<MainWindowRoot*>(main->centralWidget());
        ASSERT_TRUE(root);
        root->showPermissions();
        sheet = root->permissionsSheet();
        ASSERT_NE(sheet, nullptr);
        settle();
        sheetNumber = numberOf(sheet);
    }

    test::TempMachine machine;
    std::unique_ptr<MainApp> app;
    WindowManager* windows = nullptr;
    QMainWindow* main = nullptr;
    QWidget* sheet = nullptr;
    std::uint32_t mainNumber = 0, sheetNumber = 0;
};

enum class Shows { shown, minimized, hidden };

struct Row {
    const char* name;
    std::function<void(OwnWindowActions&)> act;
    Shows shows;
    bool fullScreen;
    // Where the main window's frame ends, from where it was.
    std::function<QRect(const OwnWindowActions&, const QRect&)> frame;
    // A close, which a sheet that is up refuses.
    bool closes = false;
    // The sheet, when up, is answered: its window is the key window again.
    bool endsSheet = false;
};

const QRect fullScreenFrame(0, 0, 1512, 982);
QRect unchanged(const OwnWindowActions&, const QRect& before) { return before; }
// Far into the second screen, once it lies left of and above the main one.
const QPoint leftAndAbove(-1500, -200);
void toLeftAndAbove(OwnWindowActions& t) {
    t.secondScreenLeftAndAbove();
    t.write(axName::position, platform::AXPoint{1.0 * leftAndAbove.x(), 1.0 * leftAndAbove.y()});
}
QRect atLeftAndAbove(const OwnWindowActions&, const QRect& before) { return QRect(leftAndAbove, before.size()); }
QRect secondScreenFrame() {
    auto screen = platform::readScreens().at(1);
    return QRect(static_cast<int>(screen.x), static_cast<int>(screen.y), static_cast<int>(screen.width),
                 static_cast<int>(screen.height));
}

const std::vector<Row>& rows() {
    static const std::vector<Row> table = {
        {"move",
         [](auto& t) {
             t.write(axName::position, platform::AXPoint{300, 200});
         },
         Shows::shown, false, [](const auto&, const QRect& before) { return QRect(QPoint(300, 200), before.size()); }},
        {"resize",
         [](auto& t) {
             t.write(axName::size, platform::AXSize{700, 500});
         },
         Shows::shown, false,
         [](const auto&, const QRect& before) { return QRect(before.topLeft(), QSize(700, 500)); }},
        {"minimize", [](auto& t) { t.perform("minimize"); }, Shows::minimized, false, unchanged},
        {"restore from the Dock",
         [](auto& t) {
             t.perform("minimize");
             t.clickTile();
         },
         Shows::shown, false, unchanged},
        {"close", [](auto& t) { t.perform("close"); }, Shows::hidden, false, unchanged, true},
        {"hide", [](auto& t) { t.perform("hide-app"); }, Shows::hidden, false, unchanged},
        {"hide, then activate",
         [](auto& t) {
             t.perform("hide-app");
             workspace::activate(getpid());
             t.settle();
         },
         Shows::shown, false, unchanged},
        {"full screen", [](auto& t) { t.perform("fullscreen"); }, Shows::shown, true,
         [](const auto&, const QRect&) { return fullScreenFrame; }},
        {"full screen and back",
         [](auto& t) {
             t.perform("fullscreen");
             t.write(axName::fullScreen, false);
         },
         Shows::shown, false, unchanged},
        // Moved in full screen and minimized, the Dock brings it back where it was, not where it was
        // before full screen.
        {"full screen, moved, minimized, restored from the Dock",
         [](auto& t) {
             t.perform("fullscreen");
             t.write(axName::position, platform::AXPoint{200, 150});
             t.perform("minimize");
             t.clickTile();
         },
         Shows::shown, true, [](const auto&, const QRect&) { return QRect(QPoint(200, 150), fullScreenFrame.size()); }},
        // Held over the window's lower left (clear of the sheet at its top) and flicked right: the right half.
        {"Throw",
         [](auto& t) {
             auto frame = t.main->frameGeometry();
             const Point start{frame.left() + 20.0, 982.0 - (frame.bottom() - 20.0)};
             t.windows->handleThrowEvent(0xC0000, start);
             t.windows->handleThrowEvent(0xC0000, {start.x + 60, start.y});
             t.windows->handleThrowEvent(0, {start.x + 60, start.y});
             t.settle();
         },
         Shows::shown, false, [](const auto&, const QRect&) { return QRect(756, 24, 756, 894); }},
        // Every coordinate of its frame where it was asked, none a frame's margin further in.
        {"moved onto a second screen left of and above", [](auto& t) { toLeftAndAbove(t); }, Shows::shown, false,
         atLeftAndAbove},
        {"full screen on a second screen left of and above",
         [](auto& t) {
             toLeftAndAbove(t);
             t.perform("fullscreen");
         },
         Shows::shown, true, [](const auto&, const QRect&) { return secondScreenFrame(); }},
        {"minimized on a second screen left of and above, restored from the Dock",
         [](auto& t) {
             toLeftAndAbove(t);
             t.perform("minimize");
             t.clickTile();
         },
         Shows::shown, false, atLeftAndAbove},
        {"hidden on a second screen left of and above, then activated",
         [](auto& t) {
             toLeftAndAbove(t);
             t.perform("hide-app");
             workspace::activate(getpid());
             t.settle();
         },
         Shows::shown, false, atLeftAndAbove},
        // Closed (unless the sheet holds it) and opened again from the menu-bar panel: where it was.
        {"closed on a second screen left of and above, opened again",
         [](auto& t) {
             toLeftAndAbove(t);
             t.perform("close");
             t.app->openMainWindow();
             t.settle();
         },
         Shows::shown, false, atLeftAndAbove},
        // The window stays at its minimum size, and the machine's list says so, also when the window was
        // there already and nothing in it changes.
        {"resized below its minimum, twice",
         [](auto& t) {
             t.write(axName::size, platform::AXSize{504, 300});
             t.write(axName::size, platform::AXSize{504, 300});
         },
         Shows::shown, false,
         [](const auto& t, const QRect& before) {
             auto frame = t.main->frameGeometry().size() - t.main->size();
             return QRect(before.topLeft(), t.main->minimumSize() + frame);
         }},
        {"moved away from the origin, the sheet opened there",
         [](auto& t) {
             t.write(axName::position, platform::AXPoint{700, 300});
             t.reopenSheet();
         },
         Shows::shown, false, [](const auto&, const QRect& before) { return QRect(QPoint(700, 300), before.size()); }},
        {"the sheet answered", [](auto& t) { t.endSheet(); }, Shows::shown, false, unchanged, false, true},
    };
    return table;
}

QRect listedFrame(std::uint32_t number) {
    auto entry = *platform::windowEntry(number);
    return QRect(entry["x"].get<int>(), entry["y"].get<int>(), entry["width"].get<int>(), entry["height"].get<int>());
}

// Where in the on-screen list, front to back; -1 when off screen.
int listedAt(std::uint32_t number) {
    auto list = workspace::onScreenWindows();
    for (std::size_t i = 0; i < list.size(); ++i)
        if (list[i].number == number) return static_cast<int>(i);
    return -1;
}

bool hasTile(std::uint32_t number) {
    for (const auto& item : platform::dockItems())
        if (item.kind == platform::DockItem::Kind::minimizedWindow && item.window == number) return true;
    return false;
}

// Every window action that reaches kivo's own window, with a sheet up and without: kivo's window and the
// machine's list agree on where and how it is, and the sheet is wherever its window is, at its place on it.
TEST_P(OwnWindowActions, KivoAndTheMachinesListAgreeAndTheSheetGoesWhereItsWindowGoes) {
    const auto& row = rows()[std::get<0>(GetParam())];
    const auto before = main->frameGeometry();
    auto place = [&](const QWidget* dialog) {
        auto frame = main->frameGeometry(), own = dialog->frameGeometry();
        return QPoint(own.center().x() - frame.center().x(), own.top() - frame.top());
    };
    const auto attached = sheet ? place(sheet) : QPoint();
    row.act(*this);

    auto shows = row.closes && sheet ? Shows::shown : row.shows;
    EXPECT_EQ(main->isVisible(), shows != Shows::hidden);
    EXPECT_EQ(main->isMinimized(), shows == Shows::minimized);
    auto entry = *platform::windowEntry(mainNumber);
    EXPECT_EQ(listedAt(mainNumber) >= 0, shows == Shows::shown);
    EXPECT_EQ(entry.value("minimized", false), shows == Shows::minimized);
    EXPECT_EQ(hasTile(mainNumber), shows == Shows::minimized);
    EXPECT_EQ(entry.value("fullScreen", false), row.fullScreen);
    if (shows != Shows::hidden) {
        EXPECT_EQ(main->frameGeometry(), row.closes ? before : row.frame(*this, before));
        EXPECT_EQ(listedFrame(mainNumber), main->frameGeometry());
    }
    if (row.endsSheet) {
        // Its window takes the keys again, as when the panel closes.
        EXPECT_EQ(app->appWindows()->keyWindowNumber(), mainNumber);
        if (sheetNumber) {
            EXPECT_EQ(listedAt(sheetNumber), -1);
        }
        return;
    }
    if (!sheet) return;
    // The sheet is still up, unanswered: on screen exactly when its window is, in front of it, at its place,
    // the top centre of the window.
    EXPECT_EQ(sheet->isVisible(), shows == Shows::shown);
    EXPECT_FALSE(hasTile(sheetNumber));
    if (shows == Shows::shown) {
        EXPECT_EQ(place(sheet), attached);
        const auto window = main->frameGeometry(), own = sheet->frameGeometry();
        EXPECT_LE(std::abs(2 * own.x() + own.width() - 2 * window.x() - window.width()), 1)
            << "sheet " << own.x() << " wide " << own.width() << " on a window " << window.x() << " wide "
            << window.width();
        EXPECT_EQ(own.top(), main->geometry().top());
        EXPECT_EQ(listedFrame(sheetNumber), sheet->frameGeometry());
        ASSERT_GE(listedAt(sheetNumber), 0);
        EXPECT_LT(listedAt(sheetNumber), listedAt(mainNumber));
    } else {
        EXPECT_EQ(listedAt(sheetNumber), -1);
    }
}

INSTANTIATE_TEST_SUITE_P(EveryAction, OwnWindowActions,
                         ::testing::Combine(::testing::Range<std::size_t>(0, rows().size()), ::testing::Bool()),
                         [](const auto& info) {
                             std::string name = rows()[std::get<0>(info.param)].name;
                             std::string id;
                             for (char c : name)
                                 if (std::isalnum(static_cast<unsigned char>(c))) id += c;
                             return id + (std::get<1>(info.param) ? "WithSheet" : "WithoutSheet");
                         });

} // namespace
} // namespace kivo

/*
 * Tests the main window's root widget: its sidebar rows and badges, choosing pages by click, by
 * modifier click and by notification, the layout the theme picks, the reports it writes to the
 * journal, its toolbar buttons, and reopening. Each test builds a root through makeRoot on the
 * fixture's virtual time, so queued work runs only when a test calls runUntilIdle or advance.
 * Sounds go to recording players that played() reads back and clears. Settings are written to the
 * standard user defaults, and the root applies theme changes on the main queue. The last test
 * saves a screenshot of each page in three looks and checks that the looks differ.
 */
#include "support/UiTest.h"

#include "core/services/PermissionsModel.h"
#include "core/sounds/KIVOSounds.h"
#include "platform/control/PrivacyControl.h"
#include "platform/core/Journal.h"
#include "platform/services/UserDefaults.h"
#include "support/app/ControllerTest.h"
#include "support/app/FakeSoundPlayers.h"
#include "support/app/Renders.h"
#include "ui/MainWindowRoot.h"
#include "ui/PageHost.h"
#include "ui/PermissionsSheet.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QSplitter>
#include <gtest/gtest.h>

#include <functional>
#include <thread>

namespace kivo {
namespace {

using platform::DefaultValue;

// The main window's root on virtual time, with recording sound players and its own notification centre.
class MainWindowRootTest : public test::ControllerTest {
  protected:
    // Done in the constructor so every test here has the shared test application before it builds
    // a root.
    MainWindowRootTest() { test::testApplication(); }

    // A default Controllers leaves every controller unset. openSettings only counts its calls in
    // settingsOpened, and the fixed 760 by 520 size keeps layouts and renders the same from run to
    // run.
    std::unique_ptr<MainWindowRoot> makeRoot(Controllers controllers = {}) {
        auto root = std::make_unique<MainWindowRoot>(MainWindowEnvironment{
            .controllers = controllers,
            .main = time.main(),
            .sounds = &sounds,
            .notifications = &notifications,
            .pages = &registry,
            .openSettings = [this] { ++settingsOpened; },
        });
        root->resize(760, 520);
        return root;
    }
    // The sounds played since the last call, by file name.
    std::vector<std::string> played() {
        // Runs the queued work first, so sounds scheduled on virtual time have reached the players
        // before they are read.
        time.runUntilIdle();
        auto names = players->played();
        // Clearing the calls makes each call report only what played since the previous call.
        players->calls.clear();
        return names;
    }
    static void setDefault(const std::string& key, const DefaultValue& value) {
        platform::UserDefaults::standard().set(key, value);
    }
    static std::string currentRow(const MainWindowRoot& root) {
        auto* item = root.sidebar()->currentItem();
        // An empty string stands for no current row, so tests can compare text without a null
        // check.
        return item ? item->text().toStdString() : "";
    }

    std::shared_ptr<test::FakeSoundPlayers> players = std::make_shared<test::FakeSoundPlayers>();
    // The settings reader given to the sounds answers nullopt for every key.
    KIVOSounds sounds{test::soundsEnvironment(time, players, [](const std::string&) { return std::nullopt; })};
    NotificationCenter notifications;
    PageRegistry registry;
    // Counts calls to the root's openSettings action.
    int settingsOpened = 0;
};

TEST_F(MainWindowRootTest, FollowsTheThemeSettingsOnTheMainQueueAndNothingElse) {
    auto root = makeRoot();
    // A root built with no theme stored starts on the standard theme.
    ASSERT_EQ(themeOf(root.get()), AppTheme::standard);

    // Other settings queue nothing.
    setDefault("appearance", DefaultValue::string("dark"));
    // Writing the appearance key left no work on the main queue, so the root reacted to nothing.
    EXPECT_EQ(time.main().pending(), 0u);

    // Both writes come from another thread, so the root has to carry them over to the main queue;
    // join makes sure both are stored before the checks.
    std::thread writer([] {
        setDefault("theme", DefaultValue::string("liquidGlass"));
        setDefault("glassOpacity", DefaultValue::real(0.4));
    });
    writer.join();
    // Still standard, because the change waits on the main queue until it is run.
    EXPECT_EQ(themeOf(root.get()), AppTheme::standard);
    time.runUntilIdle();
    EXPECT_EQ(themeOf(root.get()), AppTheme::liquidGlass);
    EXPECT_DOUBLE_EQ(glassOpacityOf(root.get()), 0.4);
}

TEST_F(MainWindowRootTest, TheSidebarListsBothGroupsWithADividerAndProBadges) {
    auto root = makeRoot();
    std::vector<std::string> rows;
    for (int row = 0; row < root->sidebar()->count(); ++row) {
        auto* item = root->sidebar()->item(row);
        // A row that cannot be selected is the divider between the two groups and is listed as
        // "--".
        if (!(item->flags() & Qt::ItemIsSelectable)) {
            rows.push_back("--");
            continue;
        }
        // The badge text is stored under Qt::UserRole + 2, and a row without a badge has an empty
        // string there.
        auto badge = item->data(Qt::UserRole + 2).toString().toStdString();
        rows.push_back(item->text().toStdString() + (badge.empty() ? "" : " [" + badge + "]"));
        EXPECT_FALSE(item->icon().isNull());
    }
    // Thirteen rows in all, divider included; the journal test expects the same count in its
    // "sidebar" array.
    EXPECT_EQ(rows, (std::vector<std::string>{"Displays", "Windows", "Mouse", "Keyboard", "Power", "--", "Notch [Pro]",
                                              "Menu Bar [Pro]", "Sound [Pro]", "Transcribe [Pro]", "Capture [Pro]",
                                              "Clean [Pro]", "Activity [Pro]"}));
    // With nothing chosen yet, Displays is selected, current and named in the title.
    EXPECT_EQ(root->selected(), SidebarPage::displays);
    EXPECT_EQ(currentRow(*root), "Displays");
    EXPECT_EQ(root->titleLabel()->text(), "Displays");
}

TEST_F(MainWindowRootTest, EveryWayOfSelectingAPageShowsItAndPlaysTheNavigationSoundOnce) {
    auto root = makeRoot();
    root->show();
    // Showing the window the first time changes no page, so no sound plays.
    EXPECT_TRUE(played().empty()) << "the first appearance is no change";

    // Posts the notification from a worker thread and waits for it, so the root must move the
    // change onto the main queue before runUntilIdle shows it.
    auto postFromWorker = [this](const char* name) {
        return [this, name](MainWindowRoot&) {
            std::thread worker([this, name] { notifications.post(name); });
            worker.join();
        };
    };
    // Sets the current item directly, with no mouse events, and expects the root to follow the
    // sidebar's current row.
    auto clickRow = [](const char* title) {
        return [title](MainWindowRoot& root) {
            root.sidebar()->setCurrentItem(root.sidebar()->findItems(title, Qt::MatchExactly).front());
        };
    };
    struct Case {
        const char* how;
        std::function<void(MainWindowRoot&)> select;
        SidebarPage page;
    };
    // The last case picks Windows a second time: that is no change, so it expects no sound.
    for (const auto& c :
         std::vector<Case>{{"kivo.showSound", postFromWorker(showSoundNotification), SidebarPage::sound},
                           {"the Mouse row", clickRow("Mouse"), SidebarPage::mouse},
                           {"kivo.showWindows", postFromWorker(showWindowsNotification), SidebarPage::windows},
                           {"kivo.showWindows again", postFromWorker(showWindowsNotification), SidebarPage::windows}}) {
        SCOPED_TRACE(c.how);
        time.advance(Seconds(1));
        // Read before the selection, this decides which sounds are expected; for "kivo.showWindows
        // again" it is false, so played() must be empty.
        bool change = root->selected() != c.page;
        c.select(*root);
        time.runUntilIdle();
        EXPECT_EQ(root->selected(), c.page);
        EXPECT_EQ(currentRow(*root), title(c.page));
        EXPECT_EQ(root->titleLabel()->text().toStdString(), title(c.page));
        auto* container = root->pageHost()->container(c.page);
        ASSERT_NE(container, nullptr);
        EXPECT_TRUE(container->isVisible());
        // The page host loads a page only once, however often it is chosen.
        EXPECT_EQ(std::count(root->pageHost()->loaded().begin(), root->pageHost()->loaded().end(), c.page), 1);
        EXPECT_EQ(played(), change ? std::vector<std::string>{"kivo-navigation"} : std::vector<std::string>{});
    }
}

TEST_F(MainWindowRootTest, ControlClickingTheSelectedRowLeavesNoPageSelectedAndShowsDisplays) {
    auto root = makeRoot();
    root->show();
    // Lets the shown window lay out, so the item rectangles used for the clicks are real.
    QCoreApplication::processEvents();
    auto* sidebar = root->sidebar();
    // Sends a real press and release to the viewport, so the sidebar's own mouse handling,
    // modifiers included, decides the result.
    auto clickRow = [&](const char* title, Qt::KeyboardModifiers modifiers) {
        auto* item = sidebar->findItems(title, Qt::MatchExactly).front();
        const QPointF at = sidebar->visualItemRect(item).center();
        for (auto type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
            // The press carries the left button among the held buttons; the release carries none,
            // since the button is up by then.
            QMouseEvent click(type, at, sidebar->viewport()->mapToGlobal(at), Qt::LeftButton,
                              type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton, modifiers);
            QApplication::sendEvent(sidebar->viewport(), &click);
        }
        time.runUntilIdle();
    };
    clickRow("Mouse", Qt::NoModifier);
    ASSERT_EQ(root->selected(), SidebarPage::mouse);
    time.advance(Seconds(1));
    // Discards the sound of the first click, so the next check sees only the Control-click's
    // sound.
    played();

    clickRow("Mouse", Qt::ControlModifier);
    // A Control-click on the selected row clears the selection, yet the title and the visible page
    // fall back to Displays.
    EXPECT_EQ(root->selected(), std::nullopt);
    EXPECT_TRUE(sidebar->selectedItems().isEmpty());
    EXPECT_EQ(root->titleLabel()->text(), "Displays");
    EXPECT_TRUE(root->pageHost()->container(SidebarPage::displays)->isVisible());
    EXPECT_FALSE(root->pageHost()->container(SidebarPage::mouse)->isVisible());
    EXPECT_EQ(played(), std::vector<std::string>{"kivo-navigation"});

    // A plain click on the same row selects it again.
    time.advance(Seconds(1));
    clickRow("Mouse", Qt::NoModifier);
    EXPECT_EQ(root->selected(), SidebarPage::mouse);
    EXPECT_EQ(currentRow(*root), "Mouse");
    EXPECT_TRUE(root->pageHost()->container(SidebarPage::mouse)->isVisible());
}

TEST_F(MainWindowRootTest, EachAppearanceAndLayoutIsReportedToTheJournal) {
    // Only journal events written after this point are read back.
    auto start = platform::journalEnd();
    auto root = makeRoot();
    // Choosing Capture before the window is shown writes no report of its own; the first one comes
    // with the appearance.
    root->select(SidebarPage::capture);
    root->show();
    setDefault("theme", DefaultValue::string("liquidGlass"));
    time.runUntilIdle();
    std::vector<std::string> reports;
    for (const auto& event : platform::readJournal(start, "ui.mainWindow"))
        reports.push_back(event.data["layout"].get<std::string>() + " " + event.data["selected"].get<std::string>() +
                          " " + std::to_string(event.data["sidebar"].size()));
    // One report for the split layout on show and one for the glass layout after the theme change,
    // each with 13 sidebar entries.
    EXPECT_EQ(reports, (std::vector<std::string>{"split Capture 13", "glass Capture 13"}));

    // Every page the user picks is reported, as long as the window is open.
    start = platform::journalEnd();
    root->select(SidebarPage::mouse);
    // Choosing no page is reported as Displays, the page that then shows; the choice made after
    // hide() is not reported.
    root->select(std::nullopt);
    root->hide();
    root->select(SidebarPage::power);
    reports.clear();
    for (const auto& event : platform::readJournal(start, "ui.mainWindow"))
        reports.push_back(event.data["selected"].get<std::string>());
    EXPECT_EQ(reports, (std::vector<std::string>{"Mouse", "Displays"}));
}

TEST_F(MainWindowRootTest, TheThemeChoosesTheLayoutAndANewLayoutMakesItsPagesAgain) {
    auto root = makeRoot();
    root->show();
    root->select(SidebarPage::mouse);
    time.advance(Seconds(2));
    // The split layout has no toolbar spacer, a sidebar that can be 185 to 280 wide, and a
    // QSplitter named "split".
    ASSERT_FALSE(root->isGlassLayout());
    EXPECT_EQ(root->toolbarSpacer(), nullptr);
    EXPECT_EQ(root->sidebar()->minimumWidth(), 185);
    EXPECT_EQ(root->sidebar()->maximumWidth(), 280);
    ASSERT_NE(root->findChild<QSplitter*>("split"), nullptr);
    // Watched rather than compared: a new host may take the freed one's address.
    QPointer<PageHost> splitHost = root->pageHost();

    // The glass layout builds a new page host: a 134-wide spacer that lets clicks through, a fixed
    // 220-wide sidebar and no splitter.
    setDefault("theme", DefaultValue::string("liquidGlass"));
    time.runUntilIdle();
    ASSERT_TRUE(root->isGlassLayout());
    ASSERT_NE(root->toolbarSpacer(), nullptr);
    EXPECT_EQ(root->toolbarSpacer()->width(), 134);
    EXPECT_TRUE(root->toolbarSpacer()->testAttribute(Qt::WA_TransparentForMouseEvents));
    EXPECT_EQ(root->sidebar()->width(), 220);
    EXPECT_EQ(root->findChild<QSplitter*>("split"), nullptr);
    EXPECT_EQ(root->selected(), SidebarPage::mouse) << "the selection stays";
    EXPECT_EQ(currentRow(*root), "Mouse");
    ASSERT_TRUE(splitHost.isNull()) << "the split layout's page host is gone";
    // The new host loads the selected page first and then preloads the rest, which is why the
    // clean page exists after the two seconds that follow.
    EXPECT_EQ(root->pageHost()->loaded(), std::vector<SidebarPage>{SidebarPage::mouse});
    EXPECT_TRUE(root->pageHost()->isPreloading());

    // The opacity alone reaches the pages that exist.
    time.advance(Seconds(2));
    auto* glassHost = root->pageHost();
    auto* page = glassHost->container(SidebarPage::clean)->content();
    setDefault("glassOpacity", DefaultValue::real(0.7));
    time.runUntilIdle();
    // The same host: an opacity change alone does not rebuild the layout.
    EXPECT_EQ(root->pageHost(), glassHost);
    EXPECT_DOUBLE_EQ(glassOpacityOf(page), 0.7);

    // Any other theme text lays it out as the split again.
    setDefault("theme", DefaultValue::string("LiquidGlass"));
    time.runUntilIdle();
    EXPECT_FALSE(root->isGlassLayout());
    // Pages built for the split layout get the standard theme again.
    EXPECT_EQ(themeOf(root->pageHost()->container(SidebarPage::mouse)->content()), AppTheme::standard);
}

TEST_F(MainWindowRootTest, TheToolbarsSettingsLinkAndPermissionsButtonAct) {
    auto root = makeRoot();
    // The tooltip shows the shortcut with the Command key symbol.
    EXPECT_EQ(root->settingsButton()->toolTip(), "Settings (\u2318,)");
    root->settingsButton()->click();
    EXPECT_EQ(settingsOpened, 1);
    // With no permissions controller given, the button still plays the icon sound.
    root->permissionsButton()->click();
    EXPECT_EQ(played(), std::vector<std::string>{"kivo-icon"});
}

TEST_F(MainWindowRootTest, ThePermissionSheetsCheckboxPlaysTheToggleSound) {
    // The listenEvent permission is set as refused on the fake machine before the model is built.
    platform::setPrivacyPermission(machine.root(), platform::PrivacyService::listenEvent, false);
    test::TempFolder folder;
    platform::Bundle bundle{folder.path() / "unsigned.app"};
    platform::UserDefaults defaults{"com.kivokit.app"};
    PermissionsModel model{
        PermissionsEnvironment{time.main(), runner.helperToolRunner(), defaults, bundle, notifications}};
    Controllers controllers;
    controllers.permissions = &model;
    auto root = makeRoot(controllers);
    root->showPermissions();
    auto* sheet = root->permissionsSheet();
    ASSERT_NE(sheet, nullptr);
    // Discards the sounds so far, so only the checkbox's toggle sound is left to check.
    played();
    sheet->declineCheckbox()->click();
    EXPECT_EQ(defaults.boolean("permissionSetupDeclined"), true);
    EXPECT_EQ(played(), std::vector<std::string>{"kivo-toggle"});
    sheet->close();
}

TEST_F(MainWindowRootTest, AWindowOpenedAgainStartsOnDisplays) {
    QMainWindow window;
    auto root = makeRoot();
    // The QMainWindow owns the root once it is the central widget, so the unique_ptr gives it up
    // to avoid deleting it twice.
    auto* rootPointer = root.release();
    window.setCentralWidget(rootPointer);
    window.show();
    rootPointer->select(SidebarPage::sound);
    played();
    // Closing, unlike hiding, resets the page: reopened, it shows Displays and makes no navigation
    // sound.
    window.close();
    time.advance(Seconds(1));
    window.show();
    EXPECT_EQ(rootPointer->selected(), SidebarPage::displays);
    EXPECT_EQ(currentRow(*rootPointer), "Displays");
    EXPECT_TRUE(played().empty());
    // Hiding without closing keeps the page.
    rootPointer->select(SidebarPage::power);
    window.hide();
    window.show();
    EXPECT_EQ(rootPointer->selected(), SidebarPage::power);
}

} // namespace
} // namespace kivo

namespace kivo {
namespace {

// Saved under the build folder for a person to look at: each sidebar page in the three looks.
TEST_F(MainWindowRootTest, RendersEveryPageLightDarkAndGlass) {
    // Screenshots go to the renders folder; the palette is saved and set back at the end, so later
    // tests get the application's own.
    auto folder = test::rendersFolder();
    auto previous = QApplication::palette();
    struct Look {
        const char* name;
        QPalette palette;
        const char* theme;
    };
    std::map<std::string, QImage> images;
    for (const auto& look : std::vector<Look>{{"light", lightPalette(), "standard"},
                                              {"dark", darkPalette(), "standard"},
                                              {"glass", lightPalette(), "liquidGlass"}}) {
        QApplication::setPalette(look.palette);
        // The theme and opacity are stored before the root is built, so each root starts in its
        // look and needs no change of layout.
        setDefault("theme", DefaultValue::string(look.theme));
        setDefault("glassOpacity", DefaultValue::real(0.5));
        auto root = makeRoot();
        root->show();
        for (auto page : allSidebarPages) {
            root->select(page);
            time.runUntilIdle();
            QCoreApplication::processEvents();
            // The selection has run on virtual time and Qt events are processed, so the grab shows
            // the new page drawn.
            auto image = root->grab().toImage();
            ASSERT_FALSE(image.isNull());
            auto name = title(page);
            // Spaces come out of titles for the file names and map keys, for example "Menu Bar"
            // becomes "MenuBar".
            name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
            auto file = folder / ("main-window-" + name + "-" + look.name + ".png");
            ASSERT_TRUE(image.save(QString::fromStdString(file.string())));
            images[name + "-" + look.name] = image;
        }
    }
    QApplication::setPalette(previous);
    for (auto page : allSidebarPages) {
        auto name = title(page);
        name.erase(std::remove(name.begin(), name.end(), ' '), name.end());
        SCOPED_TRACE(name);
        // For every page, light differs from dark and light from glass, so each look changes what
        // is drawn.
        EXPECT_NE(images[name + "-light"], images[name + "-dark"]);
        EXPECT_NE(images[name + "-light"], images[name + "-glass"]);
        // Each page shows something of its own.
        if (page != SidebarPage::displays) {
            EXPECT_NE(images[name + "-light"], images["Displays-light"]);
        }
    }
}

} // namespace
} // namespace kivo

/*
 * Checks the page building blocks: the centred page layout, page activity callbacks run on a
 * virtual scheduler, the centring layout, the glass tint curve, environment values inherited down
 * a widget tree, the labeled row, and the appearance controller. The activity tests flip
 * setPageActive on pages or their ancestors and only see the actions after runUntilIdle, because
 * the actions are posted to the scheduler rather than called directly. The appearance fixture
 * writes the user default, drains the scheduler and then calls apply. Its system-mode tests also
 * write the temporary machine's system file and poll the journal.
 */
#include "support/UiTest.h"

#include "common/AtomicFile.h"
#include "common/VirtualTime.h"
#include "core/widgets/Appearance.h"
#include "core/widgets/PageBlocks.h"
#include "platform/control/SystemAppearanceControl.h"
#include "platform/core/Journal.h"
#include "platform/services/UserDefaults.h"
#include "support/TestSupport.h"

#include <QLabel>
#include <QStyle>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <thread>

namespace kivo {
namespace {

TEST(PageLayout, ContentIsAtMost700WideCentredWithItsMargins) {
    test::testApplication();
    struct Case {
        int areaWidth;
        int contentWidth;
        int contentX;
    };
    // The content is at most 700 wide, with 24-point side margins. At 600 it gets 600 − 48 = 552
    // at x 24. At 1200 it gets 700, centred at (1200 − 700) / 2 = 250.
    for (const auto& c : std::vector<Case>{{1200, 700, 250}, {600, 552, 24}, {748, 700, 24}}) {
        SCOPED_TRACE(c.areaWidth);
        auto* content = new QLabel("content");
        std::unique_ptr<QWidget> page(pageLayout(content));
        page->resize(c.areaWidth, 300);
        // Activating and then setting the geometry by hand places the content without showing the
        // page.
        page->layout()->activate();
        page->layout()->setGeometry(page->rect());
        EXPECT_EQ(content->geometry().width(), c.contentWidth);
        EXPECT_EQ(content->geometry().x(), c.contentX);
        EXPECT_EQ(content->geometry().y(), 12);
        // The top margin is 12 and the bottom margin is 24, so the last row is 300 − 24 − 1 = 275.
        EXPECT_EQ(content->geometry().bottom(), 300 - 24 - 1);
    }
}

TEST(PageActivity, EachSwitchRunsTheMatchingActionOnceOnALaterTurn) {
    test::testApplication();
    VirtualScheduler main;
    QWidget host;
    QWidget* pageA = new QWidget(&host);
    QWidget* pageB = new QWidget(&host);
    std::vector<std::string> log;
    setPageActive(pageB, false);
    // Page A has both an active and an inactive action. Page B, registered while hidden, has only
    // an active action.
    pageActivity(
        pageA, main, [&] { log.push_back("A on"); }, [&] { log.push_back("A off"); });
    pageActivity(pageB, main, [&] { log.push_back("B on"); });
    // A page created visible runs its action once, after the current turn; a hidden one runs nothing.
    EXPECT_TRUE(log.empty());
    main.runUntilIdle();
    EXPECT_EQ(log, std::vector<std::string>{"A on"});

    log.clear();
    setPageActive(pageA, false);
    setPageActive(pageB, true);
    // Setting the same value twice queues only one action, so the log gets a single "B on".
    setPageActive(pageB, true); // no change, nothing more
    main.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"A off", "B on"}));

    log.clear();
    // Turning B inactive runs nothing, because B has no inactive action.
    setPageActive(pageB, false); // B has no inactive action
    setPageActive(pageA, true);
    main.runUntilIdle();
    EXPECT_EQ(log, std::vector<std::string>{"A on"});
}

TEST(PageActivity, FollowsTheValueSetOnAnAncestor) {
    test::testApplication();
    VirtualScheduler main;
    QWidget page;
    auto* inner = new QWidget(new QWidget(&page));
    std::vector<std::string> log;
    // The value is set on the outer page, two levels above the tracked widget, and the tracked
    // widget reads it from there.
    setPageActive(&page, false);
    pageActivity(
        inner, main, [&] { log.push_back("on"); }, [&] { log.push_back("off"); });
    main.runUntilIdle();
    EXPECT_TRUE(log.empty());
    setPageActive(&page, true);
    main.runUntilIdle();
    setPageActive(&page, false);
    main.runUntilIdle();
    EXPECT_EQ(log, (std::vector<std::string>{"on", "off"}));
}

TEST(PageActivity, APageDestroyedStopsFollowingAndTheOthersGoOn) {
    test::testApplication();
    VirtualScheduler main;
    QWidget host;
    auto* gone = new QWidget(new QWidget(&host));
    auto* kept = new QWidget(&host);
    std::vector<std::string> log;
    pageActivity(
        gone, main, [&] { log.push_back("gone on"); }, [&] { log.push_back("gone off"); });
    pageActivity(
        kept, main, [&] { log.push_back("kept on"); }, [&] { log.push_back("kept off"); });
    main.runUntilIdle();
    log.clear();
    // Deleting the middle widget destroys the tracked page with it. Its actions must not run
    // afterwards, while the sibling still reacts.
    delete gone->parentWidget();
    setPageActive(&host, false);
    main.runUntilIdle();
    EXPECT_EQ(log, std::vector<std::string>{"kept off"});
}

TEST(PageActivity, APageGoneBeforeTheNextTurnRunsNothing) {
    test::testApplication();
    VirtualScheduler main;
    int runs = 0;
    QWidget host;
    setPageActive(&host, false);
    auto* page = new QWidget(&host);
    pageActivity(page, main, [&] { ++runs; });
    main.runUntilIdle();
    setPageActive(&host, true); // the action waits for the next turn
    // The active action was queued by the switch just above, and deleting the page before the
    // queue runs drops it.
    delete page;
    main.runUntilIdle();
    EXPECT_EQ(runs, 0);
}

TEST(CenteringLayout, PlacesItsChildOnAWholePoint) {
    test::testApplication();
    QWidget container;
    auto* layout = new CenteringLayout(&container);
    auto* child = new QWidget();
    child->setFixedSize(50, 20);
    layout->addWidget(child);
    // Centring 50 in 101 gives 25.5, which is floored to 25. The child keeps the rectangle's top
    // instead of being centred vertically.
    layout->setGeometry(QRect(0, 0, 101, 40));
    EXPECT_EQ(child->geometry(), QRect(25, 0, 50, 20));
    layout->setGeometry(QRect(10, 3, 100, 40));
    // The horizontal offset is added to the rectangle's own x: 10 + 25 = 35.
    EXPECT_EQ(child->geometry().x(), 35);
    EXPECT_EQ(child->geometry().y(), 3);
}

TEST(GlassTint, FollowsThePowerCurveWithinZeroAndOne) {
    struct Case {
        double opacity;
        double tint;
    };
    // The tint is 0.85 × opacity^1.6, with the opacity clamped to 0..1 first, so 2 gives 0.85 and
    // −1 gives 0.
    for (const auto& c : std::vector<Case>{{0, 0}, {1, 0.85}, {0.5, 0.85 * std::pow(0.5, 1.6)}, {2, 0.85}, {-1, 0}}) {
        SCOPED_TRACE(c.opacity);
        EXPECT_NEAR(glassTintOpacity(c.opacity), c.tint, 1e-12);
    }
    // 0.85 × 0.5^1.6 is about 0.28.
    EXPECT_NEAR(glassTintOpacity(0.5), 0.28, 0.005);
}

TEST(EnvironmentValues, DefaultOutsideAHierarchyAndInheritedInsideIt) {
    test::testApplication();
    QWidget lone;
    // A lone widget reads the defaults: the standard theme, no glass opacity, and active.
    EXPECT_EQ(themeOf(&lone), AppTheme::standard);
    EXPECT_EQ(glassOpacityOf(&lone), 0.0);
    EXPECT_TRUE(pageActiveOf(&lone));

    QWidget root;
    auto* child = new QWidget(&root);
    // Values set on the root reach the child without being set on it.
    setTheme(&root, AppTheme::liquidGlass);
    setGlassOpacity(&root, 0.4);
    EXPECT_EQ(themeOf(child), AppTheme::liquidGlass);
    EXPECT_DOUBLE_EQ(glassOpacityOf(child), 0.4);
}

TEST(LabeledRow, KeepsTheContentWholeBesideTheTitleOrUnderItOnANarrowRow) {
    test::testApplication();
    auto* content = new QLabel("a value of some length");
    LabeledRow row("Title", content);
    EXPECT_EQ(row.titleLabel()->text(), "Title");
    row.show();
    auto lay = [&](int width) {
        row.resize(width, row.layout()->heightForWidth(width));
        // Processing events lets the resize take effect before the geometry is set by hand.
        QCoreApplication::processEvents();
        row.layout()->setGeometry(row.rect());
    };
    // Wide enough: beside the title, at least 24 points from it, at the trailing edge.
    lay(row.sizeHint().width() + 40);
    // Side by side, the gap from the title's right edge to the content is at least 24, and the
    // content ends at the row's trailing edge.
    EXPECT_GE(content->geometry().left() - row.titleLabel()->geometry().right() - 1, 24);
    EXPECT_EQ(content->geometry().right(), row.rect().right());
    EXPECT_EQ(content->width(), content->sizeHint().width());
    // Too narrow for both whole: under the title, at the leading edge, still whole.
    lay(row.sizeHint().width() - 10);
    EXPECT_GT(content->geometry().top(), row.titleLabel()->geometry().bottom());
    EXPECT_EQ(content->geometry().left(), 0);
    EXPECT_EQ(content->width(), content->sizeHint().width());
}

TEST(RawValues, RoundTripAndRejectOtherTexts) {
    for (auto mode : allAppearanceModes()) EXPECT_EQ(appearanceModeFromRaw(rawValue(mode)), mode);
    for (auto theme : allAppThemes()) EXPECT_EQ(appThemeFromRaw(rawValue(theme)), theme);
    // Parsing is case-sensitive, and text that is not a raw value yields an empty result.
    EXPECT_FALSE(appearanceModeFromRaw("Dark"));
    EXPECT_FALSE(appThemeFromRaw("glass"));
}

class Appearance : public ::testing::Test {
  protected:
    void SetUp() override { test::testApplication(); }
    void write(const std::string& value) {
        platform::UserDefaults::standard().set("appearance", platform::DefaultValue::string(value));
        // Draining the scheduler delivers the default's change notification, and apply then acts
        // on it.
        main.runUntilIdle();
        controller.apply();
    }
    // Members are built in declaration order, so the scheduler exists before the controller that
    // is given it and outlives it.
    test::TempMachine machine;
    VirtualScheduler main;
    AppearanceController controller{main};
};

TEST_F(Appearance, FollowsTheSettingAndTreatsUnknownValuesAsAutomatic) {
    controller.start();
    write("dark");
    EXPECT_TRUE(controller.isDark());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), darkPalette().color(QPalette::Window));
    write("light");
    EXPECT_FALSE(controller.isDark());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), lightPalette().color(QPalette::Window));
    // An unknown value is kept as the current setting but shown like automatic. The system here is
    // light.
    write("sepia");
    EXPECT_EQ(controller.current(), std::optional<std::string>("sepia"));
    // Like "automatic": the light system's own mode.
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), lightPalette().color(QPalette::Window));
    write("dark");
    // An unrelated setting does not reassign the appearance.
    int changes = 0;
    auto connection = QObject::connect(&controller, &AppearanceController::appearanceChanged, [&] { ++changes; });
    platform::UserDefaults::standard().set("theme", platform::DefaultValue::string("liquidGlass"));
    main.runUntilIdle();
    controller.apply();
    // Changing a different key and applying again emits no appearanceChanged.
    EXPECT_EQ(changes, 0);
    QObject::disconnect(connection);
    EXPECT_TRUE(controller.isDark());
    write("automatic");
    EXPECT_FALSE(controller.isDark());
}

TEST_F(Appearance, AutomaticFollowsTheSystemModeAsItChangesAndAForcedModeIgnoresIt) {
    controller.start();
    write("automatic");
    EXPECT_FALSE(controller.isDark());
    int changes = 0;
    auto connection = QObject::connect(&controller, &AppearanceController::appearanceChanged, [&] { ++changes; });
    // Writes the system mode into the machine root and polls the journal so the controller hears
    // of it on the next scheduler turn.
    auto switchSystem = [&](bool dark) {
        platform::setSystemAppearanceDark(machine.root(), dark);
        platform::pollJournal();
        main.runUntilIdle();
    };
    switchSystem(true);
    EXPECT_TRUE(controller.isDark());
    EXPECT_EQ(QApplication::palette().color(QPalette::Window), darkPalette().color(QPalette::Window));
    // One system switch under automatic causes exactly one change signal.
    EXPECT_EQ(changes, 1);
    write("light");
    EXPECT_FALSE(controller.isDark());
    switchSystem(true);
    // A forced light mode ignores a dark system.
    EXPECT_FALSE(controller.isDark());
    write("automatic");
    EXPECT_TRUE(controller.isDark());
    switchSystem(false);
    EXPECT_FALSE(controller.isDark());
    QObject::disconnect(connection);
}

// The system's mode could not be read as kivo started (its machine file damaged): kivo looks again by
// itself until it reads and follows a dark system then, without waiting for the system's next switch.
// While it cannot be read again, kivo keeps the mode it showed.
TEST_F(Appearance, ASystemModeThatCouldNotBeReadIsReadAgainOnceItReads) {
    platform::setSystemAppearanceDark(machine.root(), true);
    platform::pollJournal();
    const auto file = machine.root() / "system.json";
    const auto original = *readFileIfExists(file);
    // The system file is made unreadable before start, so the first read fails and automatic shows
    // light.
    writeFileAtomically(file, "\x7f{{ not a document");
    controller.start();
    // As the application has it done: at launch, and again once its file reads.
    StartUpSteps steps(main, machine.root());
    // The startup steps run on the scheduler against the machine root, and they retry the read on
    // their own.
    for (auto& step : controller.startUpSteps()) steps.add(std::move(step));
    write("automatic");
    EXPECT_FALSE(controller.isDark());
    // Twelve seconds with the file still unreadable leave the light mode in place.
    main.advance(Seconds(12));
    EXPECT_FALSE(controller.isDark());

    writeFileAtomically(file, original);
    // Once the file reads again, a dark system is followed within six seconds, with no system
    // switch in between.
    main.advance(Seconds(6));
    EXPECT_TRUE(controller.isDark());

    writeFileAtomically(file, "\x7f{{ not a document");
    platform::UserDefaults::standard().set("theme", platform::DefaultValue::string("liquidGlass"));
    main.runUntilIdle();
    controller.apply();
    // A failed read keeps the last mode shown, so another apply leaves it dark.
    EXPECT_TRUE(controller.isDark()) << "a mode that cannot be read is not light";
    writeFileAtomically(file, original);
    platform::setSystemAppearanceDark(machine.root(), false);
    main.advance(Seconds(6));
    // With the file readable again and the system light, the retries bring back light within six
    // seconds.
    EXPECT_FALSE(controller.isDark());
}

TEST_F(Appearance, AWriteElsewhereInTheProcessIsFollowedOnTheMainThread) {
    controller.start();
    write("light");
    std::thread writer(
        [] { platform::UserDefaults::standard().set("appearance", platform::DefaultValue::string("dark")); });
    // The thread is joined before the check, so the write has finished but only its notification
    // is waiting on the main queue.
    writer.join();
    // The writing thread only queued the change; the palette changes when the main queue runs.
    EXPECT_FALSE(controller.isDark());
    main.runUntilIdle();
    EXPECT_TRUE(controller.isDark());
    // Resets the stored setting to automatic.
    write("automatic");
}

} // namespace
} // namespace kivo

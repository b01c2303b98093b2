/*
 * Checks how PageHost makes and keeps sidebar pages: nothing is made until the host shows, then
 * the selected page is made at once and the rest are preloaded one per 120 ms tick in sidebar
 * order. The fixture registers "Keyboard" and "Power" factories that build a QLineEdit and count,
 * in records, how often each page is made, activated and deactivated. Virtual time from
 * ControllerTest drives the preload timer, so each test advances it to a chosen moment and then
 * checks loaded(), visibility, sizes or the counters. Other tests cover selection during preload,
 * teardown mid-preload, the kind of content each page gets, the size kept by hidden pages and look
 * changes.
 */
#include "support/UiTest.h"

#include "core/widgets/PageBlocks.h"
#include "support/app/ControllerTest.h"
#include "ui/PageHost.h"
#include "ui/PromoPage.h"

#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <gtest/gtest.h>

#include <memory>

namespace kivo {
namespace {

using Page = SidebarPage;

// A page host on virtual time with a registry whose feature pages record what happens to them.
class PageHostTest : public test::ControllerTest {
  protected:
    // Counters for one feature page: made counts factory calls, and active and inactive count the
    // callbacks given to pageActivity.
    struct Record {
        int made = 0;
        int active = 0;
        int inactive = 0;
    };

    PageHostTest() {
        test::testApplication();
        for (const char* name : {"Keyboard", "Power"})
            registry.add(name, [this, name](const PageEnvironment& environment, QWidget* parent) {
                // records is a std::map, so this reference stays valid when the other name is
                // inserted later, which the callbacks below rely on.
                auto& record = records[name];
                ++record.made;
                auto* page = new QLineEdit(parent);
                page->setObjectName(name);
                pageActivity(
                    page, environment.main, [&record] { ++record.active; }, [&record] { ++record.inactive; });
                return page;
            });
    }

    // The fixed 600 by 400 size gives the size test known numbers, and displays is the first
    // sidebar page.
    std::unique_ptr<PageHost> makeHost(Page selected = Page::displays) {
        // No controllers are passed, and main comes from virtual time, so the host's timers fire
        // only when a test advances time.
        auto host = std::make_unique<PageHost>(PageEnvironment{.controllers = {}, .main = time.main()}, &registry,
                                               selected, AppTheme::standard, 0.0);
        host->resize(600, 400);
        return host;
    }

    // Moves virtual time to the given seconds after the fixture was made.
    void advanceTo(double seconds) { time.advance(start + Seconds(seconds) - time.clock().uptime()); }

    PageRegistry registry;
    std::map<std::string, Record> records;
    Seconds start = time.clock().uptime();
};

// Turns a braced list into a vector so it can be compared with loaded().
std::vector<Page> pages(std::initializer_list<Page> list) { return list; }

TEST_F(PageHostTest, PreloadsOnePageEvery120MillisecondsInSidebarOrder) {
    auto host = makeHost();
    EXPECT_TRUE(host->loaded().empty()) << "nothing is made before the host shows";
    host->show();
    ASSERT_EQ(host->loaded(), pages({Page::displays}));
    EXPECT_TRUE(host->container(Page::displays)->isVisible());

    for (std::size_t step = 1; step < allSidebarPages.size(); ++step) {
        SCOPED_TRACE(step);
        // Checks 2 ms on each side of a mark: for step 1, one page at 0.118 s and two at 0.122 s.
        advanceTo(0.12 * static_cast<double>(step) - 0.002);
        EXPECT_EQ(host->loaded().size(), step);
        advanceTo(0.12 * static_cast<double>(step) + 0.002);
        ASSERT_EQ(host->loaded().size(), step + 1);
        EXPECT_EQ(host->loaded().back(), allSidebarPages[step]);
        EXPECT_FALSE(host->container(allSidebarPages[step])->isVisible());
    }
    EXPECT_FALSE(host->isPreloading());
    // Once the last page is made, no timer is left waiting.
    EXPECT_EQ(time.pending(), 0u);
    EXPECT_EQ(records["Keyboard"].made, 1);
}

TEST_F(PageHostTest, APageSelectedDuringThePreloadIsMadeAtOnceAndSkippedLater) {
    auto host = makeHost();
    host->show();
    // By 0.3 s the ticks at 0.12 and 0.24 have made windows and mouse.
    advanceTo(0.3);
    host->setSelected(Page::activity);
    EXPECT_EQ(host->loaded(), pages({Page::displays, Page::windows, Page::mouse, Page::activity}));
    EXPECT_TRUE(host->container(Page::activity)->isVisible());
    EXPECT_FALSE(host->container(Page::displays)->isVisible());

    // Activity was made out of turn, yet keyboard still comes on the 0.36 s tick.
    advanceTo(0.362);
    EXPECT_EQ(host->loaded().back(), Page::keyboard) << "the next page keeps its 0.36 s";
    // Keyboard through clean take the eight ticks from 0.36 to 1.2 s, so activity costs no tick.
    advanceTo(1.202);
    EXPECT_EQ(host->loaded(),
              pages({Page::displays, Page::windows, Page::mouse, Page::activity, Page::keyboard, Page::power,
                     Page::notch, Page::menuBar, Page::sound, Page::transcribe, Page::capture, Page::clean}));
    EXPECT_FALSE(host->isPreloading()) << "Activity is skipped without a wait";
}

TEST_F(PageHostTest, APageRunsItsActiveActionsOnlyWhenSelected) {
    auto host = makeHost();
    host->show();
    time.advance(Seconds(2));
    // Two seconds covers every preload tick, and runUntilIdle drains any queued work before
    // counting.
    time.runUntilIdle();
    ASSERT_EQ(host->loaded().size(), allSidebarPages.size());
    EXPECT_EQ(records["Keyboard"].active, 0) << "preloaded hidden";
    EXPECT_EQ(records["Keyboard"].inactive, 0);

    auto* field = host->container(Page::keyboard)->findChild<QLineEdit*>("Keyboard");
    ASSERT_NE(field, nullptr);
    struct Step {
        Page select;
        int keyboardActive, keyboardInactive, powerActive, powerInactive;
    };
    // Each row selects a page and gives the running totals expected afterwards; moving from
    // keyboard to power adds one inactive for keyboard and one active for power.
    for (const auto& step : std::vector<Step>{{Page::keyboard, 1, 0, 0, 0},
                                              {Page::power, 1, 1, 1, 0},
                                              {Page::notch, 1, 1, 1, 1},
                                              {Page::keyboard, 2, 1, 1, 1}}) {
        SCOPED_TRACE(title(step.select));
        host->setSelected(step.select);
        // Text is typed only on the first visit, so the last row can show that the same widget
        // came back.
        if (step.select == Page::keyboard && records["Keyboard"].active == 0) field->setText("typed");
        time.runUntilIdle();
        EXPECT_EQ(records["Keyboard"].active, step.keyboardActive);
        EXPECT_EQ(records["Keyboard"].inactive, step.keyboardInactive);
        EXPECT_EQ(records["Power"].active, step.powerActive);
        EXPECT_EQ(records["Power"].inactive, step.powerInactive);
    }
    // The same page came back, with what was typed in it.
    EXPECT_EQ(host->container(Page::keyboard)->findChild<QLineEdit*>("Keyboard"), field);
    EXPECT_EQ(field->text(), "typed");
    EXPECT_EQ(records["Keyboard"].made, 1);
}

TEST_F(PageHostTest, AHostGoingAwayMidPreloadMakesNoMorePages) {
    auto host = makeHost();
    host->show();
    // Ticks at 0.12, 0.24 and 0.36 s have passed, the last of them making keyboard.
    time.advance(Seconds(0.4)); // up to Keyboard
    ASSERT_EQ(records["Keyboard"].made, 1);
    host.reset();
    // With the host gone, five more seconds must make power nowhere and leave no timer behind.
    time.advance(Seconds(5));
    EXPECT_EQ(records["Power"].made, 0);
    EXPECT_EQ(time.pending(), 0u);
}

TEST_F(PageHostTest, EachPageShowsItsFeaturePageTheOtherEditionPageOrAPlaceholder) {
    auto host = makeHost();
    host->show();
    time.advance(Seconds(2));
    for (auto page : allSidebarPages) {
        SCOPED_TRACE(title(page));
        auto* content = host->container(page)->content();
        ASSERT_NE(content, nullptr);
        EXPECT_EQ(content->parentWidget(), host->container(page)->host());
        // Keyboard and power come from the registry, other-edition pages wrap a PromoPage inside a
        // scroll area so it is searched for among all descendants, and the rest get a placeholder
        // whose title label names the page.
        if (page == Page::keyboard || page == Page::power) {
            EXPECT_EQ(content->objectName().toStdString(), title(page));
        } else if (isOtherEditionPage(page)) {
            // In a scroll area of its own, for a window that leaves it too little room.
            PromoPage* promo = nullptr;
            for (auto* widget : content->findChildren<QWidget*>())
                if (auto* found = dynamic_cast<PromoPage*>(widget)) promo = found;
            ASSERT_NE(promo, nullptr);
            EXPECT_EQ(promo->page(), page);
        } else {
            EXPECT_EQ(content->objectName(), "placeholderPage");
            auto* heading = content->findChild<QLabel*>("title");
            ASSERT_NE(heading, nullptr);
            EXPECT_EQ(heading->text().toStdString(), title(page));
        }
    }
}

TEST_F(PageHostTest, AHiddenPageKeepsItsSizeUntilItIsShown) {
    auto host = makeHost();
    host->show();
    // Windows is made on the 0.12 s tick, so this selection shows a page that already exists.
    time.advance(Seconds(0.12));
    host->setSelected(Page::windows);
    QCoreApplication::processEvents();
    auto* displays = host->container(Page::displays);
    ASSERT_EQ(displays->host()->size(), QSize(600, 400));

    // After the resize, hidden displays keeps 600 by 400 while the shown windows page takes 700 by
    // 450.
    host->resize(700, 450);
    QCoreApplication::processEvents();
    EXPECT_EQ(displays->host()->size(), QSize(600, 400));
    EXPECT_EQ(host->container(Page::windows)->host()->size(), QSize(700, 450));
    host->setSelected(Page::displays);
    // Selecting displays gives it the new size at once, with no event processing in between.
    EXPECT_EQ(displays->host()->size(), QSize(700, 450));
}

TEST_F(PageHostTest, ANewLookReachesEveryPageWithoutMakingItAgain) {
    auto host = makeHost();
    host->show();
    time.advance(Seconds(2));
    auto* hidden = host->container(Page::power)->content();
    // The new theme and 0.45 opacity must reach both the hidden power page and the shown displays
    // page, while power keeps its content widget and its single make.
    host->setLook(AppTheme::liquidGlass, 0.45);
    for (auto* content : {hidden, host->container(Page::displays)->content()}) {
        EXPECT_EQ(themeOf(content), AppTheme::liquidGlass);
        EXPECT_DOUBLE_EQ(glassOpacityOf(content), 0.45);
    }
    EXPECT_EQ(host->container(Page::power)->content(), hidden);
    EXPECT_EQ(records["Power"].made, 1);
}

} // namespace
} // namespace kivo

/*
 * Tests the promo pages shown for sidebar pages of other editions, and the edition promo section.
 * For each such page it builds a PromoPage and checks its text, symbol and link. It also checks
 * the wrapping and centring of its labels at widths from 340 to 1000, and renders it in each look.
 * Links open through platform::workspace::openURL, whose journal events the opened helper reads
 * back to compare with the expected addresses.
 */
#include "support/UiTest.h"

#include "core/widgets/PageBlocks.h"
#include "platform/core/Journal.h"
#include "platform/services/Workspace.h"
#include "support/TestSupport.h"
#include "support/app/Renders.h"
#include "ui/EditionPromoSection.h"
#include "ui/PromoPage.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace kivo {
namespace {

// The addresses the machine was asked to open since the test began.
std::vector<std::string> opened(const platform::JournalPosition& since) {
    // Collects the url field of each openURL journal event since the given position, in order.
    std::vector<std::string> urls;
    for (const auto& event : platform::readJournal(since, platform::workspace::openURLEvent))
        urls.push_back(event.data["url"].get<std::string>());
    return urls;
}

TEST(PromoPage, EachOtherEditionPageShowsItsSymbolWordsAndOneLinkToTheMakersPage) {
    test::testApplication();
    test::TempMachine machine;
    auto start = platform::journalEnd();
    // Goes through the workspace so each open is journaled and opened() can read it back.
    OpenURL open = [](const std::string& url) { return platform::workspace::openURL(url); };
    std::vector<std::string> expected;
    for (auto page : allSidebarPages) {
        // Only other-edition pages get a promo page; the rest are skipped.
        if (!isOtherEditionPage(page)) continue;
        SCOPED_TRACE(title(page));
        PromoPage promo(page, open);
        promo.resize(640, 480);
        auto text = promoText(page);
        EXPECT_EQ(promo.headlineLabel()->text().toStdString(), text.headline);
        EXPECT_EQ(promo.descriptionLabel()->text().toStdString(), text.description);
        EXPECT_TRUE(promo.descriptionLabel()->wordWrap());
        EXPECT_EQ(promo.descriptionLabel()->maximumWidth(), 430);
        EXPECT_TRUE(promo.descriptionLabel()->alignment() & Qt::AlignHCenter);
        // The symbol is found by its object name; if it is missing, the test stops before its size
        // is read.
        auto* symbol = promo.findChild<QLabel*>("symbol");
        ASSERT_NE(symbol, nullptr);
        EXPECT_EQ(symbol->size(), QSize(72, 72));
        EXPECT_FALSE(symbol->pixmap().isNull());
        EXPECT_EQ(promo.linkButton()->text(), "Get kivo Pro");
        promo.linkButton()->click();
        // One maker page URL per page, in page order, matching the clicks.
        expected.push_back(makerLaunchPageURL());
    }
    EditionPromoSection section(open);
    EXPECT_EQ(section.link()->text(), "Get kivo Pro");
    section.link()->click();
    expected.push_back(makerLaunchPageURL());

    // Each click opened the maker page once, with the section's click last.
    EXPECT_EQ(opened(start), expected);
    EXPECT_EQ(makerLaunchPageURL().rfind("https://", 0), 0u);
}

// The height a wrapped label needs at the width it was given.
int neededHeight(const QLabel* label) {
    // Measures in a box as wide as the label's contents and 100000 tall, so only the width limits
    // the wrapped text, with the same wrap and centring flags as the label.
    auto area = label->contentsRect();
    return label->fontMetrics()
        .boundingRect(QRect(0, 0, area.width(), 100000), Qt::TextWordWrap | Qt::AlignHCenter, label->text())
        .height();
}

// The page is 340 points wide at the window's smallest size.
TEST(PromoPage, TheWholeHeadlineAndDescriptionShowWrappedAndCentredDownToTheNarrowestPage) {
    test::testApplication();
    for (auto page : allSidebarPages) {
        if (!isOtherEditionPage(page)) continue;
        for (int width : {340, 420, 540, 600, 760, 1000}) {
            SCOPED_TRACE(title(page) + " at " + std::to_string(width));
            // Inside the window, as the page host holds it: a window of its own would grow to fit it.
            QWidget window;
            window.resize(width, 560);
            // Owned by window through its parent, so it is deleted with window on each iteration.
            auto& promo = *new PromoPage(page, {}, &window);
            promo.setGeometry(0, 0, width, 560);
            window.show();
            QCoreApplication::processEvents();
            ASSERT_EQ(promo.width(), width);
            // A 40-point margin on every side: at width 340 the labels must fit in 260 points,
            // below their 430 cap.
            const QRect inset = promo.rect().adjusted(40, 40, -40, -40);
            for (auto* label : {promo.headlineLabel(), promo.descriptionLabel()}) {
                EXPECT_TRUE(label->wordWrap());
                EXPECT_TRUE(label->alignment() & Qt::AlignHCenter);
                EXPECT_LE(label->width(), 430);
                // A label shorter than its wrapped text would cut off lines.
                EXPECT_GE(label->height(), neededHeight(label)) << label->text().toStdString();
                const QRect shown(label->mapTo(&promo, QPoint(0, 0)), label->size());
                EXPECT_TRUE(inset.contains(shown)) << label->text().toStdString();
                // Centred on the page within one point.
                EXPECT_NEAR(shown.center().x(), promo.rect().center().x(), 1);
            }
            EXPECT_GE(promo.descriptionLabel()->y(), promo.headlineLabel()->geometry().bottom())
                << "no overlap with the headline";
        }
    }
    // The longest description takes two lines where it has the whole 430 points, the headline one.
    PromoPage notch(SidebarPage::notch, {});
    // At 1000 wide the description reaches its 430 cap. At least two line spacings tall means it
    // wraps, while the headline stays under two.
    notch.resize(1000, 560);
    notch.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(notch.descriptionLabel()->width(), 430);
    EXPECT_GE(notch.descriptionLabel()->height(), 2 * notch.descriptionLabel()->fontMetrics().lineSpacing());
    EXPECT_LT(notch.headlineLabel()->height(), 2 * notch.headlineLabel()->fontMetrics().lineSpacing());
}

TEST(PromoPage, RendersEachPageInLightDarkAndGlassFromTheNarrowestPageUp) {
    test::testApplication();
    for (auto page : allSidebarPages) {
        if (!isOtherEditionPage(page)) continue;
        for (int width : {340, 540, 760, 1000}) {
            // On the window's background, as the main window shows it.
            GlassWindowBackground window;
            auto* layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            // With zero margins the page fills the whole background window.
            layout->addWidget(new PromoPage(page, {}, &window));
            window.resize(width, 520);
            auto name = title(page);
            // Spaces in the title become hyphens, so the render names contain none.
            std::replace(name.begin(), name.end(), ' ', '-');
            auto images = test::renderLooks(window, "promo-" + name + "-" + std::to_string(width));
            // renderLooks returns an image per look keyed by name, and the dark background must be
            // darker than the light one.
            EXPECT_LT(test::backgroundLightness(images["dark"]), test::backgroundLightness(images["light"]));
        }
    }
}

} // namespace
} // namespace kivo

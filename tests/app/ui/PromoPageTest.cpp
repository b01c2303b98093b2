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
    std::vector<std::string> urls;
    for (const auto& event : platform::readJournal(since, platform::workspace::openURLEvent))
        urls.push_back(event.data["url"].get<std::string>());
    return urls;
}

TEST(PromoPage, EachOtherEditionPageShowsItsSymbolWordsAndOneLinkToTheMakersPage) {
    test::testApplication();
    test::TempMachine machine;
    auto start = platform::journalEnd();
    OpenURL open = [](const std::string& url) { return platform::workspace::openURL(url); };
    std::vector<std::string> expected;
    for (auto page : allSidebarPages) {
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
        auto* symbol = promo.findChild<QLabel*>("symbol");
        ASSERT_NE(symbol, nullptr);
        EXPECT_EQ(symbol->size(), QSize(72, 72));
        EXPECT_FALSE(symbol->pixmap().isNull());
        EXPECT_EQ(promo.linkButton()->text(), "Get kivo Pro");
        promo.linkButton()->click();
        expected.push_back(makerLaunchPageURL());
    }
    EditionPromoSection section(open);
    EXPECT_EQ(section.link()->text(), "Get kivo Pro");
    section.link()->click();
    expected.push_back(makerLaunchPageURL());

    EXPECT_EQ(opened(start), expected);
    EXPECT_EQ(makerLaunchPageURL().rfind("https://", 0), 0u);
}

// The height the description needs at the width it was given.
int neededHeight(const QLabel* label) {
    auto area = label->contentsRect();
    return label->fontMetrics()
        .boundingRect(QRect(0, 0, area.width(), 100000), Qt::TextWordWrap | Qt::AlignHCenter, label->text())
        .height();
}

TEST(PromoPage, TheWholeDescriptionShowsWrappedWithin430PointsAndCentredAtAnyWidth) {
    test::testApplication();
    for (auto page : allSidebarPages) {
        if (!isOtherEditionPage(page)) continue;
        for (int width : {420, 540, 600, 760, 1000}) {
            SCOPED_TRACE(title(page) + " at " + std::to_string(width));
            PromoPage promo(page, {});
            promo.resize(width, 560);
            promo.show();
            QCoreApplication::processEvents();
            auto* description = promo.descriptionLabel();
            EXPECT_LE(description->width(), 430);
            EXPECT_GE(description->height(), neededHeight(description));
            EXPECT_GE(description->y(), promo.headlineLabel()->geometry().bottom()) << "no overlap with the headline";
            auto centre = description->mapTo(&promo, description->rect().center());
            EXPECT_NEAR(centre.x(), promo.rect().center().x(), 1);
        }
    }
    // The longest description takes two lines where it has the whole 430 points.
    PromoPage notch(SidebarPage::notch, {});
    notch.resize(1000, 560);
    notch.show();
    QCoreApplication::processEvents();
    EXPECT_EQ(notch.descriptionLabel()->width(), 430);
    EXPECT_GE(notch.descriptionLabel()->height(), 2 * notch.descriptionLabel()->fontMetrics().lineSpacing());
}

TEST(PromoPage, RendersEachPageInLightDarkAndGlassAtThreeWidths) {
    test::testApplication();
    for (auto page : allSidebarPages) {
        if (!isOtherEditionPage(page)) continue;
        for (int width : {540, 760, 1000}) {
            // On the window's background, as the main window shows it.
            GlassWindowBackground window;
            auto* layout = new QVBoxLayout(&window);
            layout->setContentsMargins(0, 0, 0, 0);
            layout->addWidget(new PromoPage(page, {}, &window));
            window.resize(width, 520);
            auto name = title(page);
            std::replace(name.begin(), name.end(), ' ', '-');
            auto images = test::renderLooks(window, "promo-" + name + "-" + std::to_string(width));
            EXPECT_LT(test::backgroundLightness(images["dark"]), test::backgroundLightness(images["light"]));
        }
    }
}

} // namespace
} // namespace kivo

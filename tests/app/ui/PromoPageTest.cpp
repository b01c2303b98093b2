#include "support/UiTest.h"

#include "platform/core/Journal.h"
#include "platform/services/Workspace.h"
#include "support/TestSupport.h"
#include "ui/EditionPromoSection.h"
#include "ui/PromoPage.h"

#include <QLabel>
#include <QPushButton>
#include <gtest/gtest.h>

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

} // namespace
} // namespace kivo

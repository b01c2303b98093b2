#include "core/base/AsideNotice.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace kivo {
namespace {

// One act of the user reaches every notice alive, whoever owns it: each one on show goes and its owner is told
// once; one with nothing to say, or already gone, tells nobody; one destroyed is not reached.
TEST(AsideNotice, TheUsersActTakesAwayEveryNoticeOnShowAndTellsEachOwnerOnce) {
    struct Case {
        const char* what;
        std::string text;
        std::filesystem::path aside;
        int told;
    };
    const std::vector<Case> cases{
        {"a file kept aside", "preserved as a.json", "/nowhere/a.json", 1},
        {"a note without a file", "could not be saved at the last quit", {}, 1},
        {"nothing said", "", {}, 0},
    };
    std::vector<int> told(cases.size(), 0);
    std::vector<std::unique_ptr<AsideNotice>> notices;
    for (std::size_t i = 0; i < cases.size(); ++i) {
        notices.push_back(std::make_unique<AsideNotice>([&told, i] { ++told[i]; }));
        notices.back()->set(cases[i].text, cases[i].aside);
    }
    int toldGone = 0;
    auto gone = std::make_unique<AsideNotice>([&] { ++toldGone; });
    gone->set("said by an owner that has gone", {});
    gone.reset();

    AsideNotice::userActed();
    AsideNotice::userActed();
    for (std::size_t i = 0; i < cases.size(); ++i) {
        SCOPED_TRACE(cases[i].what);
        EXPECT_EQ(notices[i]->text(), "");
        EXPECT_EQ(told[i], cases[i].told);
    }
    EXPECT_EQ(toldGone, 0);
}

} // namespace
} // namespace kivo

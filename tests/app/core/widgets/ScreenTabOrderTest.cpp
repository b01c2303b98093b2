// Tab follows the screen even when a page was made again a moment ago and its layouts have not run yet.
#include "core/widgets/ScreenTabOrder.h"

#include "support/UiTest.h"

#include <QApplication>
#include <QCheckBox>
#include <QKeyEvent>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace kivo {
namespace {

void press(Qt::Key key) {
    QWidget* target = QApplication::focusWidget();
    ASSERT_NE(target, nullptr);
    QKeyEvent down(QEvent::KeyPress, key, Qt::NoModifier);
    QApplication::sendEvent(target, &down);
}

// A control shown before its layout has placed it (a row a rebuilt page adds where it belongs) is reached
// where it will stand, between the rows above and below it, both ways, even when Tab comes before the
// pending layout has run.
TEST(ScreenTabOrder, AControlNotYetPlacedByItsLayoutIsReachedWhereItWillStand) {
    test::testApplication();
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    auto* above = new QCheckBox("Above", &window);
    auto* below = new QCheckBox("Below", &window);
    layout->addWidget(above);
    layout->addWidget(below);
    window.resize(300, 200);
    window.show();
    QApplication::setActiveWindow(&window);
    QCoreApplication::processEvents();
    followScreenTabOrder(&window);
    ASSERT_GT(below->y(), above->y());

    auto* added = new QCheckBox("Brightness control", &window);
    added->show();
    layout->insertWidget(1, added);
    // No turn of the event loop: the layout that places the new row is still pending.
    above->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), added) << "Tab from the row above skipped the new row";
    added->setFocus(Qt::TabFocusReason);
    press(Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), below);
    press(Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), added);
    press(Qt::Key_Backtab);
    EXPECT_EQ(QApplication::focusWidget(), above);
}

// A row that slides open starts with no height: it is a row of its own where it stands, and the order is
// found (before, the row's search started at the row's own first control, which lies below its own middle,
// and never moved on).
TEST(ScreenTabOrder, AControlWithNoHeightYetIsOrderedWhereItStands) {
    test::testApplication();
    QWidget window;
    auto* above = new QCheckBox("Above", &window);
    auto* opening = new QCheckBox("Opening", &window);
    auto* below = new QCheckBox("Below", &window);
    above->setGeometry(0, 0, 100, 20);
    opening->setGeometry(0, 30, 100, 0);
    below->setGeometry(0, 40, 100, 20);
    EXPECT_EQ(tabStopsOnScreen(&window), (std::vector<QWidget*>{above, opening, below}));
}

} // namespace
} // namespace kivo

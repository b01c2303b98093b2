#pragma once

#include <QObject>
#include <QPointer>
#include <QWidget>

#include <vector>

namespace kivo {

// The keyboard's stops inside `root` in the order a person reads them: each group of controls (a card, a
// row) whole, top to bottom, the groups of one line from the leading edge. A stop is a shown widget that
// takes focus from Tab; what lies inside a stop (a picker's field) is the stop's own.
std::vector<QWidget*> tabStopsOnScreen(QWidget* root);

// Keeps Tab inside `root` following the screen: before every Tab or Backtab in root's window the stops are
// chained in tabStopsOnScreen order, so cards that came, went or opened since are in their place. A stop
// reached from the keyboard is scrolled into view. Owned by root.
class ScreenTabOrder : public QObject {
  public:
    explicit ScreenTabOrder(QWidget* root);

    // Chains the stops now.
    void apply();

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

  private:
    void focusChanged(QWidget* now);

    QWidget* root_;
    QPointer<QWidget> watched_;
    bool tabbing_ = false;
};

// Applies a ScreenTabOrder to root.
void followScreenTabOrder(QWidget* root);

} // namespace kivo

#pragma once

#include "displays/AwakeDuration.h"

#include <QToolButton>

#include <functional>
#include <string>

namespace kivo {

// The short text a timer menu's label shows for a choice ("15m").
std::string awakeDurationShortText(AwakeDuration duration);

// The timer menu of a Keep Awake row: a borderless button with the timer symbol and the short text of
// the current choice, and a menu of every choice with a check mark at the current one. It shows what
// it is given and hands a choice to `onChoose`; the owner stores it and shows the stored value again.
class AwakeTimerMenu : public QToolButton {
  public:
    // `title` is the row's ("Keep Awake"): it leads the help text and the accessibility label.
    AwakeTimerMenu(QString title, std::function<void(AwakeDuration)> onChoose, QWidget* parent = nullptr);

    void setCurrent(AwakeDuration duration);
    AwakeDuration current() const { return current_; }
    // Chooses as the user does from the menu.
    void choose(AwakeDuration duration);

  protected:
    void paintEvent(QPaintEvent* event) override;

  private:
    QString title_;
    std::function<void(AwakeDuration)> onChoose_;
    AwakeDuration current_ = AwakeDuration::untilTurnedOff;
    bool shown_ = false;
};

} // namespace kivo

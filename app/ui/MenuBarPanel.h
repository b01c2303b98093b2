#pragma once

#include "ui/Controllers.h"

#include <QWidget>

#include <functional>

class QPushButton;

namespace kivo {

// The content of the menu-bar item: a frameless popup under the item.
class MenuBarPanel : public QWidget {
  public:
    // openMainWindow shows the window "main" (the application leaves the menu bar); quit runs the
    // application's quit procedure. The application owns both: the panel only asks.
    MenuBarPanel(const Controllers& controllers, std::function<void()> openMainWindow, std::function<void()> quit,
                 QWidget* parent = nullptr);
    QPushButton* openButton() const { return open_; }
    QPushButton* quitButton() const { return quitButton_; }
    // Shows the panel with its top edge at the anchor point, kept on the anchor's screen.
    void popUp(const QPoint& anchor);

  private:
    Controllers controllers_;
    std::function<void()> openMainWindow_;
    std::function<void()> quit_;
    QPushButton* open_;
    QPushButton* quitButton_;
};

} // namespace kivo

#pragma once

#include "ui/Controllers.h"

#include <QWidget>

#include <functional>

class QPushButton;

namespace kivo {

// The content of the menu-bar item: a frameless popup under the item.
class MenuBarPanel : public QWidget {
  public:
    // openMainWindow opens the window "main".
    MenuBarPanel(const Controllers& controllers, std::function<void()> openMainWindow, QWidget* parent = nullptr);
    QPushButton* openButton() const { return open_; }
    QPushButton* quitButton() const { return quit_; }
    // Shows the panel with its top edge at the anchor point, kept on the anchor's screen.
    void popUp(const QPoint& anchor);

  private:
    Controllers controllers_;
    std::function<void()> openMainWindow_;
    QPushButton* open_;
    QPushButton* quit_;
};

} // namespace kivo

#pragma once

#include <QComboBox>

namespace kivo {

// The pickers of the pages and of Settings. A picker changes only when the user opens it (or moves
// through it from the keyboard while it has focus): the wheel never changes its choice and never gives
// it focus, and passes on to the page around it, which scrolls. One notch over a display's resolution
// must not switch the display's mode. It sizes itself to its longest choice.
class Picker : public QComboBox {
  public:
    explicit Picker(const QString& accessibleName, QWidget* parent = nullptr);

  protected:
    void wheelEvent(QWheelEvent* event) override;
};

} // namespace kivo

#pragma once

#include <QObject>

namespace kivo {

// Switches between two keyboard layouts by the presence or use of a chosen external keyboard.
// Lives on the main thread for the whole run; emits changed() after any published property changes.
class KeyboardAutomationController : public QObject {
    Q_OBJECT
  public:
    explicit KeyboardAutomationController(QObject* parent = nullptr);

  signals:
    void changed();
};

} // namespace kivo

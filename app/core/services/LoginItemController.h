#pragma once

#include <QObject>

namespace kivo {

// Whether kivo opens at login.
// Lives on the main thread for the whole run; emits changed() after any published property changes.
class LoginItemController : public QObject {
    Q_OBJECT
  public:
    explicit LoginItemController(QObject* parent = nullptr);

  signals:
    void changed();
};

} // namespace kivo

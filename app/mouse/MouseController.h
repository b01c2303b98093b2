#pragma once

#include <QObject>

namespace kivo {

// Per-mouse pointer, wheel, smooth-scroll, turbo-click and button settings.
// Lives on the main thread for the whole run; emits changed() after any published property changes.
class MouseController : public QObject {
    Q_OBJECT
  public:
    explicit MouseController(QObject* parent = nullptr);

  signals:
    void changed();
};

} // namespace kivo

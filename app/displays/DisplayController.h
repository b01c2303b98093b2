#pragma once

#include <QObject>

namespace kivo {

// The displays-and-power controller: display list, brightness, display on/off and Keep Awake.
// Lives on the main thread for the whole run; emits changed() after any published property changes.
class DisplayController : public QObject {
    Q_OBJECT
  public:
    explicit DisplayController(QObject* parent = nullptr);

  signals:
    void changed();
};

} // namespace kivo

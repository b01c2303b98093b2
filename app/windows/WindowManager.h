#pragma once

#include <QObject>

namespace kivo {

// Window actions, window shortcuts, Window Throw and Dock clicks.
// Lives on the main thread for the whole run; emits changed() after any published property changes.
class WindowManager : public QObject {
    Q_OBJECT
  public:
    explicit WindowManager(QObject* parent = nullptr);

  signals:
    void changed();
};

} // namespace kivo

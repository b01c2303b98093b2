#pragma once

#include <QObject>

namespace kivo {

// The state of the two privacy permissions (Accessibility and Input Monitoring).
// Lives on the main thread for the whole run; emits changed() after any published property changes.
class PermissionsModel : public QObject {
    Q_OBJECT
  public:
    explicit PermissionsModel(QObject* parent = nullptr);

  signals:
    void changed();
};

} // namespace kivo

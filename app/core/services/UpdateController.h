#pragma once

#include "platform/services/Bundle.h"

#include <QObject>

namespace kivo {

// The software-update state; reads its settings from the bundle's information file.
// Lives on the main thread for the whole run; emits changed() after any published property changes.
class UpdateController : public QObject {
    Q_OBJECT
  public:
    explicit UpdateController(const platform::Bundle& bundle, QObject* parent = nullptr);
    const platform::Bundle& bundle() const { return bundle_; }

  signals:
    void changed();

  private:
    const platform::Bundle& bundle_;
};

} // namespace kivo

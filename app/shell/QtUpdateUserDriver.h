#pragma once

#include "core/updates/Updater.h"

#include <QObject>
#include <QPointer>

class QMessageBox;

namespace kivo {

// The updater's windows: one small message window at a time for a found release (install now or
// later), "up to date" and a failure. Each shows without blocking the main loop.
class QtUpdateUserDriver : public QObject, public UpdateUserDriver {
  public:
    static constexpr const char* installButtonText = "Install and Relaunch";
    static constexpr const char* laterButtonText = "Not Now";

    using QObject::QObject;
    ~QtUpdateUserDriver() override;

    void showUpdateFound(const UpdateItem& item, std::function<void(bool install)> reply) override;
    void showUpdateNotFound() override;
    void showUpdaterError(const std::string& message) override;

    // The window on screen, if any.
    QMessageBox* currentWindow() const { return current_; }

  private:
    QMessageBox* present(QMessageBox* box);

    QPointer<QMessageBox> current_;
};

} // namespace kivo

#pragma once

#include <QLabel>

namespace kivo {

class SettingsStatus;

// The warning row about kivo's own settings file (the main window, the panel and Settings each have
// one): the status's notice and warning, hidden while both are empty. Follows the status while both
// live; a null status shows nothing.
class SettingsStatusLabel : public QLabel {
  public:
    explicit SettingsStatusLabel(SettingsStatus* status, QWidget* parent = nullptr);
    // What the row shows; "" while hidden.
    std::string shownText() const;

  private:
    void showStatus();
    SettingsStatus* status_;
};

} // namespace kivo

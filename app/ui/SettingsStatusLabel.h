#pragma once

#include <QWidget>

#include <string>

class QLabel;

namespace kivo {

class SettingsStatus;

// The warning row about kivo's own settings file (the main window, the panel and Settings each have
// one): the warning triangle beside the status's notice and warning, hidden while both are empty.
// Follows the status while both live; a null status shows nothing.
class SettingsStatusLabel : public QWidget {
  public:
    explicit SettingsStatusLabel(SettingsStatus* status, QWidget* parent = nullptr);
    // What the row shows; "" while hidden.
    std::string shownText() const;
    QLabel* text() const { return text_; }

  private:
    void showStatus();
    SettingsStatus* status_;
    QLabel* text_;
};

} // namespace kivo
